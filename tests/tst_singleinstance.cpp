#include "Fixture.h"
#include "LoopbackServer.h"
#include "ReleaseFixture.h"

#include <QLockFile>
#include <QtTest>

// One launcher per application folder: users double-click, and two launchers writing the same
// folder would corrupt it. A second start leaves at once without touching anything; a lock
// that no living launcher holds does not keep the next start out.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondLauncherLeavesAtOnce();
    void launcherInAnotherFolderRuns();
    void lockOfNoLivingLauncherIsTakenOver_data();
    void lockOfNoLivingLauncherIsTakenOver();

private:
    bool InstallLauncher(const QString& app) const;
    void Start(QProcess* pProcess, const QString& app) const;
    int RunToEnd(const QString& app) const;
    bool StartStalled(QProcess* pProcess, const QString& app);
    void CheckInstalled(const QString& app) const;

    QTemporaryDir* m_pWorld = nullptr;
    QTemporaryDir* m_pServerRoot = nullptr;
    QString m_app;
    LoopbackServer* m_pServer = nullptr;
    ReleaseFixture* m_pRelease = nullptr;
    QMap<QString, QByteArray> m_files;
};

namespace {
const QString kLockName = QStringLiteral("KavrenPoker.lock");
const QString kLobbyArgument = QStringLiteral("launcher='launcher';updateinfo='normal'");
const int kRunTimeoutMs = 120000;

// Names, contents and modification times of everything below root, folders included.
QMap<QString, QString> Untouched(const QString& root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString content = info.isDir() ? QStringLiteral("<folder>")
                                             : QString::fromLatin1(Fixture::ReadFile(path).toHex().left(64));
        entries.insert(QDir(root).relativeFilePath(path),
                       QStringLiteral("%1 %2 %3").arg(content).arg(info.size()).arg(
                           info.lastModified().toString(Qt::ISODateWithMs)));
    }
    return entries;
}
} // namespace

void TestSingleInstance::init()
{
    m_pWorld = new QTemporaryDir;
    m_pServerRoot = new QTemporaryDir;
    QVERIFY(m_pWorld->isValid() && m_pServerRoot->isValid());
    m_app = QDir(m_pWorld->path()).filePath(QStringLiteral("app"));
    QVERIFY(InstallLauncher(m_app));
    m_pServer = new LoopbackServer;
    QVERIFY2(m_pServer->listen(8021), "port 8021 is taken");
    m_pServer->serveDirectory(m_pServerRoot->path());
    m_pRelease = new ReleaseFixture(m_pServerRoot->path(), QStringLiteral("kavren/client"), QStringLiteral("localhost"), 8021);
    m_files = {{QStringLiteral("client.bin"), QByteArray("client build 7\n").repeated(300)},
               {QStringLiteral("gfx/table.png"), QByteArray("picture")}};
    m_pRelease->Publish(QStringLiteral("7.0"), m_files);
}

void TestSingleInstance::cleanup()
{
    delete m_pRelease;
    delete m_pServer;
    delete m_pServerRoot;
    delete m_pWorld;
}

bool TestSingleInstance::InstallLauncher(const QString& app) const
{
    return QDir().mkpath(app) && QFile::copy(QStringLiteral(KAVREN_PROGRAM), QDir(app).filePath(QStringLiteral("KavrenPoker")))
        && Fixture::MakeLobbyStub(app);
}

void TestSingleInstance::Start(QProcess* pProcess, const QString& app) const
{
    pProcess->setProgram(QDir(app).filePath(QStringLiteral("KavrenPoker")));
    pProcess->setWorkingDirectory(QDir::rootPath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    pProcess->setProcessEnvironment(environment);
    pProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pProcess->start();
}

// Exit code of a launcher run to its end, -1 when it crashed or did not end.
int TestSingleInstance::RunToEnd(const QString& app) const
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    Start(&process, app);
    // The server lives in this process: wait with the event loop running.
    if (!process.waitForStarted(10000) || (finished.isEmpty() && !finished.wait(kRunTimeoutMs))) {
        process.kill();
        process.waitForFinished(10000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A launcher that holds its lock and waits for an update information that never comes.
bool TestSingleInstance::StartStalled(QProcess* pProcess, const QString& app)
{
    m_pServer->enqueue(ReleaseFixture::InformationPath(), LoopbackResponse::ofMode(LoopbackResponse::Silent));
    const int before = m_pServer->count(ReleaseFixture::InformationPath());
    Start(pProcess, app);
    // The lock is taken before the first request is sent.
    return pProcess->waitForStarted(10000)
        && QTest::qWaitFor([&] { return m_pServer->count(ReleaseFixture::InformationPath()) > before; }, 60000);
}

void TestSingleInstance::CheckInstalled(const QString& app) const
{
    QCOMPARE(Fixture::ReadFile(QDir(app).filePath(QStringLiteral("client.bin"))), m_files.value(QStringLiteral("client.bin")));
    QCOMPARE(Fixture::ReadFile(QDir(app).filePath(QStringLiteral("gfx/table.png"))), QByteArray("picture"));
    QCOMPARE(Fixture::ReadFile(QDir(app).filePath(QStringLiteral("liveupdate.ini"))),
             QByteArray("1;0;file;client.bin;7.0\r\n1;0;file;gfx/table.png;7.0\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(app).isEmpty(); }, 20000));
    QCOMPARE(Fixture::LobbyRecord(app), QStringLiteral("1\n%1\n%2\n").arg(kLobbyArgument, QDir(app).canonicalPath()));
    // A launcher that ends normally leaves no lock behind.
    QVERIFY(!QFileInfo::exists(QDir(app).filePath(kLockName)));
}

void TestSingleInstance::secondLauncherLeavesAtOnce()
{
    // Some state of an earlier run that a second launcher must not touch.
    QVERIFY(Fixture::WriteFile(QDir(m_app).filePath(QStringLiteral("liveupdate.ini")), "1;0;file;client.bin;6.0\r\n"));
    QVERIFY(Fixture::WriteFile(QDir(m_app).filePath(QStringLiteral("download/client.bin")), "half"));

    QProcess first;
    QVERIFY(StartStalled(&first, m_app));
    QVERIFY(QFileInfo::exists(QDir(m_app).filePath(kLockName)));
    const auto before = Untouched(m_pWorld->path());

    QProcess second;
    QSignalSpy finished(&second, &QProcess::finished);
    Start(&second, m_app);
    QVERIFY(second.waitForStarted(10000));
    QVERIFY(!finished.isEmpty() || finished.wait(kRunTimeoutMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    // It ended while the first still waits for its very first answer, having asked nothing.
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(m_pServer->requests(), QStringList{ReleaseFixture::InformationPath()});
    QCOMPARE(Untouched(m_pWorld->path()), before);
    QCOMPARE(Fixture::LobbyRecord(m_app), QString());

    first.kill();
    QVERIFY(first.waitForFinished(10000));
}

void TestSingleInstance::launcherInAnotherFolderRuns()
{
    // The lock belongs to the application folder, not to the machine.
    QProcess first;
    QVERIFY(StartStalled(&first, m_app));
    const QString other = QDir(m_pWorld->path()).filePath(QStringLiteral("other"));
    QVERIFY(InstallLauncher(other));

    QCOMPARE(RunToEnd(other), 0);
    CheckInstalled(other);
    QCOMPARE(first.state(), QProcess::Running);

    first.kill();
    QVERIFY(first.waitForFinished(10000));
}

void TestSingleInstance::lockOfNoLivingLauncherIsTakenOver_data()
{
    QTest::addColumn<QString>("owner");
    QTest::newRow("launcher killed") << "killed";
    // After a restart the dead launcher's process id may belong to any other program.
    QTest::newRow("process id now used by another program") << "other program";
    // A launcher killed between creating the lock and writing it, or a power cut before its
    // content reached the disk, leaves an empty lock (here from a minute ago).
    QTest::newRow("empty lock") << "empty";
}

void TestSingleInstance::lockOfNoLivingLauncherIsTakenOver()
{
    QFETCH(QString, owner);
    const QString lockPath = QDir(m_app).filePath(kLockName);

    if (owner == QLatin1String("killed")) {
        QProcess first;
        QVERIFY(StartStalled(&first, m_app));
        first.kill(); // SIGKILL: no chance to remove the lock
        QVERIFY(first.waitForFinished(10000));
    } else if (owner == QLatin1String("other program")) {
        // A launcher's lock whose process id now belongs to this test program, which is alive.
        QList<QByteArray> lines;
        {
            QLockFile lock(lockPath);
            QVERIFY(lock.tryLock(0));
            lines = Fixture::ReadFile(lockPath).split('\n');
        }
        QVERIFY(lines.size() > 2 && lines.first() == QByteArray::number(QCoreApplication::applicationPid()));
        lines[1] = "KavrenPoker"; // the program named as owner
        QVERIFY(Fixture::WriteFile(lockPath, lines.join('\n')));
    } else {
        QVERIFY(Fixture::WriteFile(lockPath, QByteArray()));
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    QVERIFY(QFileInfo::exists(lockPath));

    m_pServer->clearLog();
    QCOMPARE(RunToEnd(m_app), 0);
    QCOMPARE(m_pServer->requests().value(0), ReleaseFixture::InformationPath());
    CheckInstalled(m_app);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
