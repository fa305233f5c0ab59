// The server's file list: the text parser, the launcher's filter of unsafe paths, and the
// publisher's line format read back by the launcher.
#include "FileLines.h"
#include "FuzzCheck.h"
#include "GPUpdaterQ.h"
#include "PathCheck.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>

#include <cstddef>
#include <cstdint>

namespace {
GPUpdaterQ* s_pUpdater = nullptr;

bool SameEntry(const GPFileEntry& a, const GPFileEntry& b)
{
    return a.column1 == b.column1 && a.column2 == b.column2 && a.column3 == b.column3 && a.path == b.path
        && a.stamp == b.stamp && a.size == b.size && a.md5 == b.md5;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The filter is a member of the launcher window, which needs an application object.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* s_pApplication = new QApplication(*argc, *argv);
    Q_UNUSED(s_pApplication);
    s_pUpdater = new GPUpdaterQ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVector<GPFileEntry> parsed = FileLines::ParseFileList(body);

    qsizetype safe = 0;
    for (const GPFileEntry& entry : parsed) {
        // What the publisher writes for an entry reads back as the same entry.
        const QString line = FileLines::FormatFileListLine(entry);
        GPFileEntry reread;
        FUZZ_CHECK(FileLines::ParseFileListLine(line, &reread));
        FUZZ_CHECK(SameEntry(entry, reread));
        if (IsSafeRelativePath(entry.path))
            ++safe;
    }

    // The launcher keeps exactly the entries with a safe path, and each stays below its folder.
    const QVector<GPFileEntry> kept = s_pUpdater->ParseFileList(body);
    FUZZ_CHECK(kept.size() == safe);
    for (const GPFileEntry& entry : kept) {
        FUZZ_CHECK(IsSafeRelativePath(entry.path));
        const QString joined = QDir::cleanPath(QStringLiteral("download_temp/") + entry.path);
        FUZZ_CHECK(joined.startsWith(QLatin1String("download_temp/")));
    }
    return 0;
}
