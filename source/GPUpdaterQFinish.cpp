// The end of a run: install what was fetched, put the new ledger in place, start the client.
// And the abandon step of a confirmed exit.
#include "GPUpdaterQ.h"

#include "GPFileUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QSaveFile>

namespace {
const char* const kDownloadFolder = "download";
const char* const kAbandonedFolder = "download_temp";
const char* const kLedger = "liveupdate.ini";
const char* const kNewLedger = "liveupdate.ini.temp";
const char* const kJournalCopy = "processing.liv";

#ifdef Q_OS_WIN
const char* const kClientProgram = "Lobby.exe";
#else
const char* const kClientProgram = "Lobby";
#endif
} // namespace

namespace {
// Puts the new ledger in place in one atomic step: a crash leaves either the old ledger or the
// new one, never none and never half of one.
bool ReplaceLedger(const QString& newLedger)
{
    QFile source(newLedger);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QSaveFile ledger{QLatin1String(kLedger)};
    if (!ledger.open(QIODevice::WriteOnly))
        return false;
    ledger.write(source.readAll());
    return ledger.commit();
}
} // namespace

void GPUpdaterQ::FinishUpdate()
{
    m_pProgressBar->setRange(0, 0);

    if (CopyDirectory(QLatin1String(kDownloadFolder), QStringLiteral("."))) {
        GPFileUtil::GetInstance()->DeleteDirectory(QLatin1String(kDownloadFolder));
        if (QFile::exists(QLatin1String(kJournalCopy)))
            QFile::remove(QLatin1String(kJournalCopy));

        const QString newLedger = QLatin1String(kNewLedger);
        if (QFile::exists(newLedger) && ReplaceLedger(newLedger) && !m_bLauncherUpdated)
            QFile::remove(newLedger); // kept after a launcher update, as a copy of the ledger
        RememberAcceptedSerial();
    } else {
        // Some file could not be installed (locked, read-only): keep what was fetched and the
        // old ledger, exactly as an abandoned run does, so the next start finishes the job.
        RollbackInstallation();
        if (QFile::exists(QLatin1String(kJournalCopy)))
            QFile::remove(QLatin1String(kJournalCopy));
    }

    if (StartClient())
        accept();
    else
        reject();
}

bool GPUpdaterQ::StartClient()
{
    // By its full path in the application folder: never a search of PATH or of the working
    // directory for a program to run elevated.
    const QDir folder(m_applicationFolder);
    return QProcess::startDetached(folder.filePath(QLatin1String(kClientProgram)),
                                   QStringList{QStringLiteral("launcher='launcher';updateinfo='normal'")},
                                   folder.path());
}

void GPUpdaterQ::RollbackInstallation()
{
    QDir workingDir;
    if (workingDir.exists(QLatin1String(kDownloadFolder)))
        workingDir.rename(QLatin1String(kDownloadFolder), QLatin1String(kAbandonedFolder));
    if (QFile::exists(QLatin1String(kNewLedger)))
        QFile::remove(QLatin1String(kNewLedger));
}
