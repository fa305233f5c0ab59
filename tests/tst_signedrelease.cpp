/*
 * Runs the launcher's update window end to end against a loopback HTTP server, where
 * ReleaseFixture publishes a release and minisign signs its file list. init builds a fresh
 * application folder, server root, working directory, server and release for each test, and
 * cleanup deletes them in reverse order. The GPHttpRequestQ singleton is shared across tests, so
 * init resets its failed count and timeout. Each test publishes and signs, may tamper with the
 * list, signature, payload or installed serial, then calls RunWindow. It checks whether the window
 * accepts, which dialogs appeared and which files changed.
 */
#include "DialogAnswerer.h"
#include "Fixture.h"
#include "GPHttpRequestQ.h"
#include "GPUpdaterQ.h"
#include "LoopbackServer.h"
#include "Payload.h"
#include "ReleaseFixture.h"

#include <QtTest>

// With a publisher's key, the launcher installs a release only when the signature over its file
// list holds and names that very release; anything else is a failed attempt of the list.
class TestSignedRelease : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void release_data();
    void release();
    void swappedPayloadIsNotInstalled();
    void withoutKeyUnsignedReleaseInstalls();

private:
    bool Sign(const QString& version, const QString& comment, const QString& secretKey);
    bool RunWindow(const QString& publicKey, DialogAnswerer* answerer);

    // Holds the "publisher" and "other" key pairs, made once for all tests.
    QTemporaryDir m_keys;
    // The bare base64 line of the publisher's public key, which RunWindow passes to the window.
    QString m_publicKey;
    QTemporaryDir* m_pApp = nullptr;
    QTemporaryDir* m_pServerRoot = nullptr;
    // Makes the application folder the current directory, so relative names such as
    // "liveupdate.serial" refer to files in it.
    ScopedCurrentDir* m_pCwd = nullptr;
    LoopbackServer* m_pServer = nullptr;
    ReleaseFixture* m_pRelease = nullptr;
};

namespace {
const QString kBrandPath = QStringLiteral("kavren");

bool RunMinisign(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("minisign"), arguments);
    // Closing stdin means a password prompt gets end of input instead of waiting.
    process.closeWriteChannel();
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QMap<QString, QByteArray> Files()
{
    // Two files, one in a subfolder; the tests check both contents after an install.
    return {{QStringLiteral("Lobby.dat"), QByteArray("lobby data")},
            {QStringLiteral("gfx/table.png"), QByteArray(5000, 'g')}};
}
} // namespace

void TestSignedRelease::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty())
        QSKIP("minisign is not installed (scripts/deps.sh installs it)");
    QVERIFY(m_keys.isValid());
    for (const QString& name : {QStringLiteral("publisher"), QStringLiteral("other")}) {
        QVERIFY(RunMinisign({"-G", "-W", "-p", m_keys.filePath(name + ".pub"), "-s", m_keys.filePath(name + ".key")}));
    }
    // The launcher is built with the bare base64 line of the public key.
    const QList<QByteArray> lines = Fixture::ReadFile(m_keys.filePath("publisher.pub")).trimmed().split('\n');
    // The last line of the .pub file is the key itself; the comment line before it is dropped.
    m_publicKey = QString::fromLatin1(lines.last().trimmed());
}

void TestSignedRelease::init()
{
    m_pApp = new QTemporaryDir;
    m_pServerRoot = new QTemporaryDir;
    m_pCwd = new ScopedCurrentDir(m_pApp->path());
    QVERIFY(m_pCwd->ok());
    QVERIFY(Fixture::MakeLobbyStub(m_pApp->path()));
    m_pServer = new LoopbackServer;
    QVERIFY(m_pServer->listen());
    m_pServer->serveDirectory(m_pServerRoot->path());
    // The release's URLs point at this server's port, so the window fetches everything from the
    // loopback server.
    m_pRelease = new ReleaseFixture(m_pServerRoot->path(), kBrandPath, QStringLiteral("127.0.0.1"), m_pServer->port());
    // The singleton keeps its count across tests; refusal rows compare it against an exact number.
    GPHttpRequestQ::GetInstance()->ResetFailedCount();
    GPHttpRequestQ::GetInstance()->SetTimeoutInterval(5000);
}

void TestSignedRelease::cleanup()
{
    delete m_pRelease;
    delete m_pServer;
    delete m_pCwd;
    delete m_pServerRoot;
    delete m_pApp;
}

bool TestSignedRelease::Sign(const QString& version, const QString& comment, const QString& secretKey)
{
    // ListPath gives the list's path inside the server root; the .minisig is written next to it,
    // where the window looks for it.
    const QString list = m_pServerRoot->path() + m_pRelease->ListPath(version);
    return RunMinisign({"-S", "-s", m_keys.filePath(secretKey + ".key"), "-m", list, "-x", list + ".minisig", "-t",
                        comment});
}

bool TestSignedRelease::RunWindow(const QString& publicKey, DialogAnswerer* answerer)
{
    GPUpdaterQ window;
    window.InitWindow(QRectF(0, 0, 394, 142));
    window.SetUpdateServer(QStringLiteral("127.0.0.1"), m_pServer->port());
    window.SetApplicationFolder(m_pApp->path());
    // A short retry wait keeps refusal rows quick while the retry policy runs to its end.
    window.SetRetryWait(10);
    window.SetReleasePublicKey(publicKey);
    window.show();
    // Every message box is answered with Ok, so the window can finish without a user.
    answerer->answerWith(QMessageBox::Ok);
    QSignalSpy finished(&window, &QDialog::finished);
    window.RequestUpdateInformation();
    if (!finished.wait(60000))
        return false;
    // False both on a timeout and on a window that closed without accepting.
    return window.result() == QDialog::Accepted;
}

void TestSignedRelease::release_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("signer");
    // The row value "<absent>" means no serial file is written before the run.
    QTest::addColumn<QByteArray>("installedSerial"); // liveupdate.serial before the run
    QTest::addColumn<bool>("tamperList");
    QTest::addColumn<bool>("dropSignature");
    QTest::addColumn<QString>("refusal"); // empty: installs

    const QString good = QStringLiteral("version=1.0 brandpath=kavren serial=4");
    const QByteArray none = "<absent>";
    const QString unverified = QStringLiteral("The update's signature could not be verified");

    QTest::newRow("signed release installs") << good << "publisher" << none << false << false << QString();
    // Installing the same serial again is allowed; only a lower serial than the installed one is
    // refused.
    QTest::newRow("same serial again installs") << good << "publisher" << QByteArray("kavren;4\r\n") << false << false
                                                << QString();
    QTest::newRow("future expiry installs") << good + " expires=2999-01-01T00:00:00Z" << "publisher" << none << false
                                            << false << QString();
    QTest::newRow("list changed after signing") << good << "publisher" << none << true << false << unverified;
    QTest::newRow("signed by another key") << good << "other" << none << false << false << unverified;
    // Without a signature file, the refusal text is the HTTP failure, not a signature error.
    QTest::newRow("no signature on the server") << good << "publisher" << none << false << true
                                                << QStringLiteral("Not Found");
    QTest::newRow("signature of another version")
        << "version=0.9 brandpath=kavren serial=4" << "publisher" << none << false << false
        << QStringLiteral("The update's signature belongs to another release");
    QTest::newRow("signature of another brand path")
        << "version=1.0 brandpath=other serial=4" << "publisher" << none << false << false
        << QStringLiteral("The update's signature belongs to another release");
    // The installed serial 5 is higher than the signed serial 4, so this row must be refused as a
    // rollback.
    QTest::newRow("lower serial: rollback") << good << "publisher" << QByteArray("kavren;5\r\n") << false << false
                                            << QStringLiteral("The update is older than the one already installed");
    QTest::newRow("expired") << good + " expires=2020-01-01T00:00:00Z" << "publisher" << none << false << false
                             << QStringLiteral("The update's signature has expired");
    QTest::newRow("comment that is not ours") << "just a comment" << "publisher" << none << false << false
                                              << unverified;
}

void TestSignedRelease::release()
{
    QFETCH(QString, comment);
    QFETCH(QString, signer);
    QFETCH(QByteArray, installedSerial);
    QFETCH(bool, tamperList);
    QFETCH(bool, dropSignature);
    QFETCH(QString, refusal);

    m_pRelease->Publish(QStringLiteral("1.0"), Files());
    QVERIFY(Sign(QStringLiteral("1.0"), comment, signer));
    const QString list = m_pServerRoot->path() + m_pRelease->ListPath("1.0");
    if (tamperList)
        QVERIFY(Fixture::WriteFile(list, Fixture::ReadFile(list).replace("10;", "11;")));
    if (dropSignature)
        QVERIFY(QFile::remove(list + ".minisig"));
    if (installedSerial != "<absent>")
        QVERIFY(Fixture::WriteFile("liveupdate.serial", installedSerial));
    // A snapshot taken before the run; after a refusal the folder must be identical except for
    // currentVer.ini.
    const auto before = Fixture::Tree(m_pApp->path());

    DialogAnswerer answerer;
    const bool accepted = RunWindow(m_publicKey, &answerer);

    if (refusal.isEmpty()) {
        QVERIFY(accepted);
        QCOMPARE(answerer.seen(), 0);
        QCOMPARE(Fixture::ReadFile("Lobby.dat"), QByteArray("lobby data"));
        QCOMPARE(Fixture::ReadFile("gfx/table.png"), QByteArray(5000, 'g'));
        // A successful install records the brand path and serial in liveupdate.serial.
        QCOMPARE(Fixture::ReadFile("liveupdate.serial"), QByteArray("kavren;4\r\n"));
        QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pApp->path()).isEmpty(); }, 10000));
        return;
    }
    // Refused: the retry policy runs its course, nothing planned, fetched or written.
    QVERIFY(!accepted);
    // Two dialogs are expected on refusal, and both must carry the refusal text.
    QCOMPARE(answerer.seen(), 2);
    // The first dialog either ends with the refusal in parentheses and CRLF, or contains it
    // elsewhere.
    QVERIFY2(answerer.texts().at(0).endsWith("(" + refusal + ")\r\n") || answerer.texts().at(0).contains(refusal),
             qPrintable(answerer.texts().at(0)));
    QVERIFY(answerer.texts().at(1).contains(refusal));
    // The exact failed-request count the retry policy reaches for one refused list.
    QCOMPARE(GPHttpRequestQ::GetInstance()->GetFailedCount(), 12);
    // No .gzi request may appear: a refused list must not lead to fetching any payload.
    for (const QString& path : m_pServer->requests())
        QVERIFY2(!path.endsWith(QLatin1String(".gzi")), qPrintable(path));
    // "currentVer.ini" records the version the document announced, before any list is fetched.
    auto after = Fixture::Tree(m_pApp->path());
    QCOMPARE(after.take(QStringLiteral("currentVer.ini")), QByteArray("1.0"));
    QCOMPARE(after, before);
}

void TestSignedRelease::swappedPayloadIsNotInstalled()
{
    m_pRelease->Publish(QStringLiteral("1.0"), Files());
    // A valid signature for serial 1 over the list as published; the payload is swapped only
    // afterwards.
    QVERIFY(Sign(QStringLiteral("1.0"), QStringLiteral("version=1.0 brandpath=kavren serial=1"), "publisher"));
    // Swapped on the server after signing: the signed list's digest no longer matches.
    m_pRelease->ReplacePayload("1.0", "Lobby.dat", Payload::Pack("malicious lobby"));

    DialogAnswerer answerer;
    // The window still accepts: the swapped file is skipped and the rest installed, as the checks
    // below expect.
    QVERIFY(RunWindow(m_publicKey, &answerer));
    QCOMPARE(Fixture::ReadFile("Lobby.dat"), QByteArray("<absent>"));
    QCOMPARE(Fixture::ReadFile("gfx/table.png"), QByteArray(5000, 'g'));
    // The skipped file must not be recorded as installed.
    QVERIFY(!Fixture::ReadFile("liveupdate.ini").contains("Lobby.dat"));
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pApp->path()).isEmpty(); }, 10000));
}

void TestSignedRelease::withoutKeyUnsignedReleaseInstalls()
{
    m_pRelease->Publish(QStringLiteral("1.0"), Files());
    DialogAnswerer answerer;
    // An empty public key turns signature checking off, so the unsigned release installs.
    QVERIFY(RunWindow(QString(), &answerer));
    QCOMPARE(Fixture::ReadFile("Lobby.dat"), QByteArray("lobby data"));
    // With no key, the .minisig is never requested and no serial file is written.
    QVERIFY(!m_pServer->requests().contains(m_pRelease->ListPath("1.0") + ".minisig"));
    QCOMPARE(Fixture::ReadFile("liveupdate.serial"), QByteArray("<absent>"));
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pApp->path()).isEmpty(); }, 10000));
}

QTEST_MAIN(TestSignedRelease)
#include "tst_signedrelease.moc"
