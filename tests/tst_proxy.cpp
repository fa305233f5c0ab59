#include "Fixture.h"
#include "GPHttpRequestQ.h"
#include "LoopbackServer.h"
#include "ReleaseFixture.h"
#include "RequestType.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QtTest>

// The launcher takes the system's proxy settings (here: http_proxy in the environment), so it
// works on networks that allow web traffic only through a proxy. A loopback server plays the
// proxy. The update servers are named by a host that does not resolve: only a proxy can reach
// them. Qt never sends loopback destinations (localhost, 127.0.0.1) through a proxy.
class TestProxy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void requestGoesThroughProxy_data();
    void requestGoesThroughProxy();
    void wholeRunGoesThroughProxy();

private:
    LoopbackServer m_proxy;
};

namespace {
const QString kUnresolvable = QStringLiteral("update.invalid");
const int kWaitMs = 30000;

QByteArray ProxySetting(quint16 port)
{
    return "http://127.0.0.1:" + QByteArray::number(port);
}
} // namespace

void TestProxy::initTestCase()
{
    QVERIFY(m_proxy.listen());
    for (const char* name : {"HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    // Before any request exists in this process.
    qputenv("http_proxy", ProxySetting(m_proxy.port()));
}

void TestProxy::init()
{
    m_proxy.clearRoutes();
    m_proxy.clearLog();
    // Off until the request object turns it on: the test then shows that it does.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

void TestProxy::requestGoesThroughProxy_data()
{
    QTest::addColumn<LoopbackResponse>("proxyAnswer");
    QTest::addColumn<bool>("delivered");

    LoopbackResponse credentialsWanted = LoopbackResponse::withStatus(407, "denied");
    credentialsWanted.headers.append(qMakePair(QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"office\"")));

    QTest::newRow("answered through the proxy") << LoopbackResponse::ok(QByteArray("payload bytes\0\r\n", 16)) << true;
    // The user's proxy wants credentials the launcher does not have: a failed attempt, not a hang.
    QTest::newRow("proxy asks for credentials") << credentialsWanted << false;
    QTest::newRow("proxy cannot reach the server") << LoopbackResponse::withStatus(502, "bad gateway") << false;
}

void TestProxy::requestGoesThroughProxy()
{
    QFETCH(LoopbackResponse, proxyAnswer);
    QFETCH(bool, delivered);
    const QString path = QStringLiteral("/brand/2.0/client.bin.gzi");
    m_proxy.setRoute(path, proxyAnswer);

    GPHttpRequestQ request;
    QSignalSpy done(&request, &GPHttpRequestQ::requestDone);
    QSignalSpy failed(&request, &GPHttpRequestQ::requestFailed);
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    QVERIFY(request.StartRequest(QUrl(QStringLiteral("http://%1:8021%2").arg(kUnresolvable, path)), REQUEST_FILE));
    QVERIFY(QTest::qWaitFor([&] { return done.size() + failed.size() > 0; }, kWaitMs));

    // The proxy got the request in the form meant for a proxy: the absolute address.
    const QList<LoopbackRequest> log = m_proxy.requestLog();
    QCOMPARE(log.size(), 1);
    QVERIFY(log.first().proxied);
    QCOMPARE(log.first().target, QStringLiteral("http://%1:8021%2").arg(kUnresolvable, path).toLatin1());
    QCOMPARE(log.first().header("Host"), QStringLiteral("%1:8021").arg(kUnresolvable).toLatin1());

    QCOMPARE(done.size(), delivered ? 1 : 0);
    QCOMPARE(failed.size(), delivered ? 0 : 1);
    QCOMPARE(request.GetFailedCount(), delivered ? 0 : 1);
    if (delivered)
        QCOMPARE(request.GetResponseData(), proxyAnswer.body);
}

void TestProxy::wholeRunGoesThroughProxy()
{
    // The built-in update server is localhost:8021, reached directly; the document sends the
    // file list and the files to a host only the proxy can reach.
    QTemporaryDir world;
    QTemporaryDir serverRoot;
    QVERIFY(world.isValid() && serverRoot.isValid());
    LoopbackServer origin;
    QVERIFY2(origin.listen(8021), "port 8021 is taken");
    origin.serveDirectory(serverRoot.path());
    m_proxy.serveDirectory(serverRoot.path());

    ReleaseFixture release(serverRoot.path(), QStringLiteral("kavren/client"), kUnresolvable, 8021);
    const QMap<QString, QByteArray> files = {{QStringLiteral("client.bin"), QByteArray("client 2\n").repeated(5000)},
                                             {QStringLiteral("gfx/table.png"), QByteArray("picture")}};
    release.Publish(QStringLiteral("2.0"), files);

    const QString app = world.filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(app));
    QVERIFY(QFile::copy(QStringLiteral(KAVREN_PROGRAM), QDir(app).filePath(QStringLiteral("KavrenPoker"))));
    QVERIFY(Fixture::MakeLobbyStub(app));

    QProcess process;
    process.setProgram(QDir(app).filePath(QStringLiteral("KavrenPoker")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("http_proxy"), QString::fromLatin1(ProxySetting(m_proxy.port())));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start();
    QVERIFY(process.waitForStarted(10000));
    // The servers live in this process: wait with the event loop running.
    QVERIFY(!finished.isEmpty() || finished.wait(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    QCOMPARE(origin.requests(), QStringList{ReleaseFixture::InformationPath()});
    QStringList throughProxy;
    for (const LoopbackRequest& request : m_proxy.requestLog()) {
        QVERIFY2(request.proxied && request.target.startsWith("http://update.invalid:8021/"), request.requestLine.constData());
        throughProxy << request.path;
    }
    QCOMPARE(throughProxy, (QStringList{release.ListPath("2.0"), release.PayloadPath("2.0", "client.bin"),
                                        release.PayloadPath("2.0", "gfx/table.png")}));

    QCOMPARE(Fixture::ReadFile(QDir(app).filePath(QStringLiteral("client.bin"))), files.value(QStringLiteral("client.bin")));
    QCOMPARE(Fixture::ReadFile(QDir(app).filePath(QStringLiteral("gfx/table.png"))), QByteArray("picture"));
    QCOMPARE(Fixture::ReadFile(QDir(app).filePath(QStringLiteral("liveupdate.ini"))),
             QByteArray("1;0;file;client.bin;2.0\r\n1;0;file;gfx/table.png;2.0\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(app).isEmpty(); }, 20000));
}

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
