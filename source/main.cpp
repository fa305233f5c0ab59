#include "BuildConfig.h"
#include "GPUpdaterQ.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QRectF>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // One launcher per application folder: a second start (users double-click) leaves at once.
    // A lock left behind by a crashed launcher is taken over.
    QLockFile lock(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("KavrenPoker.lock")));
    lock.setStaleLockTime(0); // stale only when its owner is gone, however long a run takes
    if (!lock.tryLock(0))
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
