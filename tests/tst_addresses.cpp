// Addresses of the update requests, and a file name that needs encoding reaching a real server.
#include "GPHttpRequestQ.h"
#include "LoopbackServer.h"
#include "RequestType.h"
#include "UpdateAddress.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each slot checks a UpdateAddress builder from the outside. It reads the encoded text, the port
// and the decoded parts of the QUrl, and in encodedFileName it also reads the request line that a
// LoopbackServer in this process actually receives.
class TestAddresses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void versionFolder_data();
    void versionFolder();
    void updateInformation_data();
    void updateInformation();
    void encodedFileName_data();
    void encodedFileName();
};

// Runs once before every slot, so the unset variables hold for each request made later in this
// process.
void TestAddresses::initTestCase()
{
    // The request object takes the system proxy settings; keep loopback traffic direct.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}

void TestAddresses::versionFolder_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    // What QUrl::port() reports: 0 where the port text was unusable, and -1 where the URL carries
    // no port at all and the scheme default applies.
    QTest::addColumn<int>("port");

    QTest::newRow("file list") << "a" << "8080" << "b" << "1.2" << "liveupdate.ini"
                               << "http://a:8080/b/1.2/liveupdate.ini" << 8080;
    QTest::newRow("file in a subfolder") << "a" << "8080" << "b" << "1.2" << "c/d.exe.gzi"
                                         << "http://a:8080/b/1.2/c/d.exe.gzi" << 8080;
    // Text that does not parse as a number still yields an explicit port, 0, written as ":0".
    QTest::newRow("port is no number") << "a" << "80x" << "b" << "1.2" << "liveupdate.ini"
                                       << "http://a:0/b/1.2/liveupdate.ini" << 0;
    QTest::newRow("port missing") << "a" << QString() << "b" << "1.2" << "liveupdate.ini"
                                  << "http://a:0/b/1.2/liveupdate.ini" << 0;
    // Text that overflows int ends like unparsable text (":0"), not wrapped to some other number.
    QTest::newRow("port beyond int") << "a" << "99999999999" << "b" << "1.2" << "liveupdate.ini"
                                     << "http://a:0/b/1.2/liveupdate.ini" << 0;
    QTest::newRow("highest port") << "a" << "65535" << "b" << "1.2" << "liveupdate.ini"
                                  << "http://a:65535/b/1.2/liveupdate.ini" << 65535;
    QTest::newRow("port above 65535: default port") << "a" << "65536" << "b" << "1.2" << "liveupdate.ini"
                                                    << "http://a/b/1.2/liveupdate.ini" << -1;
    QTest::newRow("negative port: default port") << "a" << "-1" << "b" << "1.2" << "liveupdate.ini"
                                                 << "http://a/b/1.2/liveupdate.ini" << -1;
    // Empty parts are kept as empty, not dropped: an empty brand or version leaves "//" in the
    // path.
    QTest::newRow("host missing") << QString() << "8080" << "b" << "1.2" << "liveupdate.ini"
                                  << "http://:8080/b/1.2/liveupdate.ini" << 8080;
    QTest::newRow("brand path missing") << "a" << "8080" << QString() << "1.2" << "liveupdate.ini"
                                        << "http://a:8080//1.2/liveupdate.ini" << 8080;
    QTest::newRow("version empty") << "a" << "8080" << "b" << QString() << "liveupdate.ini"
                                   << "http://a:8080/b//liveupdate.ini" << 8080;
    // UTF-8 bytes are escaped (ü becomes %C3%BC), and so are '%' (%25), ' ' (%20) and '#' (%23).
    // The '/' inside the file name stays a path separator.
    QTest::newRow("name that needs encoding") << "a" << "8080" << "b" << "1.2" << "dir one/fü%r #1.dat.gzi"
                                              << "http://a:8080/b/1.2/dir%20one/f%C3%BC%25r%20%231.dat.gzi"
                                              << 8080;
}

void TestAddresses::versionFolder()
{
    QFETCH(QString, host);
    QFETCH(QString, portText);
    QFETCH(QString, brand);
    QFETCH(QString, version);
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QFETCH(int, port);

    const QUrl url = UpdateAddress::InVersionFolder(host, portText, brand, version, file);
    QCOMPARE(QString::fromLatin1(url.toEncoded()), expected);
    QCOMPARE(url.port(), port);
    // QUrl lower-cases host names, so the input is lowered before the comparison.
    QCOMPARE(url.host(), host.toLower());
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    // The decoded path is exactly what was put together, nothing taken for a query or fragment.
    QCOMPARE(url.path(), QStringLiteral("/%1/%2/%3").arg(brand, version, file));
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
    QVERIFY(url.userInfo().isEmpty());
}

void TestAddresses::updateInformation_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");

    QTest::newRow("host name") << "updates.example"
                                << "http://updates.example:8021/poker/pokerclient_4_0_0/liveupdate/updateinformations.xml";
    // An IPv6 literal is written in brackets before the port; the port is always 8021 here.
    QTest::newRow("IPv6 loopback") << "::1" << "http://[::1]:8021/poker/pokerclient_4_0_0/liveupdate/updateinformations.xml";
}

void TestAddresses::updateInformation()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);

    const QUrl url = UpdateAddress::UpdateInformation(host, 8021);
    QVERIFY(url.isValid());
    QCOMPARE(QString::fromLatin1(url.toEncoded()), expected);
    QCOMPARE(url.port(), 8021);
}

void TestAddresses::encodedFileName_data()
{
    QTest::addColumn<QString>("file");
    // The encoded path exactly as it must appear in the HTTP request line, not as QUrl reports it.
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("space, percent, hash, umlaut") << "dir one/fü%r #1.dat.gzi"
                                                  << QByteArray("/b/1.2/dir%20one/f%C3%BC%25r%20%231.dat.gzi");
    // A percent sign followed by hex digits is still a literal percent sign, not an escape.
    QTest::newRow("percent before hex digits") << "100%41 off/a%20b.gzi"
                                               << QByteArray("/b/1.2/100%2541%20off/a%2520b.gzi");
    // '?' must become %3F or the server would take the rest as a query; '+', '&', '=' and ';' are
    // left as they are in the path.
    QTest::newRow("question mark and sub-delimiters") << "what?/x+y&z=1;v.gzi"
                                                      << QByteArray("/b/1.2/what%3F/x+y&z=1;v.gzi");
    QTest::newRow("cyrillic") << "файл.gzi" << QByteArray("/b/1.2/%D1%84%D0%B0%D0%B9%D0%BB.gzi");
}

void TestAddresses::encodedFileName()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, target);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The file lies on disk under the same brand and version folders that InVersionFolder puts in
    // the address, so the server finds it by the decoded path.
    const QString relative = QStringLiteral("b/1.2/") + file;
    const QString absolute = root.filePath(relative);
    // The file name may hold its own folders ("dir one/"), so the parent folder is created first.
    QVERIFY(QDir().mkpath(QFileInfo(absolute).absolutePath()));
    QFile out(absolute);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // Content that includes the name makes each row's bytes distinct. It is never empty, which the
    // wait below relies on.
    const QByteArray content = "bytes of " + file.toUtf8();
    out.write(content);
    out.close();

    LoopbackServer server;
    QVERIFY(server.listen());
    server.serveDirectory(root.path());

    GPHttpRequestQ request;
    QByteArray done;
    bool failed = false;
    // The body is taken on requestDone; an empty `done` therefore means no answer has come yet.
    connect(&request, &GPHttpRequestQ::requestDone, this, [&](const QByteArray&) { done = request.GetResponseData(); });
    connect(&request, &GPHttpRequestQ::requestFailed, this, [&](QNetworkReply*) { failed = true; });
    const QUrl url = UpdateAddress::InVersionFolder(QStringLiteral("127.0.0.1"), QString::number(server.port()),
                                                    QStringLiteral("b"), QStringLiteral("1.2"), file);
    QVERIFY(request.StartRequest(url, REQUEST_FILE));
    QVERIFY(QTest::qWaitFor([&]() { return !done.isEmpty() || failed; }, 15000));

    QVERIFY(!failed);
    QCOMPARE(done, content);
    // requests() holds the decoded path and rawRequestLines() the bytes on the wire, so both the
    // encoding and its round trip are checked. Each list must hold exactly one request.
    QCOMPARE(server.requests(), QStringList{QLatin1Char('/') + relative});
    QCOMPARE(server.rawRequestLines(), QList<QByteArray>{"GET " + target + " HTTP/1.1"});
}

QTEST_MAIN(TestAddresses)
#include "tst_addresses.moc"
