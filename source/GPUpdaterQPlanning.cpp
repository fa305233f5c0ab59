// Planning: which listed files are current, which can be reused from an abandoned run, which
// must be fetched.
#include "GPUpdaterQ.h"

#include "FileLines.h"
#include "GPFileUtil.h"
#include "PathCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const char* const kDownloadFolder = "download";
const char* const kAbandonedFolder = "download_temp";
const char* const kLedger = "liveupdate.ini";
const char* const kJournal = "processing.liv";
// A journal path is "download_temp/<path>": the folder name and its separator.
const int kAbandonedPrefixLength = 14;
} // namespace

bool GPUpdaterQ::PrepareDownloadList(const QByteArray& data)
{
    // A new ledger left by an earlier run (ended from outside, or kept after a launcher update)
    // describes that run, not this one: this run builds its own from the start, so that the
    // ledger put in place at the finish lists exactly what is installed.
    QFile::remove(QStringLiteral("%1%2").arg(QLatin1String(kLedger), QStringLiteral(".temp")));

    GPFileUtil* pFileUtil = GPFileUtil::GetInstance();
    // What a run ended from outside left in "download" is never reused.
    if (!pFileUtil->DeleteDirectory(QLatin1String(kDownloadFolder)))
        return false;

    const QVector<GPFileEntry> serverList = ParseFileList(data);
    if (serverList.isEmpty())
        return false;

    const QVector<GPFileEntry> installedList = ReadInstalledList();
    const QVector<GPFileEntry> journalList = ReadJournal();

    for (const GPFileEntry& serverEntry : serverList) {
        bool reused = false;
        for (const GPFileEntry& installed : installedList) {
            if (installed.path.compare(serverEntry.path, Qt::CaseInsensitive) == 0) {
                reused = ReuseLocalFile(serverEntry, installed, false);
                break; // only the first ledger line of a path counts
            }
        }
        if (!reused) {
            for (const GPFileEntry& journalled : journalList) {
                if (journalled.path.mid(kAbandonedPrefixLength).compare(serverEntry.path, Qt::CaseInsensitive) == 0) {
                    reused = ReuseLocalFile(serverEntry, journalled, true);
                    break;
                }
            }
        }
        if (!reused)
            m_fileQueue.append(serverEntry);
    }

    pFileUtil->DeleteDirectory(QLatin1String(kAbandonedFolder));
    return !m_fileQueue.isEmpty();
}

QVector<GPFileEntry> GPUpdaterQ::ParseFileList(const QByteArray& data)
{
    QVector<GPFileEntry> entries = FileLines::ParseFileList(data);
    // A path that could reach outside the application folder is no file entry: skipped like a
    // malformed line, never fetched, written or recorded.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const GPFileEntry& entry) { return !IsSafeRelativePath(entry.path); }),
                  entries.end());
    return entries;
}

QVector<GPFileEntry> GPUpdaterQ::ReadInstalledList()
{
    QFile file{QLatin1String(kLedger)};
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return FileLines::ParseLedger(file.readAll());
}

QVector<GPFileEntry> GPUpdaterQ::ReadJournal()
{
    QFile file(QStringLiteral("%1/%2").arg(QLatin1String(kAbandonedFolder), QLatin1String(kJournal)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return FileLines::ParseJournal(file.readAll(), QLatin1String(kAbandonedFolder));
}

bool GPUpdaterQ::ReuseLocalFile(const GPFileEntry& serverEntry, const GPFileEntry& localEntry, bool bFromJournal)
{
    if (serverEntry.stamp.compare(localEntry.stamp, Qt::CaseInsensitive) != 0)
        return false;

    const QFileInfo localFile(localEntry.path);
    if (!localFile.exists() || localFile.size() != serverEntry.size)
        return false;

    if (serverEntry.md5.size() == 32) {
        const QString digest = GPFileUtil::GetInstance()->GetFileMd5(localEntry.path);
        if (digest.isEmpty() || digest != serverEntry.md5)
            return false;
    }

    if (bFromJournal) {
        const QString target = QStringLiteral("%1/%2").arg(QLatin1String(kDownloadFolder), serverEntry.path);
        const QDir targetDir = QFileInfo(target).dir();
        if (!targetDir.exists())
            QDir().mkpath(targetDir.path());
        if (!GPFileUtil::CopyFile(localEntry.path, target))
            return false;
        AppendJournalLine(FileLines::FormatJournalLine(serverEntry.path, serverEntry.stamp));
    }

    m_currentFile = serverEntry;
    AppendLedgerLine();
    return true;
}
