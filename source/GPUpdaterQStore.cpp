// Storing fetched files under "download", and the two append-only ledgers.
#include "GPUpdaterQ.h"

#include "FileLines.h"
#include "GPFileUtil.h"
#include "Payload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
const char* const kDownloadFolder = "download";

// True only for exactly 32 hex characters; any other md5 field skips the digest check.
bool IsHexDigest(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return hex.match(text).hasMatch();
}
} // namespace

bool GPUpdaterQ::StoreReceivedFile(const QByteArray& data)
{
    // Unpack and check before anything is written: a bad payload must not clobber a good file.
    QByteArray content;
    // A listed size of zero or less passes 0 as the expected size.
    if (Payload::Unpack(data, &content, m_currentFile.size > 0 ? m_currentFile.size : 0) != Payload::Result::Ok)
        return false;
    // The comparison ignores case, so upper and lower case digests both match.
    if (IsHexDigest(m_currentFile.md5) && GPFileUtil::GetDataMd5(content).compare(m_currentFile.md5, Qt::CaseInsensitive) != 0)
        return false;

    // ParseFileList has already removed entries with unsafe paths, so the target stays under
    // download.
    const QString target = QStringLiteral("%1/%2").arg(QLatin1String(kDownloadFolder), m_currentFile.path);
    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.dir().path();
    QDir workingDir;
    if (!workingDir.exists(folder))
        workingDir.mkpath(folder);

    QFile file(targetInfo.filePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 written = file.write(content);
    file.close();
    // A short write or a device error removes the partial file, so it is neither journalled nor
    // installed.
    if (written != content.size() || file.error() != QFileDevice::NoError) {
        file.remove();
        return false;
    }

    // Journalled only once the file is complete: a journal line always stands for a whole file.
    AppendJournalLine(FileLines::FormatJournalLine(m_currentFile.path, m_currentFile.stamp));
    return true;
}

// Lines go to download/processing.liv; after a rollback renames the folder, the next run reads
// them from download_temp.
bool GPUpdaterQ::AppendJournalLine(const QByteArray& line)
{
    QDir workingDir;
    if (!workingDir.exists(QLatin1String(kDownloadFolder)))
        workingDir.mkpath(QLatin1String(kDownloadFolder));

    QFile journal(QStringLiteral("%1/%2").arg(QLatin1String(kDownloadFolder), QStringLiteral("processing.liv")));
    if (!journal.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    journal.write(line);
    journal.close();
    return true;
}

// Appends the current file to liveupdate.ini.temp, the new ledger that FinishUpdate puts in place.
bool GPUpdaterQ::AppendLedgerLine()
{
    QFile ledger(QStringLiteral("%1%2").arg(QStringLiteral("liveupdate.ini"), QStringLiteral(".temp")));
    if (!ledger.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // A recorded path containing KavrenPoker marks a launcher update, and FinishUpdate then keeps
    // the new ledger file.
    if (m_currentFile.path.contains(QLatin1String("KavrenPoker"), Qt::CaseInsensitive))
        m_bLauncherUpdated = true;
    ledger.write(FileLines::FormatLedgerLine(m_currentFile));
    ledger.close();
    return true;
}
