#include "DialogAnswerer.h"
#include "Fixture.h"
#include "GPHttpRequestQ.h"
#include "GPUpdaterQ.h"
#include "LoopbackServer.h"
#include "Payload.h"
#include "ReleaseFixture.h"
#include "RequestType.h"

#include <QtTest>

// Endless data: a hostile or broken server must not make the launcher hold unbounded amounts of
// memory. Each answer has a bound (update information 1 MiB, file list 64 MiB, a payload what
// the announced size allows); a larger body is a failed attempt and retried. A payload that
// unpacks to more than the announced size is not stored, and the run goes on.
class TestBounds : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oversizedAnswerIsRetried_data();
    void oversizedAnswerIsRetried();
    void bombIsNotStored_data();
    void bombIsNotStored();
    void boundHoldsForChunkedTransfer_data();
    void boundHoldsForChunkedTransfer();

private:
    QString ServerPath(const QString& role) const;
    QByteArray Served(const QString& role) const;
    void StartRun();
    bool RunEnds();

    QTemporaryDir* m_pDir = nullptr;
    QTemporaryDir* m_pServerRoot = nullptr;
    ScopedCurrentDir* m_pCwd = nullptr;
    LoopbackServer* m_pServer = nullptr;
    ReleaseFixture* m_pRelease = nullptr;
    GPUpdaterQ* m_pWindow = nullptr;
    QSignalSpy* m_pFinished = nullptr;
    QMap<QString, QByteArray> m_files;
};

namespace {
const QString kVersion = QStringLiteral("3.0");
const qint64 kInformationBound = qint64(1) << 20;
const qint64 kListBound = qint64(64) << 20;
const int kRunTimeoutMs = 120000;

// A body of exactly `size` bytes that still reads as the original: padding after the document's
// last element, as lines of no fields after the list, after the end of the zlib stream.
QByteArray PadTo(const QByteArray& body, qint64 size, const QString& role)
{
    QByteArray padded = body;
    if (role == QLatin1String("list")) {
        const QByteArray line = QByteArray(1022, '#') + "\r\n";
        while (padded.size() + line.size() <= size)
            padded += line;
    }
    padded += QByteArray(int(size - padded.size()), role == QLatin1String("payload") ? '\0' : '\n');
    return padded;
}

// Peak resident memory of this process since the last reset, in KiB.
qint64 PeakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}
} // namespace

void TestBounds::init()
{
    m_pDir = new QTemporaryDir;
    m_pServerRoot = new QTemporaryDir;
    QVERIFY(m_pDir->isValid() && m_pServerRoot->isValid());
    m_pCwd = new ScopedCurrentDir(m_pDir->path());
    QVERIFY(m_pCwd->ok());
    QVERIFY(Fixture::MakeLobbyStub(m_pDir->path()));
    m_pServer = new LoopbackServer;
    QVERIFY(m_pServer->listen());
    m_pServer->serveDirectory(m_pServerRoot->path());
    m_pRelease = new ReleaseFixture(m_pServerRoot->path(), QStringLiteral("brand"), QStringLiteral("127.0.0.1"),
                                    m_pServer->port());
    QByteArray client;
    for (int i = 0; client.size() < 5000; ++i)
        client += QByteArray::number(i * 7919 % 1000) + ' ';
    m_files = {{QStringLiteral("a.bin"), client.left(5000)}, {QStringLiteral("b.txt"), QByteArray("the last file")}};
    m_pRelease->Publish(kVersion, m_files);
    GPHttpRequestQ::GetInstance()->ResetFailedCount();
}

void TestBounds::cleanup()
{
    delete m_pFinished;
    m_pFinished = nullptr;
    delete m_pWindow;
    m_pWindow = nullptr;
    delete m_pRelease;
    delete m_pServer;
    delete m_pCwd;
    delete m_pServerRoot;
    delete m_pDir;
}

QString TestBounds::ServerPath(const QString& role) const
{
    if (role == QLatin1String("document"))
        return ReleaseFixture::InformationPath();
    if (role == QLatin1String("list"))
        return m_pRelease->ListPath(kVersion);
    return m_pRelease->PayloadPath(kVersion, QStringLiteral("a.bin"));
}

QByteArray TestBounds::Served(const QString& role) const
{
    return Fixture::ReadFile(m_pServerRoot->path() + ServerPath(role));
}

void TestBounds::StartRun()
{
    m_pWindow = new GPUpdaterQ;
    m_pWindow->InitWindow(QRectF(0, 0, 394, 142));
    m_pWindow->SetUpdateServer(QStringLiteral("127.0.0.1"), m_pServer->port());
    m_pWindow->SetRetryWait(20);
    m_pWindow->SetApplicationFolder(m_pDir->path());
    m_pFinished = new QSignalSpy(m_pWindow, &QDialog::finished);
    m_pWindow->show();
    m_pWindow->RequestUpdateInformation();
}

bool TestBounds::RunEnds()
{
    return !m_pFinished->isEmpty() || m_pFinished->wait(kRunTimeoutMs);
}

void TestBounds::oversizedAnswerIsRetried_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<QByteArray>("firstAnswer"); // empty: an answer without end
    QTest::addColumn<bool>("refused");

    const qint64 payloadBound = Payload::MaxPayloadSize(5000);
    const struct
    {
        const char* role;
        qint64 bound;
    } answers[] = {{"document", kInformationBound}, {"list", kListBound}, {"payload", payloadBound}};
    for (const auto& answer : answers) {
        const QString role = QLatin1String(answer.role);
        QTest::addRow("%s without end", answer.role) << role << answer.bound << QByteArray() << true;
        QTest::addRow("%s one byte over", answer.role) << role << answer.bound << QByteArray("+1") << true;
        QTest::addRow("%s exactly at the bound", answer.role) << role << answer.bound << QByteArray("=") << false;
    }
}

void TestBounds::oversizedAnswerIsRetried()
{
    QFETCH(QString, role);
    QFETCH(qint64, bound);
    QFETCH(QByteArray, firstAnswer);
    QFETCH(bool, refused);

    const QString path = ServerPath(role);
    if (firstAnswer.isEmpty()) {
        // Valid-looking content, repeated for ever.
        m_pServer->enqueue(path, LoopbackResponse::ofMode(LoopbackResponse::Endless, Served(role), 64 * 1024));
    } else {
        const QByteArray padded = PadTo(Served(role), bound + (firstAnswer == "+1" ? 1 : 0), role);
        QCOMPARE(padded.size(), bound + (firstAnswer == "+1" ? 1 : 0));
        m_pServer->enqueue(path, LoopbackResponse::ok(padded));
    }

    // What the request object accepted of each attempt, before it ended.
    qint64 accepted = 0;
    qint64 mostAccepted = 0;
    GPHttpRequestQ* pRequest = GPHttpRequestQ::GetInstance();
    QObject watch;
    connect(pRequest, &GPHttpRequestQ::requestReadReady, &watch, [&](const QByteArray& chunk) {
        accepted += chunk.size();
        mostAccepted = qMax(mostAccepted, accepted);
    });
    connect(pRequest, &GPHttpRequestQ::requestFailed, &watch, [&]() { accepted = 0; });
    connect(pRequest, &GPHttpRequestQ::requestDone, &watch, [&]() { accepted = 0; });
    QSignalSpy closed(m_pServer, &LoopbackServer::connectionClosed);

    DialogAnswerer answerer;
    answerer.answerWith(QMessageBox::Ok);
    StartRun();
    QVERIFY(RunEnds());

    QCOMPARE(answerer.seen(), 0); // one failed attempt shows nothing
    QCOMPARE(pRequest->GetFailedCount(), refused ? 1 : 0);
    QCOMPARE(m_pServer->count(path), refused ? 2 : 1);
    QVERIFY2(mostAccepted <= bound, qPrintable(QString::number(mostAccepted)));
    if (firstAnswer.isEmpty())
        QVERIFY(!closed.isEmpty() || closed.wait(10000)); // the client hung up on the endless answer

    // The retry, or the accepted answer, carried the run to its end.
    QCOMPARE(m_pWindow->result(), int(QDialog::Accepted));
    QCOMPARE(Fixture::ReadFile(QStringLiteral("a.bin")), m_files.value(QStringLiteral("a.bin")));
    QCOMPARE(Fixture::ReadFile(QStringLiteral("b.txt")), m_files.value(QStringLiteral("b.txt")));
    QCOMPARE(Fixture::ReadFile(QStringLiteral("liveupdate.ini")), QByteArray("1;0;file;a.bin;3.0\r\n1;0;file;b.txt;3.0\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pDir->path()).isEmpty(); }, 20000));
}

void TestBounds::bombIsNotStored_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("announced");

    // Within what the transport lets through for the announced size, so only the unpacking
    // can tell.
    const QByteArray megabyte = Payload::Pack(QByteArray(1000 * 1000, '\0'), 9);
    QVERIFY(megabyte.size() <= Payload::MaxPayloadSize(1000));
    QTest::newRow("1000 bytes announced, a megabyte inside") << megabyte << qint64(1000);
    const QByteArray huge = Payload::Pack(QByteArray(100 << 20, '\0'), 9);
    QTest::newRow("100 MiB inside a payload of its own announced size") << huge << qint64(huge.size());
}

void TestBounds::bombIsNotStored()
{
    QFETCH(QByteArray, payload);
    QFETCH(qint64, announced);

    m_files.insert(QStringLiteral("a.bin"), QByteArray(int(announced), 'x'));
    m_pRelease->Publish(kVersion, m_files);
    m_pRelease->ReplacePayload(kVersion, QStringLiteral("a.bin"), payload);

    DialogAnswerer answerer;
    answerer.answerWith(QMessageBox::Ok);
    ResetPeakMemory();
    const qint64 peakBefore = PeakMemoryKiB();
    StartRun();
    QVERIFY(RunEnds());
    const qint64 peakAfter = PeakMemoryKiB();

    // Not a failed attempt: fetched once, not stored, not recorded; the next file is installed.
    QCOMPARE(m_pServer->count(ServerPath(QStringLiteral("payload"))), 1);
    QCOMPARE(GPHttpRequestQ::GetInstance()->GetFailedCount(), 0);
    QCOMPARE(answerer.seen(), 0);
    QVERIFY(!QFileInfo::exists(QStringLiteral("a.bin")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("download")));
    QCOMPARE(Fixture::ReadFile(QStringLiteral("b.txt")), m_files.value(QStringLiteral("b.txt")));
    QCOMPARE(Fixture::ReadFile(QStringLiteral("liveupdate.ini")), QByteArray("1;0;file;b.txt;3.0\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pDir->path()).isEmpty(); }, 20000));
    // Unpacking stopped near the announced size instead of holding the whole output.
    if (peakBefore > 0 && peakAfter > 0)
        QVERIFY2(peakAfter - peakBefore < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(peakAfter - peakBefore)));
}

void TestBounds::boundHoldsForChunkedTransfer_data()
{
    // Bodies without a length up front: the request object counts what arrives.
    QTest::addColumn<int>("bodySize"); // -1: without end
    QTest::addColumn<bool>("refused");

    QTest::newRow("exactly the bound") << 64 * 1024 << false;
    QTest::newRow("one byte over") << 64 * 1024 + 1 << true;
    QTest::newRow("without end") << -1 << true;
}

void TestBounds::boundHoldsForChunkedTransfer()
{
    QFETCH(int, bodySize);
    QFETCH(bool, refused);
    const qint64 bound = 64 * 1024;

    LoopbackResponse answer = bodySize < 0 ? LoopbackResponse::ofMode(LoopbackResponse::Endless, "endless ", 4096)
                                           : LoopbackResponse::chunked(QByteArray(bodySize, 'c'), 4096, 1);
    answer.chunkedEncoding = true;
    m_pServer->setRoute(QStringLiteral("/body"), answer);

    GPHttpRequestQ request;
    request.SetMaxResponseSize(bound);
    QSignalSpy done(&request, &GPHttpRequestQ::requestDone);
    QSignalSpy failed(&request, &GPHttpRequestQ::requestFailed);
    QVERIFY(request.StartRequest(m_pServer->url(QStringLiteral("/body")), REQUEST_FILE));
    QVERIFY(QTest::qWaitFor([&] { return done.size() + failed.size() > 0; }, 30000));

    QCOMPARE(failed.size(), refused ? 1 : 0);
    QCOMPARE(request.GetAbortReason().isEmpty(), !refused);
    QVERIFY(request.GetResponseData().size() <= bound);
    if (!refused)
        QCOMPARE(request.GetResponseData(), QByteArray(bodySize, 'c'));

    // The bound is the caller's to change: the same object takes a larger body once allowed.
    m_pServer->setRoute(QStringLiteral("/body"), LoopbackResponse::ok(QByteArray(3 * bound, 'd')));
    request.SetMaxResponseSize(4 * bound);
    QVERIFY(request.StartRequest(m_pServer->url(QStringLiteral("/body")), REQUEST_FILE));
    QVERIFY(QTest::qWaitFor([&] { return done.size() + failed.size() > 1; }, 30000));
    QCOMPARE(failed.size(), refused ? 1 : 0);
    QCOMPARE(request.GetResponseData().size(), 3 * bound);
    QVERIFY(request.GetAbortReason().isEmpty());
}

QTEST_MAIN(TestBounds)
#include "tst_bounds.moc"
