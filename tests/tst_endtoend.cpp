/*
 * Runs the built launcher as a separate process from a temporary application folder, against a
 * LoopbackServer on fixed port 8021 that serves the files ReleaseFixture publishes. init makes
 * separate temporary roots for the application folder and the server files, and cleanup deletes
 * them in reverse order. InstallLauncher copies the program and optionally a lobby stub;
 * RunLauncher starts it offscreen and waits with the event loop running, because the server lives
 * in this test process. Tests compare the folder tree with ExpectedAfterInstall and the payload
 * requests with PayloadRequests. They cover first installs, runs that resume after being abandoned
 * or killed, and a list with entries outside the folder.
 */
#include "DialogAnswerer.h"
#include "Fixture.h"
#include "GPHttpRequestQ.h"
#include "GPUpdaterQ.h"
#include "LoopbackServer.h"
#include "ReleaseFixture.h"

#include <QtTest>

// The real program, started as a user starts it, against a loopback update server on port 8021.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noUpdateDueStartsLobby();
    void withoutLobbyNothingChanges();
    void freshInstallThenNothingToFetch();
    void changedFileIsTheOnlyOneFetched();
    void abandonedRunResumes();
    void killedRunResumes();
    void hostileListWritesNothingOutside();

private:
    QString AppPath(const QString& name = QString()) const { return QDir(m_app).filePath(name); }
    bool InstallLauncher(bool withLobby = true);
    int RunLauncher(const std::function<void(QProcess*)>& whileRunning = {});
    QMap<QString, QByteArray> ExpectedAfterInstall(const QMap<QString, QByteArray>& files, const QString& version);
    QStringList PayloadRequests() const;

    QTemporaryDir* m_pWorld = nullptr; // holds the application folder and nothing else
    QTemporaryDir* m_pServerRoot = nullptr;
    // The "app" subfolder of m_pWorld; hostileListWritesNothingOutside checks it is the only entry
    // there.
    QString m_app;
    LoopbackServer* m_pServer = nullptr;
    ReleaseFixture* m_pRelease = nullptr;
};

namespace {
// Brand path the release is published under on the server.
const QString kBrandPath = QStringLiteral("kavren/client");
// The lobby stub records this argument, and ExpectedAfterInstall expects it in lobby-ran.txt.
const QString kLobbyArgument = QStringLiteral("launcher='launcher';updateinfo='normal'");
} // namespace

void TestEndToEnd::init()
{
    m_pWorld = new QTemporaryDir;
    m_pServerRoot = new QTemporaryDir;
    QVERIFY(m_pWorld->isValid() && m_pServerRoot->isValid());
    m_app = QDir(m_pWorld->path()).filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(m_app));
    m_pServer = new LoopbackServer;
    // The port is fixed because the release document names localhost:8021, so the test fails at
    // once if the port is taken.
    QVERIFY2(m_pServer->listen(8021), "port 8021 is taken");
    m_pServer->serveDirectory(m_pServerRoot->path());
    m_pRelease = new ReleaseFixture(m_pServerRoot->path(), kBrandPath, QStringLiteral("localhost"), 8021);
}

void TestEndToEnd::cleanup()
{
    delete m_pRelease;
    delete m_pServer;
    delete m_pServerRoot;
    delete m_pWorld;
}

bool TestEndToEnd::InstallLauncher(bool withLobby)
{
    const QString target = AppPath(QStringLiteral("KavrenPoker"));
    if (!QFile::copy(QStringLiteral(KAVREN_PROGRAM), target))
        return false;
    // Without a lobby the copy alone counts as success.
    return !withLobby || Fixture::MakeLobbyStub(m_app);
}

int TestEndToEnd::RunLauncher(const std::function<void(QProcess*)>& whileRunning)
{
    QProcess process;
    process.setProgram(AppPath(QStringLiteral("KavrenPoker")));
    process.setWorkingDirectory(QDir::rootPath()); // started from anywhere: it moves to its own folder
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the windowed program run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start();
    // Return codes: -1 means the program did not start, -2 that it ran past 120 s and was killed,
    // and -3 that it exited abnormally. killedRunResumes relies on -3.
    if (!process.waitForStarted(10000))
        return -1;
    if (whileRunning)
        whileRunning(&process);
    // The server lives in this process: wait with the event loop running.
    if (finished.isEmpty() && !finished.wait(120000)) {
        process.kill();
        return -2;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
}

QMap<QString, QByteArray> TestEndToEnd::ExpectedAfterInstall(const QMap<QString, QByteArray>& files,
                                                             const QString& version)
{
    QMap<QString, QByteArray> expected;
    // Expected tree: the program, the lobby stub, the stub's record with the argument and
    // canonical folder, and the version file.
    expected.insert(QStringLiteral("KavrenPoker"), Fixture::ReadFile(QStringLiteral(KAVREN_PROGRAM)));
    expected.insert(QStringLiteral("Lobby"), Fixture::ReadFile(AppPath(QStringLiteral("Lobby"))));
    expected.insert(QStringLiteral("lobby-ran.txt"),
                    QStringLiteral("1\n%1\n%2\n").arg(kLobbyArgument, QDir(m_app).canonicalPath()).toUtf8());
    expected.insert(QStringLiteral("currentVer.ini"), version.toLatin1());
    QByteArray ledger;
    bool launcherUpdated = false;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        // Any file whose name contains the launcher's name, in any case, is expected under a
        // ".temp" name instead of replacing the running program.
        const bool own = it.key().contains(QLatin1String("KavrenPoker"), Qt::CaseInsensitive);
        launcherUpdated |= own;
        expected.insert(own ? it.key() + QStringLiteral(".temp") : it.key(), it.value());
        // One ledger line per file, in the map's sorted key order, stamped with the release
        // version.
        ledger += "1;0;file;" + it.key().toLatin1() + ";" + version.toLatin1() + "\r\n";
    }
    expected.insert(QStringLiteral("liveupdate.ini"), ledger);
    if (launcherUpdated)
        expected.insert(QStringLiteral("liveupdate.ini.temp"), ledger); // kept after a launcher update
    return expected;
}

QStringList TestEndToEnd::PayloadRequests() const
{
    QStringList payloads;
    // Payload requests are told apart by the ".gzi" suffix, which leaves out the document and the
    // list.
    for (const QString& path : m_pServer->requests()) {
        if (path.endsWith(QLatin1String(".gzi")))
            payloads << path;
    }
    return payloads;
}

void TestEndToEnd::noUpdateDueStartsLobby()
{
    QVERIFY(InstallLauncher());
    m_pRelease->PublishNoVersion();
    QCOMPARE(RunLauncher(), 0);
    // With no version published, only the information document is fetched before the lobby starts.
    QCOMPARE(m_pServer->requests(), QStringList{ReleaseFixture::InformationPath()});
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_app).isEmpty(); }, 10000));
    QCOMPARE(Fixture::LobbyRecord(m_app), QStringLiteral("1\n%1\n%2\n").arg(kLobbyArgument, QDir(m_app).canonicalPath()));
}

void TestEndToEnd::withoutLobbyNothingChanges()
{
    QVERIFY(InstallLauncher(false));
    // A ledger is planted beforehand so the tree comparison also proves the run leaves it
    // untouched.
    QVERIFY(Fixture::WriteFile(AppPath("liveupdate.ini"), "1;0;file;a.txt;1.0\r\n"));
    const auto before = Fixture::Tree(m_pWorld->path());
    m_pRelease->PublishNoVersion();
    QCOMPARE(RunLauncher(), 0);
    QCOMPARE(Fixture::Tree(m_pWorld->path()), before);
}

void TestEndToEnd::freshInstallThenNothingToFetch()
{
    QVERIFY(InstallLauncher());
    const auto files = ReleaseFixture::SampleFiles();
    m_pRelease->Publish(QStringLiteral("1.0"), files);

    QCOMPARE(RunLauncher(), 0);
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_app).isEmpty(); }, 10000));
    // A fresh install fetches exactly one payload per published file.
    QCOMPARE(PayloadRequests().size(), files.size());
    QCOMPARE(Fixture::Tree(m_app), ExpectedAfterInstall(files, QStringLiteral("1.0")));

    // The launcher's own new program waits under ".temp" for the step outside the launcher that
    // swaps it in; do that step here, as it happens between two starts.
    QVERIFY(QFile::rename(AppPath("KavrenPoker.exe.temp"), AppPath("KavrenPoker.exe")));

    // A second start finds everything current: the document and the list, no file.
    m_pServer->clearLog();
    QFile::remove(AppPath("lobby-ran.txt"));
    QCOMPARE(RunLauncher(), 0);
    QCOMPARE(m_pServer->requests(), (QStringList{ReleaseFixture::InformationPath(), m_pRelease->ListPath("1.0")}));
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_app).isEmpty(); }, 10000));
    auto expected = ExpectedAfterInstall(files, QStringLiteral("1.0"));
    // After the swap, the expected content moves to the final name.
    expected.insert(QStringLiteral("KavrenPoker.exe"), expected.take(QStringLiteral("KavrenPoker.exe.temp")));
    QCOMPARE(Fixture::Tree(m_app), expected);
}

void TestEndToEnd::changedFileIsTheOnlyOneFetched()
{
    QVERIFY(InstallLauncher());
    auto files = ReleaseFixture::SampleFiles();
    // Leaving out the launcher's own file means no ".temp" swap is needed between the two runs.
    files.remove(QStringLiteral("KavrenPoker.exe"));
    m_pRelease->Publish(QStringLiteral("1.0"), files);
    QCOMPARE(RunLauncher(), 0);
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_app).isEmpty(); }, 10000));

    // 1.1 changes one file; the others keep their revision.
    QMap<QString, QString> stamps;
    // Every file keeps revision 1.0 except the changed one, so the 1.1 run should fetch that file
    // alone.
    for (const QString& path : files.keys())
        stamps.insert(path, QStringLiteral("1.0"));
    files[QStringLiteral("sounds/file4.bin")] = "changed in 1.1";
    stamps[QStringLiteral("sounds/file4.bin")] = QStringLiteral("1.1");
    m_pRelease->Publish(QStringLiteral("1.1"), files, stamps);
    m_pServer->clearLog();
    QFile::remove(AppPath("lobby-ran.txt"));

    QCOMPARE(RunLauncher(), 0);
    QCOMPARE(PayloadRequests(), QStringList{m_pRelease->PayloadPath("1.1", "sounds/file4.bin")});
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_app).isEmpty(); }, 10000));
    QCOMPARE(Fixture::ReadFile(AppPath("sounds/file4.bin")), QByteArray("changed in 1.1"));
    QCOMPARE(Fixture::ReadFile(AppPath("currentVer.ini")), QByteArray("1.1"));
}

void TestEndToEnd::abandonedRunResumes()
{
    QVERIFY(InstallLauncher());
    const auto files = ReleaseFixture::SampleFiles();
    m_pRelease->Publish(QStringLiteral("1.0"), files);
    const QStringList paths = files.keys();
    // keys() of a map comes out sorted, so files 0 to 5 are stored before the stall at index 6.
    const int storedBeforeExit = 6;
    const QString stallAt = m_pRelease->PayloadPath("1.0", paths.at(storedBeforeExit));
    // The Silent route never answers, which keeps the seventh payload in flight.
    m_pServer->setRoute(stallAt, LoopbackResponse::ofMode(LoopbackResponse::Silent));

    {
        // The abandoned run, in this process: the user closes the window while a file is on its way.
        ScopedCurrentDir cwd(m_app);
        // The singleton's timeout set here stays in force for the rest of this test process.
        GPHttpRequestQ::GetInstance()->SetTimeoutInterval(1000);
        GPUpdaterQ window;
        window.InitWindow(QRectF(0, 0, 394, 142));
        window.SetUpdateServer(QStringLiteral("localhost"), 8021);
        window.SetApplicationFolder(m_app);
        window.show();
        DialogAnswerer answerer;
        answerer.answerWith(QMessageBox::Ok);
        // The close is queued with a zero timer so it runs after this handler returns rather than
        // inside the server's signal.
        connect(m_pServer, &LoopbackServer::requestReceived, &window, [&](const QString& path) {
            if (path == stallAt)
                QTimer::singleShot(0, &window, &QWidget::close);
        });
        window.RequestUpdateInformation();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
        // Closing mid-run asks for confirmation; the box titled "Exit Setup" is answered Ok.
        QCOMPARE(answerer.titles(), QStringList{"Exit Setup"});
    }
    QCOMPARE(Fixture::LobbyRecord(m_app), QString());
    // The abandoned run leaves this marker, which the next run resumes from.
    QVERIFY(QFileInfo::exists(AppPath("download_temp/processing.liv")));

    // The silent route is dropped and the directory served again so the resumed run can finish.
    m_pServer->clearRoutes();
    m_pServer->serveDirectory(m_pServerRoot->path());
    m_pServer->clearLog();
    QCOMPARE(RunLauncher(), 0);

    QStringList expectedFetches;
    // The resumed run fetches only the files from the stall point on, in the same order.
    for (const QString& path : paths.mid(storedBeforeExit))
        expectedFetches << m_pRelease->PayloadPath("1.0", path);
    QCOMPARE(PayloadRequests(), expectedFetches);
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_app).isEmpty(); }, 10000));
    QCOMPARE(Fixture::Tree(m_app), ExpectedAfterInstall(files, QStringLiteral("1.0")));
}

void TestEndToEnd::killedRunResumes()
{
    QVERIFY(InstallLauncher());
    const auto files = ReleaseFixture::SampleFiles();
    m_pRelease->Publish(QStringLiteral("1.0"), files);
    const QString stallAt = m_pRelease->PayloadPath("1.0", files.keys().at(10));
    m_pServer->setRoute(stallAt, LoopbackResponse::ofMode(LoopbackResponse::Silent));

    const int killed = RunLauncher([&](QProcess* process) {
        // Waits until the launcher has requested the stalled payload, then kills it mid-download.
        QVERIFY(QTest::qWaitFor([&] { return m_pServer->count(stallAt) > 0; }, 60000));
        process->kill();
    });
    QCOMPARE(killed, -3);
    // The killed run leaves its "download" folder behind for the next run to resume from.
    QVERIFY(QFileInfo::exists(AppPath("download")));

    m_pServer->clearRoutes();
    m_pServer->serveDirectory(m_pServerRoot->path());
    QCOMPARE(RunLauncher(), 0);
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_app).isEmpty(); }, 10000));
    QCOMPARE(Fixture::Tree(m_app), ExpectedAfterInstall(files, QStringLiteral("1.0")));
}

void TestEndToEnd::hostileListWritesNothingOutside()
{
    QVERIFY(InstallLauncher());
    m_pRelease->Publish(QStringLiteral("1.0"), {{QStringLiteral("good.txt"), QByteArray("good")}});
    // Entries that would reach outside the application folder, with payloads ready on the server.
    QByteArray list = Fixture::ReadFile(m_pServerRoot->path() + m_pRelease->ListPath("1.0"));
    // The entries cover parent steps, a nested escape, a backslash separator, an absolute path and
    // a drive-relative path.
    const QStringList hostile = {"../escaped.txt", "sub/../../escaped2.txt", "..\\escaped3.txt", "/tmp/absolute.txt",
                                 "C:evil.txt"};
    for (const QString& path : hostile) {
        list += "1;0;file;" + path.toLatin1() + ";1.0;4;\r\n";
        // A payload is published for each entry, with backslashes turned into slashes, so a
        // request for one would succeed. The check below shows none is requested.
        m_pRelease->ReplacePayload("1.0", QString(path).replace('\\', '/'), qCompress(QByteArray("evil")));
    }
    QVERIFY(Fixture::WriteFile(m_pServerRoot->path() + m_pRelease->ListPath("1.0"), list));

    QCOMPARE(RunLauncher(), 0);
    QCOMPARE(PayloadRequests(), QStringList{m_pRelease->PayloadPath("1.0", "good.txt")});
    // The world root holds only "app", so nothing was written beside the application folder.
    QCOMPARE(QDir(m_pWorld->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"app"});
    QVERIFY(!QFileInfo::exists("/tmp/absolute.txt"));
    // The ledger lists only good.txt; no rejected entry is recorded.
    QCOMPARE(Fixture::ReadFile(AppPath("liveupdate.ini")), QByteArray("1;0;file;good.txt;1.0\r\n"));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
