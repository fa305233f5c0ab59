// The local ledger and download journal, as read back after any crash or tampering: parsing never
// fails hard, and a parsed entry written out again reads back as the same entry.
#include "FileLines.h"
#include "FuzzCheck.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {
// Both ParseJournal calls join under this one folder, so the test can strip it off and rebuild the
// line as written.
const QString kJournalFolder = QStringLiteral("download_temp");

// A ';' in a field would split it into extra fields, and a CR or LF would end the line early, so
// such entries cannot survive writing and reading again and are skipped.
bool HasSeparatorOrBreak(const QString& field)
{
    return field.contains(QLatin1Char(';')) || field.contains(QLatin1Char('\r')) || field.contains(QLatin1Char('\n'));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    for (const GPFileEntry& entry : FileLines::ParseLedger(content)) {
        // column2 needs no skip check: a field like "abc" parses as 0, is written as "0" and reads
        // back as 0.
        if (HasSeparatorOrBreak(entry.column1) || HasSeparatorOrBreak(entry.column3) || HasSeparatorOrBreak(entry.path)
            || HasSeparatorOrBreak(entry.stamp))
            continue;
        // Fields came through Latin-1 decoding, so the Latin-1 encoding in FormatLedgerLine writes
        // them back without substitution; one line in must give exactly one entry out.
        const QVector<GPFileEntry> reread = FileLines::ParseLedger(FileLines::FormatLedgerLine(entry));
        FUZZ_CHECK(reread.size() == 1);
        FUZZ_CHECK(reread.at(0).column1 == entry.column1);
        FUZZ_CHECK(reread.at(0).column2 == entry.column2);
        FUZZ_CHECK(reread.at(0).column3 == entry.column3);
        FUZZ_CHECK(reread.at(0).path == entry.path);
        FUZZ_CHECK(reread.at(0).stamp == entry.stamp);
    }

    const QString prefix = kJournalFolder + QLatin1Char('/');
    for (const GPFileEntry& entry : FileLines::ParseJournal(content, kJournalFolder)) {
        // ParseJournal joins every path field under the folder, so the prefix is always there;
        // stripping it recovers the field as written.
        FUZZ_CHECK(entry.path.startsWith(prefix));
        const QString path = entry.path.mid(prefix.size());
        if (HasSeparatorOrBreak(path) || HasSeparatorOrBreak(entry.stamp))
            continue;
        const QVector<GPFileEntry> reread =
            FileLines::ParseJournal(FileLines::FormatJournalLine(path, entry.stamp), kJournalFolder);
        FUZZ_CHECK(reread.size() == 1);
        FUZZ_CHECK(reread.at(0).path == entry.path);
        FUZZ_CHECK(reread.at(0).stamp == entry.stamp);
    }
    return 0;
}
