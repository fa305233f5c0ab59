// The request object against a scripted loopback server: bodies, failed attempts, the
// inactivity time-out, the size bound, and what it keeps between requests.
#include "GPHttpRequestQ.h"
#include "LoopbackServer.h"
#include "RequestType.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

namespace {
// The short inactivity time-out most tests use, so the time-out cases end within a second. kWaitMs
// bounds every wait for an outcome far above it.
const int kInterval = 300;
const int kWaitMs = 15000;

// Everything the request object reported, captured inside the emissions while the reply lives.
class Watch
{
public:
    struct Failure
    {
        QNetworkReply::NetworkError code;
        QString text;
    };

    // Every connection uses m_context as its context, so it is cut when the Watch is destroyed.
    // The tests declare it after the request, so it goes first.
    explicit Watch(GPHttpRequestQ* pRequest)
    {
        QObject::connect(pRequest, &GPHttpRequestQ::requestReadReady, &m_context,
                         [this](const QByteArray& chunk) { chunks.append(chunk); });
        QObject::connect(pRequest, &GPHttpRequestQ::requestDone, &m_context, [this](const QByteArray& rest) {
            // One entry per requestDone, holding only the part of the body that no
            // requestReadReady had handed out.
            done.append(rest);
            if (onOutcome)
                onOutcome();
        });
        QObject::connect(pRequest, &GPHttpRequestQ::requestFailed, &m_context, [this](QNetworkReply* pReply) {
            // The code and text are copied here because the reply is only used inside the
            // emission.
            failures.append({pReply->error(), pReply->errorString()});
            if (onOutcome)
                onOutcome();
        });
    }

    // Successes and failures both count, so a stray second report of either one shows up.
    int outcomes() const { return int(done.size() + failures.size()); }
    bool waitForOutcomes(int n) const
    {
        // qWaitFor keeps processing events until n outcomes exist or kWaitMs passes. It returns
        // false on time-out, so the caller's QVERIFY fails.
        return QTest::qWaitFor([&]() { return outcomes() >= n; }, kWaitMs);
    }

    QList<QByteArray> chunks;
    QList<QByteArray> done;
    QList<Failure> failures;
    std::function<void()> onOutcome; // runs inside the emission, as the engine's receivers do

private:
    // Only a connection context for the lambdas. It receives no signals itself.
    QObject m_context;
};

QByteArray Pattern(int size)
{
    // Bytes that no text conversion leaves alone: zeros, CR/LF, high bytes.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}
} // namespace

class TestHttpRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void oneInstance();
    void successfulBody_data();
    void successfulBody();
    void failedAttempt_data();
    void failedAttempt();
    void slowServerIsNotAborted();
    void typeAndCountAfterFailures();
    void requestStartedByReceiverIsGuarded_data();
    void requestStartedByReceiverIsGuarded();
    void responseSizeBound_data();
    void responseSizeBound();
    void endlessBodyIsRefused();

private:
    // A second, good request on the same object: a late second report of the earlier failure
    // would have arrived by the time it is done.
    void followUpSucceeds(GPHttpRequestQ& request, Watch& watch, int failures);

    // Shared by all tests. It starts listening once in initTestCase, and init resets its routes
    // and its request log.
    LoopbackServer m_server;
};

void TestHttpRequest::initTestCase()
{
    // The request object takes the system proxy settings; keep loopback traffic direct.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QVERIFY(m_server.listen());
}

void TestHttpRequest::init()
{
    m_server.clearRoutes();
    m_server.clearLog();
    // /ok is always routed because followUpSucceeds and the redirect rows point at it.
    m_server.setRoute(QStringLiteral("/ok"), LoopbackResponse::ok("fine"));
}

// A failing check returns only from this helper, so both callers call it last.
void TestHttpRequest::followUpSucceeds(GPHttpRequestQ& request, Watch& watch, int failures)
{
    const int before = watch.outcomes();
    QVERIFY(request.StartRequest(m_server.url(QStringLiteral("/ok")), REQUEST_FILE));
    QVERIFY(watch.waitForOutcomes(before + 1));
    // Equality, not just reaching the count, catches a duplicate outcome that arrives together
    // with the expected one.
    QCOMPARE(watch.outcomes(), before + 1);
    QCOMPARE(watch.failures.size(), failures);
    QCOMPARE(request.GetFailedCount(), failures);
    QCOMPARE(request.GetResponseData(), QByteArray("fine"));
    QCOMPARE(request.GetRequestType(), int(REQUEST_FILE));
    QVERIFY(request.GetAbortReason().isEmpty());
}

void TestHttpRequest::oneInstance()
{
    GPHttpRequestQ* pFirst = GPHttpRequestQ::GetInstance();
    QVERIFY(pFirst);
    QCOMPARE(GPHttpRequestQ::GetInstance(), pFirst);
    QVERIFY(pFirst->GetNetworkManager());
    QCOMPARE(pFirst->GetTimeoutInterval(), 20000); // the shipped interval
    QCOMPARE(pFirst->GetRequestType(), 0);
    QCOMPARE(pFirst->GetFailedCount(), 0);
}

void TestHttpRequest::successfulBody_data()
{
    QTest::addColumn<LoopbackResponse>("response");
    QTest::addColumn<int>("minChunks");

    // The chunked-transfer rows change only the encoding, so the same expectations must hold with
    // and without it.
    LoopbackResponse chunkedEmpty = LoopbackResponse::ok(QByteArray());
    chunkedEmpty.chunkedEncoding = true;
    LoopbackResponse chunkedTransfer = LoopbackResponse::chunked("first|second|third", 6, 50);
    chunkedTransfer.chunkedEncoding = true;

    QTest::newRow("empty body") << LoopbackResponse::ok(QByteArray()) << 0;
    QTest::newRow("empty body, chunked transfer") << chunkedEmpty << 0;
    QTest::newRow("one piece") << LoopbackResponse::ok("hello") << 1;
    // At least two read-ready signals are required rather than three, so the last piece may
    // instead come with requestDone.
    QTest::newRow("three chunks apart") << LoopbackResponse::chunked("first|second|third", 6, 50) << 2;
    QTest::newRow("three chunks apart, chunked transfer") << chunkedTransfer << 2;
    // 3 << 20 gives 3145728 bytes of the mixed pattern.
    QTest::newRow("large binary body") << LoopbackResponse::ok(Pattern(3 << 20)) << 1;
}

void TestHttpRequest::successfulBody()
{
    QFETCH(LoopbackResponse, response);
    QFETCH(int, minChunks);
    m_server.setRoute(QStringLiteral("/body"), response);

    GPHttpRequestQ request;
    request.SetTimeoutInterval(kInterval);
    Watch watch(&request);
    QVERIFY(request.StartRequest(m_server.url(QStringLiteral("/body")), REQUEST_FILE_LIST));
    QVERIFY(watch.waitForOutcomes(1));

    QCOMPARE(watch.failures.size(), 0);
    QCOMPARE(watch.done.size(), 1);
    QVERIFY2(watch.chunks.size() >= minChunks, qPrintable(QString::number(watch.chunks.size())));
    // A read-ready signal with no bytes would count as a chunk without carrying any body.
    for (const QByteArray& chunk : std::as_const(watch.chunks))
        QVERIFY(!chunk.isEmpty());
    // The signals together carry the body; requestDone only what was still unread.
    QCOMPARE(watch.chunks.join() + watch.done.first(), response.body);
    // Even though the pieces were handed out, the request object still keeps the whole body.
    QCOMPARE(request.GetResponseData(), response.body);
    if (response.body.isEmpty()) {
        QVERIFY(watch.chunks.isEmpty());
        QVERIFY(watch.done.first().isEmpty());
    }
    QCOMPARE(request.GetFailedCount(), 0);
    QCOMPARE(request.GetRequestType(), int(REQUEST_FILE_LIST));
    QVERIFY(request.GetAbortReason().isEmpty());
}

void TestHttpRequest::failedAttempt_data()
{
    QTest::addColumn<LoopbackResponse>("response");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("textPattern");
    // timedOut marks rows whose failure must come from the request's own inactivity time-out, so
    // the elapsed time is checked too.
    QTest::addColumn<bool>("timedOut");

    const QByteArray target = m_server.url(QStringLiteral("/ok")).toEncoded();
    const QByteArray page(2000, 'p');

    // A redirect counts as a failure although the reply carries NoError, whose error string in Qt
    // is "Unknown error".
    QTest::newRow("301 with Location") << LoopbackResponse::redirect(301, target)
                                       << int(QNetworkReply::NoError) << "^Unknown error$" << false;
    QTest::newRow("302 with Location") << LoopbackResponse::redirect(302, target)
                                       << int(QNetworkReply::NoError) << "^Unknown error$" << false;
    QTest::newRow("404") << LoopbackResponse::withStatus(404) << int(QNetworkReply::ContentNotFoundError)
                         << "server replied: Not Found$" << false;
    QTest::newRow("404 with an error page") << LoopbackResponse::withStatus(404, page)
                                            << int(QNetworkReply::ContentNotFoundError)
                                            << "server replied: Not Found$" << false;
    QTest::newRow("500 with an error page") << LoopbackResponse::withStatus(500, page)
                                            << int(QNetworkReply::InternalServerError)
                                            << "server replied: Internal Server Error$" << false;
    QTest::newRow("connection closed inside the body")
        << LoopbackResponse::ofMode(LoopbackResponse::CloseEarly, page, 500)
        << int(QNetworkReply::RemoteHostClosedError) << "^Connection closed$" << false;
    // The time-out aborts the reply, and Qt reports an aborted reply as OperationCanceledError.
    QTest::newRow("accepts and sends nothing") << LoopbackResponse::ofMode(LoopbackResponse::Silent)
                                               << int(QNetworkReply::OperationCanceledError)
                                               << "^Operation canceled$" << true;
    QTest::newRow("one chunk, then a stall")
        << LoopbackResponse::ofMode(LoopbackResponse::StallAfterFirstChunk, page, 500)
        << int(QNetworkReply::OperationCanceledError) << "^Operation canceled$" << true;
}

void TestHttpRequest::failedAttempt()
{
    QFETCH(LoopbackResponse, response);
    QFETCH(int, code);
    QFETCH(QString, textPattern);
    QFETCH(bool, timedOut);
    m_server.setRoute(QStringLiteral("/fail"), response);

    GPHttpRequestQ request;
    request.SetTimeoutInterval(kInterval);
    Watch watch(&request);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(request.StartRequest(m_server.url(QStringLiteral("/fail")), REQUEST_FILE_LIST));
    QVERIFY(watch.waitForOutcomes(1));

    QCOMPARE(watch.done.size(), 0);
    QCOMPARE(watch.failures.size(), 1);
    QCOMPARE(int(watch.failures.first().code), code);
    const QString text = watch.failures.first().text;
    QVERIFY2(QRegularExpression(textPattern).match(text).hasMatch(), qPrintable(text));
    QCOMPARE(request.GetFailedCount(), 1);
    QCOMPARE(request.GetRequestType(), int(REQUEST_FILE_LIST));
    // These failures set no abort reason. Only refusing an oversized body does that in these
    // tests.
    QVERIFY(request.GetAbortReason().isEmpty());
    // The server saw one request, so a failed attempt is not retried by the request object.
    QCOMPARE(m_server.count(QStringLiteral("/fail")), 1);
    if (timedOut) // coarse timers may fire a little early, never much
        QVERIFY2(clock.elapsed() >= kInterval * 9 / 10, qPrintable(QString::number(clock.elapsed())));
    // A redirect is reported, not followed.
    QCOMPARE(m_server.count(QStringLiteral("/ok")), 0);

    // The follow-up also checks that the failure count stays 1 and that the abort reason and
    // response data from the failed attempt are replaced.
    followUpSucceeds(request, watch, 1);
}

void TestHttpRequest::slowServerIsNotAborted()
{
    // A chunk every half interval, for several intervals: the time-out measures silence, not duration.
    const int interval = 600;
    const QByteArray body = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    m_server.setRoute(QStringLiteral("/slow"), LoopbackResponse::chunked(body, 10, interval / 2));

    GPHttpRequestQ request;
    request.SetTimeoutInterval(interval);
    Watch watch(&request);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(request.StartRequest(m_server.url(QStringLiteral("/slow")), REQUEST_FILE));
    QVERIFY(watch.waitForOutcomes(1));

    QCOMPARE(watch.failures.size(), 0);
    QCOMPARE(watch.done.size(), 1);
    QCOMPARE(request.GetResponseData(), body);
    QVERIFY(watch.chunks.size() >= 2);
    // The whole transfer must last at least twice the time-out, 1200 ms, without failing. Each
    // chunk therefore has to restart the time-out.
    QVERIFY2(clock.elapsed() >= 2 * interval, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(request.GetFailedCount(), 0);
}

void TestHttpRequest::typeAndCountAfterFailures()
{
    m_server.setRoute(QStringLiteral("/broken"), LoopbackResponse::withStatus(500));
    // The Location is relative. It is still not followed, and the step counts as a failure.
    m_server.setRoute(QStringLiteral("/moved"), LoopbackResponse::redirect(302, "/ok"));

    struct Step
    {
        const char* path;
        int type;
        int failedCount; // after the step
    };
    // Failures of every type go into one count; a success in between neither resets nor raises it.
    const Step steps[] = {
        {"/missing", REQUEST_UPDATE_INFORMATION, 1},
        {"/ok", REQUEST_FILE_LIST, 1},
        {"/broken", REQUEST_FILE_LIST, 2},
        {"/moved", REQUEST_FILE, 3},
        {"/missing", REQUEST_UPDATE_INFORMATION, 4},
    };

    GPHttpRequestQ request;
    request.SetTimeoutInterval(kInterval);
    Watch watch(&request);
    int outcomes = 0;
    for (const Step& step : steps) {
        QVERIFY(request.StartRequest(m_server.url(QString::fromLatin1(step.path)), step.type));
        // Each step must add exactly one outcome, since outcomes rises by one per step.
        QVERIFY(watch.waitForOutcomes(++outcomes));
        QCOMPARE(request.GetRequestType(), step.type);
        QCOMPARE(request.GetFailedCount(), step.failedCount);
        QCOMPARE(int(watch.failures.size()), step.failedCount);
    }

    // The count only goes back to zero here, through ResetFailedCount.
    request.ResetFailedCount();
    QCOMPARE(request.GetFailedCount(), 0);
}

void TestHttpRequest::requestStartedByReceiverIsGuarded_data()
{
    QTest::addColumn<QString>("firstPath");
    QTest::addColumn<bool>("firstFails");

    QTest::newRow("started from requestDone") << "/ok" << false;
    QTest::newRow("started from requestFailed") << "/missing" << true;
}

void TestHttpRequest::requestStartedByReceiverIsGuarded()
{
    // The engine starts the next request inside the emission; the time-out must cover it too.
    QFETCH(QString, firstPath);
    QFETCH(bool, firstFails);
    m_server.setRoute(QStringLiteral("/silent"), LoopbackResponse::ofMode(LoopbackResponse::Silent));

    GPHttpRequestQ request;
    request.SetTimeoutInterval(kInterval);
    Watch watch(&request);
    bool started = false;
    // The flag limits the receiver to one follow-up. Otherwise the silent request's own failure
    // would start another one.
    watch.onOutcome = [&]() {
        if (!started) {
            started = true;
            // A failing QVERIFY here returns only from the lambda, and the checks after the wait
            // then fail.
            QVERIFY(request.StartRequest(m_server.url(QStringLiteral("/silent")), REQUEST_FILE));
        }
    };
    QVERIFY(request.StartRequest(m_server.url(firstPath), REQUEST_FILE_LIST));
    // Two outcomes are waited for: the first request, then the time-out of the silent one that was
    // started inside the emission.
    QVERIFY(watch.waitForOutcomes(2));

    QVERIFY(started);
    QCOMPARE(watch.done.size(), firstFails ? 0 : 1);
    QCOMPARE(watch.failures.size(), firstFails ? 2 : 1);
    // The last failure is a cancellation, so the time-out did cover the request started from the
    // receiver.
    QCOMPARE(watch.failures.last().code, QNetworkReply::OperationCanceledError);
    QCOMPARE(request.GetRequestType(), int(REQUEST_FILE));
    QCOMPARE(request.GetFailedCount(), firstFails ? 2 : 1);
}

void TestHttpRequest::responseSizeBound_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("refused");

    // A bound of 0 lets a 200000-byte body through, so 0 means no bound.
    QTest::newRow("no bound") << 200000 << 0 << qint64(0) << false;
    QTest::newRow("exactly the bound, one piece") << 1000 << 0 << qint64(1000) << false;
    // A body exactly at the bound passes, whether it comes in one piece or in 100-byte chunks, and
    // one byte more is refused.
    QTest::newRow("exactly the bound, in chunks") << 1000 << 100 << qint64(1000) << false;
    QTest::newRow("one byte over, one piece") << 1001 << 0 << qint64(1000) << true;
    QTest::newRow("one byte over, in chunks") << 1001 << 100 << qint64(1000) << true;
    QTest::newRow("far over, in chunks") << 5000 << 100 << qint64(1000) << true;
}

void TestHttpRequest::responseSizeBound()
{
    QFETCH(int, bodySize);
    QFETCH(int, chunkSize);
    QFETCH(qint64, bound);
    QFETCH(bool, refused);
    const QByteArray body = Pattern(bodySize);
    m_server.setRoute(QStringLiteral("/sized"), LoopbackResponse::chunked(body, chunkSize, 20));

    GPHttpRequestQ request;
    request.SetTimeoutInterval(kInterval);
    request.SetMaxResponseSize(bound);
    Watch watch(&request);
    QVERIFY(request.StartRequest(m_server.url(QStringLiteral("/sized")), REQUEST_FILE));
    QVERIFY(watch.waitForOutcomes(1));

    if (!refused) {
        QCOMPARE(watch.failures.size(), 0);
        QCOMPARE(request.GetResponseData(), body);
        QVERIFY(request.GetAbortReason().isEmpty());
        // Accepted bodies end here. Their failure count and abort reason are covered by the other
        // tests.
        return;
    }
    QCOMPARE(watch.done.size(), 0);
    QCOMPARE(watch.failures.size(), 1);
    QCOMPARE(request.GetFailedCount(), 1);
    // Refusing an oversized body is the failure that sets an abort reason.
    QVERIFY(!request.GetAbortReason().isEmpty());
    // Nothing beyond the bound is kept or handed on.
    QVERIFY(request.GetResponseData().size() <= bound);
    QVERIFY(watch.chunks.join().size() <= bound);
    // What was handed out is an unchanged start of the body.
    QVERIFY(body.startsWith(watch.chunks.join()));

    followUpSucceeds(request, watch, 1);
}

void TestHttpRequest::endlessBodyIsRefused()
{
    // A server of its own, so that the only connection is the endless one.
    LoopbackServer server;
    QVERIFY(server.listen());
    server.setRoute(QStringLiteral("/endless"), LoopbackResponse::ofMode(LoopbackResponse::Endless, "endless", 4096, 1));

    // 64 * 1024 = 65536 bytes, after which the request must give up on the body that never ends.
    const qint64 bound = 64 * 1024;
    GPHttpRequestQ request;
    request.SetTimeoutInterval(kInterval);
    request.SetMaxResponseSize(bound);
    Watch watch(&request);
    QVERIFY(request.StartRequest(server.url(QStringLiteral("/endless")), REQUEST_FILE));
    QVERIFY(watch.waitForOutcomes(1));

    QCOMPARE(watch.done.size(), 0);
    QCOMPARE(watch.failures.size(), 1);
    QVERIFY(!request.GetAbortReason().isEmpty());
    QVERIFY(request.GetResponseData().size() <= bound);
    QCOMPARE(request.GetFailedCount(), 1);
    // The client hangs up instead of reading on.
    QVERIFY(QTest::qWaitFor([&]() { return server.openConnections() == 0; }, kWaitMs));
    // One accepted connection means the refusal was not followed by a reconnect or a retry.
    QCOMPARE(server.acceptedConnections(), 1);
}

QTEST_MAIN(TestHttpRequest)
#include "tst_httprequest.moc"
