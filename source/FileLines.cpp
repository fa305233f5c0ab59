/*
 * Reads and writes three line formats: ledger and journal lines as bytes, server-list lines as
 * text. Whole documents are split into lines, and each line is parsed on its own into a
 * GPFileEntry that the caller reuses. A line with the wrong field count is dropped without failing
 * the document. The Format functions build lines that the matching Parse functions accept again,
 * as the fuzz targets check.
 */
#include "FileLines.h"

#include <QIODevice>
#include <QList>
#include <QStringConverter>
#include <QTextStream>

namespace FileLines {

QString BytesToText(const QByteArray& bytes)
{
    // qstrnlen bounds the scan by the array size, so bytes without a zero are taken whole;
    // "ab\0cd" gives "ab".
    return QString::fromLatin1(bytes.constData(), qstrnlen(bytes.constData(), size_t(bytes.size())));
}

QByteArray TextToBytes(const QString& text)
{
    return text.toLatin1();
}

namespace {
// The text of a line's last field: cut at a zero byte first, then trimmed, so that it never ends
// in white space that writing the line again and trimming it would lose.
QString LastFieldText(const QByteArray& field)
{
    return BytesToText(field.left(qsizetype(qstrnlen(field.constData(), size_t(field.size())))).trimmed());
}
} // namespace

QByteArray FormatLedgerLine(const GPFileEntry& entry)
{
    // One substitution pass: a "%2" inside a field must stay text.
    return TextToBytes(QStringLiteral("%1;%2;%3;%4;%5\r\n")
                           .arg(entry.column1, QString::number(entry.column2), entry.column3, entry.path, entry.stamp));
}

QByteArray FormatJournalLine(const QString& path, const QString& stamp)
{
    return TextToBytes(QStringLiteral("%1;%2\r\n").arg(path, stamp));
}

bool ParseLedgerLine(const QByteArray& line, GPFileEntry* entry)
{
    // Trimming removes the "\r\n" that FormatLedgerLine appends before splitting; "a;1;b;c;d\r\n"
    // gives five parts.
    const QList<QByteArray> parts = line.trimmed().split(';');
    if (parts.size() != 5)
        return false;
    *entry = GPFileEntry();
    entry->column1 = BytesToText(parts.at(0));
    // A field that is not a decimal number gives 0.
    entry->column2 = parts.at(1).toInt(nullptr, 10);
    entry->column3 = BytesToText(parts.at(2));
    entry->path = BytesToText(parts.at(3));
    entry->stamp = LastFieldText(parts.at(4));
    return true;
}

bool ParseJournalLine(const QByteArray& line, const QString& journalFolder, GPFileEntry* entry)
{
    // Not trimmed here: "a/b;123\r\n" splits into "a/b" and "123\r\n", and LastFieldText turns the
    // latter into "123", while any spaces around the path are kept.
    const QList<QByteArray> parts = line.split(';');
    if (parts.size() != 2)
        return false;
    *entry = GPFileEntry();
    // Multi-argument arg substitutes once, so a "%2" inside the path stays text; the path above
    // becomes "download_temp/a/b".
    entry->path = QStringLiteral("%1/%2").arg(journalFolder, BytesToText(parts.at(0)));
    entry->stamp = LastFieldText(parts.at(1));
    return true;
}

bool ParseFileListLine(const QString& line, GPFileEntry* entry)
{
    // Empty fields still count toward the seven, so "a;;b;c;d;e;f" is accepted with an empty
    // column2 that reads as 0.
    const QStringList parts = line.trimmed().split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (parts.size() != 7)
        return false;
    *entry = GPFileEntry();
    entry->column1 = parts.at(0);
    entry->column2 = parts.at(1).toInt(nullptr, 10);
    entry->column3 = parts.at(2);
    entry->path = parts.at(3);
    entry->stamp = parts.at(4);
    entry->size = parts.at(5).toLongLong(nullptr, 10);
    entry->md5 = parts.at(6);
    return true;
}

namespace {
// Lines as QIODevice::readLine gives them: each with its "\n", the last one possibly without.
QList<QByteArray> SplitLines(const QByteArray& content)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        // "a\nb" gives "a\n" and "b"; "a\n" gives only "a\n"; empty content gives no lines.
        qsizetype end = content.indexOf('\n', start);
        end = end < 0 ? content.size() : end + 1;
        lines.append(content.mid(start, end - start));
        start = end;
    }
    return lines;
}
} // namespace

QVector<GPFileEntry> ParseLedger(const QByteArray& content)
{
    QVector<GPFileEntry> entries;
    GPFileEntry entry;
    for (const QByteArray& line : SplitLines(content)) {
        if (ParseLedgerLine(line, &entry))
            entries.append(entry);
    }
    return entries;
}

QVector<GPFileEntry> ParseJournal(const QByteArray& content, const QString& journalFolder)
{
    QVector<GPFileEntry> entries;
    GPFileEntry entry;
    for (const QByteArray& line : SplitLines(content)) {
        if (ParseJournalLine(line, journalFolder, &entry))
            entries.append(entry);
    }
    return entries;
}

QVector<GPFileEntry> ParseFileList(const QByteArray& body)
{
    QVector<GPFileEntry> entries;
    QTextStream stream(body, QIODevice::ReadOnly);
    // The system's 8-bit encoding, unless a byte-order mark selects Unicode.
    stream.setEncoding(QStringConverter::System);
    stream.setAutoDetectUnicode(true);
    GPFileEntry entry;
    while (!stream.atEnd()) {
        if (ParseFileListLine(stream.readLine(), &entry))
            entries.append(entry);
    }
    return entries;
}

QString FormatFileListLine(const GPFileEntry& entry)
{
    // Fields parsed from a list line never hold ';', since it was the split character, so the
    // output reparses into the same seven fields.
    return QStringLiteral("%1;%2;%3;%4;%5;%6;%7")
        .arg(entry.column1, QString::number(entry.column2), entry.column3, entry.path, entry.stamp,
             QString::number(entry.size), entry.md5);
}

} // namespace FileLines
