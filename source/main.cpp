#include "BuildConfig.h"
#include "GPUpdaterQ.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRectF>

namespace {
// A lock that names no owner (its launcher was killed between creating and writing it, or a
// power cut lost what was written) would keep every later start out for ever. A launcher writes
// its lock the moment it creates it, so one that has stayed unreadable for a while is a dead one's.
bool TakeOverUnreadableLock(QLockFile& lock, const QString& path)
{
    qint64 pid = 0;
    QString host;
    QString program;
    if (lock.error() != QLockFile::LockFailedError || lock.getLockInfo(&pid, &host, &program))
        return false;
    const qint64 age = QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime());
    if (qAbs(age) < 5000)
        return false;
    return lock.removeStaleLockFile() && lock.tryLock(0);
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // One launcher per application folder: a second start (users double-click) leaves at once.
    // A lock left behind by a crashed launcher is taken over.
    const QString lockPath = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("KavrenPoker.lock"));
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0); // stale only when its owner is gone, however long a run takes
    if (!lock.tryLock(0) && !TakeOverUnreadableLock(lock, lockPath))
        return 0;

    GPUpdaterQ* pWindow = GPUpdaterQ::Create(QRectF(0, 0, 394, 142));
    if (!pWindow)
        return 1;
    // With a publisher's key built in, only signed releases are installed. Answers are handled
    // in the event loop, so the first request cannot overtake this.
    pWindow->SetReleasePublicKey(QStringLiteral(KAVREN_RELEASE_PUBKEY));
    pWindow->show();
    return app.exec();
}
