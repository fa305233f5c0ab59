// The scripted test server itself, seen from a raw socket: what other tests rely on when they
// script answers (order of queued answers, keep-alive, closing, proxy request lines, files).
#include "LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Upper bound for each wait; qWaitFor keeps processing events while it waits, which is what moves
// queued writes and incoming bytes.
const int kWaitMs = 10000;

// One parsed answer: the status from the first line, the header block without its blank line, and
// a body of exactly Content-Length bytes.
struct RawResponse
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// A minimal client: reads answers framed by Content-Length off one connection.
class RawClient
{
public:
    bool connectTo(const QHostAddress& address, quint16 port)
    {
        m_socket.connectToHost(address, port);
        return m_socket.waitForConnected(kWaitMs);
    }

    // Bytes are only queued here; they leave when the event loop runs, which the next read or wait
    // does.
    void send(const QByteArray& bytes) { m_socket.write(bytes); }

    // Polls until one whole answer is buffered or kWaitMs passes. Bytes beyond that answer stay in
    // m_buffer for the next call, so pipelined answers can be read one at a time.
    bool read(RawResponse* pResponse)
    {
        const bool complete = QTest::qWaitFor([&]() {
            m_buffer += m_socket.readAll();
            return Take(pResponse);
        }, kWaitMs);
        return complete;
    }

    bool waitForClose()
    {
        return QTest::qWaitFor([&]() { return m_socket.state() == QAbstractSocket::UnconnectedState; }, kWaitMs);
    }

private:
    // Example: for a head ending at index h with "Content-Length: 6", the buffer needs h + 4 + 6
    // bytes; with fewer, Take returns false and the next poll retries. Without a Content-Length
    // header the body counts as empty.
    bool Take(RawResponse* pResponse)
    {
        const int headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QByteArray head = m_buffer.left(headEnd);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n')) {
            // The header name is matched case-insensitively and its 15 characters are skipped;
            // trimmed() also drops the '\r' left by splitting on '\n'.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (m_buffer.size() < headEnd + 4 + length)
            return false;
        pResponse->head = head;
        // The status is the second space-separated token of the head, e.g. 503 in "HTTP/1.1 503
        // ...".
        pResponse->status = head.split(' ').value(1).toInt();
        pResponse->body = m_buffer.mid(headEnd + 4, length);
        m_buffer.remove(0, headEnd + 4 + length);
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// Extra header lines go before the blank line that ends the request, so each must end with "\r\n".
QByteArray Get(const QByteArray& target, const QByteArray& extra = QByteArray())
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}
} // namespace

class TestLoopbackServer : public QObject
{
    Q_OBJECT

private slots:
    void queuedAnswersThenRouteOnOneConnection();
    void connectionCloseIsHonoured();
    void proxyRequestLine();
    void directory_data();
    void directory();
    void servesIPv6Loopback();
};

// The two answers queued for "/x" are used first, in order, and then the route answers; all four
// requests share one accepted connection.
void TestLoopbackServer::queuedAnswersThenRouteOnOneConnection()
{
    LoopbackServer server;
    QVERIFY(server.listen());
    server.setRoute(QStringLiteral("x"), LoopbackResponse::ok("route"));
    LoopbackResponse slowFirst = LoopbackResponse::chunked("first", 2, 5);
    slowFirst.status = 500;
    server.enqueue(QStringLiteral("/x"), slowFirst);
    server.enqueue(QStringLiteral("/x"), LoopbackResponse::withStatus(503, "second"));
    QSignalSpy received(&server, &LoopbackServer::requestReceived);

    RawClient client;
    QVERIFY(client.connectTo(QHostAddress::LocalHost, server.port()));
    // Pipelined: the later requests wait while the first answer is still being written.
    client.send(Get("/x") + Get("/x") + Get("/x"));
    const QList<QPair<int, QByteArray>> expected = {{500, "first"}, {503, "second"}, {200, "route"}};
    for (const auto& answer : expected) {
        RawResponse response;
        QVERIFY(client.read(&response));
        QCOMPARE(response.status, answer.first);
        QCOMPARE(response.body, answer.second);
    }
    // Keep-alive: the connection is still usable afterwards.
    client.send(Get("/x"));
    RawResponse response;
    QVERIFY(client.read(&response));
    QCOMPARE(response.body, QByteArray("route"));

    // A single accepted connection shows the client never reconnected; the count and the signal
    // both include the keep-alive request.
    QCOMPARE(server.acceptedConnections(), 1);
    QCOMPARE(server.count(QStringLiteral("/x")), 4);
    QCOMPARE(received.count(), 4);
    QCOMPARE(received.first().first().toString(), QStringLiteral("/x"));
}

// The server must echo "Connection: close", close the socket after the body, and bring its
// open-connection count to zero.
void TestLoopbackServer::connectionCloseIsHonoured()
{
    LoopbackServer server;
    QVERIFY(server.listen());
    server.setRoute(QStringLiteral("/y"), LoopbackResponse::chunked("a chunked-up body", 4, 5));

    RawClient client;
    QVERIFY(client.connectTo(QHostAddress::LocalHost, server.port()));
    client.send(Get("/y", "Connection: close\r\n"));
    RawResponse response;
    QVERIFY(client.read(&response));
    QCOMPARE(response.body, QByteArray("a chunked-up body"));
    QVERIFY(response.head.contains("Connection: close"));
    QVERIFY(client.waitForClose());
    QVERIFY(QTest::qWaitFor([&]() { return server.openConnections() == 0; }, kWaitMs));
}

// A request to an unknown path answers 404 and is not counted as a proxy request; the
// absolute-form request line that follows is.
void TestLoopbackServer::proxyRequestLine()
{
    LoopbackServer server;
    QVERIFY(server.listen());
    server.setRoute(QStringLiteral("/a b/ü"), LoopbackResponse::ok("proxied"));

    RawClient client;
    QVERIFY(client.connectTo(QHostAddress::LocalHost, server.port()));
    client.send(Get("/plain"));
    RawResponse response;
    QVERIFY(client.read(&response));
    QCOMPARE(response.status, 404);
    QVERIFY(!server.sawProxyRequest());

    // The absolute URL is matched by its percent-decoded path without the query, so it reaches the
    // route "/a b/ü". The raw line and the Host header are logged exactly as sent.
    const QByteArray line = "GET http://update.invalid:8021/a%20b/%C3%BC?x=1 HTTP/1.1";
    client.send(line + "\r\nHost: update.invalid:8021\r\n\r\n");
    QVERIFY(client.read(&response));
    QCOMPARE(response.body, QByteArray("proxied"));
    QVERIFY(server.sawProxyRequest());
    QCOMPARE(server.rawRequestLines().last(), line);
    QCOMPARE(server.requests().last(), QStringLiteral("/a b/ü"));
    QCOMPARE(server.requestLog().last().header("host"), QByteArray("update.invalid:8021"));
}

void TestLoopbackServer::directory_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // "f%C3%BC%25.txt" decodes to "fü%.txt", the file written below, so decoding happens before
    // the file lookup.
    QTest::newRow("file") << QByteArray("/sub/f%C3%BC%25.txt") << 200 << QByteArray("inside");
    QTest::newRow("missing file") << QByteArray("/sub/none.txt") << 404 << QByteArray("not found");
    // A folder is served neither as a listing nor as a file; it answers 404.
    QTest::newRow("folder") << QByteArray("/sub") << 404 << QByteArray("not found");
    // A route wins over a file at the same path: the served folder holds "routed.txt" with
    // different content.
    QTest::newRow("route before file") << QByteArray("/routed.txt") << 200 << QByteArray("from the route");
    // Targets that resolve above the served folder answer 404, with plain or percent-encoded dots,
    // even though "outside.txt" exists there.
    QTest::newRow("outside the folder") << QByteArray("/../outside.txt") << 404 << QByteArray("not found");
    QTest::newRow("outside, encoded dots") << QByteArray("/sub/%2E%2E/%2E%2E/outside.txt") << 404
                                           << QByteArray("not found");
}

void TestLoopbackServer::directory()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    // Each row gets its own root, with "served/sub" inside it and "outside.txt" one level above
    // "served".
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("served/sub")));
    const auto write = [&](const QString& relative, const QByteArray& content) {
        QFile file(root.filePath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write(QStringLiteral("served/sub/fü%.txt"), "inside");
    write(QStringLiteral("served/routed.txt"), "from the file");
    write(QStringLiteral("outside.txt"), "secret");

    LoopbackServer server;
    QVERIFY(server.listen());
    server.serveDirectory(root.filePath(QStringLiteral("served")));
    server.setRoute(QStringLiteral("/routed.txt"), LoopbackResponse::ok("from the route"));

    RawClient client;
    QVERIFY(client.connectTo(QHostAddress::LocalHost, server.port()));
    client.send(Get(target));
    RawResponse response;
    QVERIFY(client.read(&response));
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
}

void TestLoopbackServer::servesIPv6Loopback()
{
    LoopbackServer server;
    QVERIFY(server.listen());
    server.setRoute(QStringLiteral("/six"), LoopbackResponse::ok("v6"));

    RawClient client;
    // A host without IPv6 loopback cannot connect, so the case is skipped rather than failed;
    // otherwise the same port must answer on ::1.
    if (!client.connectTo(QHostAddress::LocalHostIPv6, server.port()))
        QSKIP("no IPv6 loopback on this host");
    client.send(Get("/six"));
    RawResponse response;
    QVERIFY(client.read(&response));
    QCOMPARE(response.body, QByteArray("v6"));
}

QTEST_MAIN(TestLoopbackServer)
#include "tst_loopbackserver.moc"
