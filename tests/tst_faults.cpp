#include "BuildConfig.h"
#include "Fixture.h"
#include "LoopbackServer.h"
#include "Payload.h"
#include "ReleaseFixture.h"
#include "XSession.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The real program against a misbehaving update server on port 8021, shown on a private X
// display, its message boxes answered with the keyboard: what a person sees, and what is left
// on disk. These runs wait through real time-outs and retry pauses, so they take minutes.
class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void serverDownTheWholeTime();
    void failedAttemptIsRetried_data();
    void failedAttemptIsRetried();
    void corruptPayloadIsFetchedNextStart_data();
    void corruptPayloadIsFetchedNextStart();
    void slowSteadyServerIsNeverAborted();

private:
    struct Box
    {
        qint64 shown = -1;    // first seen on screen (ms on m_clock)
        qint64 answered = -1; // Return pressed
    };

    QString AppPath(const QString& name = QString()) const { return QDir(m_app).filePath(name); }
    bool Serve();
    int RunLauncher(const QList<int>& holdBoxMs = {});
    bool LobbyStarted(int withinMs = 10000);
    QList<qint64> RequestTimes(const QString& path) const;
    QStringList ExpectedRequests(const QString& repeated = QString(), int extraAttempts = 0) const;
    QStringList PayloadRequests() const;
    QMap<QString, QByteArray> AppTree() const;
    QMap<QString, QByteArray> ExpectedTree(const QMap<QString, QByteArray>& files) const;
    static QMap<QString, QByteArray> ReleaseFiles();

    XSession* m_pX = nullptr;
    QTemporaryDir* m_pWorld = nullptr; // holds the application folder and nothing else
    QTemporaryDir* m_pServerRoot = nullptr;
    QString m_app;
    LoopbackServer* m_pServer = nullptr;
    ReleaseFixture* m_pRelease = nullptr;
    QProcess* m_pLauncher = nullptr;

    QElapsedTimer m_clock;                        // one time base for everything a case measures
    QList<QPair<qint64, QString>> m_requests;     // when each request reached the server
    QList<Box> m_boxes;                           // every "Error" box of the last run
};

namespace {
const QString kBrandPath = QStringLiteral("kavren/client");
const QString kVersion = QStringLiteral("2.3");
const QString kLobbyArgument = QStringLiteral("launcher='launcher';updateinfo='normal'");
const QString kTarget = QStringLiteral("data/table.bin"); // the file the server misbehaves on
const QString kErrorTitle = QStringLiteral("^Error$");
const int kRetryWaitMs = 5000;
const int kTimeoutMs = 20000;
// Two processes and a polled event loop stand between the moments measured: a little slack
// below the exact figures.
const int kSlackMs = 200;
// The longest run here (twelve attempts, eleven pauses, a box read for a while) takes about 65 s.
const int kRunLimitMs = 150000;
} // namespace

void TestFaults::initTestCase()
{
    // The served releases are unsigned and the document is fetched from "localhost".
    if (QLatin1String(KAVREN_UPDATE_HOST) != QLatin1String("localhost") || !QByteArray(KAVREN_RELEASE_PUBKEY).isEmpty())
        QSKIP("needs the default build: update host localhost, no release key built in");
    const QStringList missing = XSession::missingTools();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs %1 (scripts/deps.sh installs them)").arg(missing.join(", "))));
    m_pX = new XSession(this);
    QVERIFY2(m_pX->start(), qPrintable(m_pX->errorString()));
}

void TestFaults::cleanupTestCase()
{
    delete m_pX;
    m_pX = nullptr;
}

void TestFaults::init()
{
    m_pWorld = new QTemporaryDir;
    m_pServerRoot = new QTemporaryDir;
    QVERIFY(m_pWorld->isValid() && m_pServerRoot->isValid());
    m_app = QDir(m_pWorld->path()).filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(m_app));
    QVERIFY(QFile::copy(QStringLiteral(KAVREN_PROGRAM), AppPath(QStringLiteral("KavrenPoker"))));
    QVERIFY(Fixture::MakeLobbyStub(m_app));
    m_pRelease = new ReleaseFixture(m_pServerRoot->path(), kBrandPath, QStringLiteral("localhost"), 8021);
    m_pRelease->Publish(kVersion, ReleaseFiles());
    m_requests.clear();
    m_boxes.clear();
    m_clock.start();
}

void TestFaults::cleanup()
{
    // A failed case may leave the launcher waiting in a box: it must not outlive the case.
    if (m_pLauncher && m_pLauncher->state() != QProcess::NotRunning) {
        m_pLauncher->kill();
        m_pLauncher->waitForFinished(10000);
    }
    delete m_pLauncher;
    m_pLauncher = nullptr;
    delete m_pRelease;
    m_pRelease = nullptr;
    delete m_pServer;
    m_pServer = nullptr;
    delete m_pServerRoot;
    delete m_pWorld;
}

QMap<QString, QByteArray> TestFaults::ReleaseFiles()
{
    // The target is large enough to arrive in several pieces and does not compress, so its
    // payload is as large as the file.
    QByteArray table;
    for (int i = 0; table.size() < 96 * 1024; ++i)
        table += QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256);
    return {{kTarget, table},
            {QStringLiteral("gfx/deck.png"), QByteArray("\x89PNG deck of cards").repeated(40)},
            {QStringLiteral("readme.txt"), QByteArray("house rules\n")}};
}

bool TestFaults::Serve()
{
    m_pServer = new LoopbackServer;
    if (!m_pServer->listen(8021))
        return false;
    m_pServer->serveDirectory(m_pServerRoot->path());
    connect(m_pServer, &LoopbackServer::requestReceived, this,
            [this](const QString& path) { m_requests.append({m_clock.elapsed(), path}); });
    return true;
}

// Exit code of the launcher; -1 not started, -2 still running at the limit (killed), -3 crashed.
int TestFaults::RunLauncher(const QList<int>& holdBoxMs)
{
    delete m_pLauncher;
    m_pLauncher = new QProcess;
    m_pLauncher->setProgram(AppPath(QStringLiteral("KavrenPoker")));
    m_pLauncher->setWorkingDirectory(QDir::rootPath()); // started from anywhere: it moves to its own folder
    m_pLauncher->setProcessEnvironment(m_pX->environment());
    m_pLauncher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSignalSpy finished(m_pLauncher, &QProcess::finished);
    m_boxes.clear();
    m_pLauncher->start();
    if (!m_pLauncher->waitForStarted(10000))
        return -1;

    // Like a person at the screen: notice each box, read it for a while (holdBoxMs, per box in
    // order of appearance), press Return. Waiting runs the event loop, so the server keeps serving.
    QHash<QString, int> boxOfWindow;
    QElapsedTimer run;
    run.start();
    while (finished.isEmpty()) {
        if (run.elapsed() > kRunLimitMs) {
            qWarning("launcher still running after %d s; boxes on screen: %s", kRunLimitMs / 1000,
                     qPrintable(m_pX->visibleWindows(kErrorTitle).join(' ')));
            m_pLauncher->kill();
            m_pLauncher->waitForFinished(10000);
            return -2;
        }
        finished.wait(200);
        if (!finished.isEmpty())
            break;
        for (const QString& window : m_pX->visibleWindows(kErrorTitle)) {
            if (!boxOfWindow.contains(window)) {
                boxOfWindow.insert(window, int(m_boxes.size()));
                m_boxes.append({m_clock.elapsed(), -1});
            }
            Box& box = m_boxes[boxOfWindow.value(window)];
            if (box.answered < 0 && m_clock.elapsed() >= box.shown + holdBoxMs.value(boxOfWindow.value(window))) {
                if (!m_pX->pressKey(window, QStringLiteral("Return")))
                    qWarning("could not press Return in box %s", qPrintable(window));
                box.answered = m_clock.elapsed();
            }
        }
    }
    return m_pLauncher->exitStatus() == QProcess::NormalExit ? m_pLauncher->exitCode() : -3;
}

bool TestFaults::LobbyStarted(int withinMs)
{
    // The client is started detached and records itself a moment later.
    return QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_app).isEmpty(); }, withinMs);
}

QList<qint64> TestFaults::RequestTimes(const QString& path) const
{
    QList<qint64> times;
    for (const auto& request : m_requests) {
        if (request.second == path)
            times << request.first;
    }
    return times;
}

QStringList TestFaults::ExpectedRequests(const QString& repeated, int extraAttempts) const
{
    // A clean run: the document, the list, the payloads in the list's order.
    QStringList expected{ReleaseFixture::InformationPath(), m_pRelease->ListPath(kVersion)};
    const auto files = ReleaseFiles();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        expected << m_pRelease->PayloadPath(kVersion, it.key());
    const int at = expected.indexOf(repeated);
    for (int i = 0; at >= 0 && i < extraAttempts; ++i)
        expected.insert(at, repeated);
    return expected;
}

QStringList TestFaults::PayloadRequests() const
{
    QStringList payloads;
    for (const QString& path : m_pServer->requests()) {
        if (path.endsWith(QLatin1String(".gzi")))
            payloads << path;
    }
    return payloads;
}

QMap<QString, QByteArray> TestFaults::AppTree() const
{
    // The ledger's order follows planning (reused files first), not the list: compare its lines.
    QMap<QString, QByteArray> tree = Fixture::Tree(m_app);
    const QString ledger = QStringLiteral("liveupdate.ini");
    if (tree.contains(ledger)) {
        QList<QByteArray> lines = tree.value(ledger).split('\n');
        std::sort(lines.begin(), lines.end());
        tree.insert(ledger, lines.join('\n'));
    }
    return tree;
}

QMap<QString, QByteArray> TestFaults::ExpectedTree(const QMap<QString, QByteArray>& files) const
{
    QMap<QString, QByteArray> expected = files;
    expected.insert(QStringLiteral("KavrenPoker"), Fixture::ReadFile(QStringLiteral(KAVREN_PROGRAM)));
    expected.insert(QStringLiteral("Lobby"), Fixture::ReadFile(AppPath(QStringLiteral("Lobby"))));
    expected.insert(QStringLiteral("lobby-ran.txt"),
                    QStringLiteral("1\n%1\n%2\n").arg(kLobbyArgument, QDir(m_app).canonicalPath()).toUtf8());
    expected.insert(QStringLiteral("currentVer.ini"), kVersion.toLatin1());
    QList<QByteArray> ledger;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        ledger << "1;0;file;" + it.key().toLatin1() + ";" + kVersion.toLatin1() + "\r";
    ledger << QByteArray();
    std::sort(ledger.begin(), ledger.end());
    expected.insert(QStringLiteral("liveupdate.ini"), ledger.join('\n'));
    return expected;
}

void TestFaults::serverDownTheWholeTime()
{
    // Down: every connection is dropped as soon as it is accepted, so attempts can be counted
    // and timed. One attempt may open more than one connection (both address families, the
    // network stack's own reconnect), all within moments; attempts are seconds apart.
    QObject scope;
    QList<qint64> connections;
    for (const QHostAddress& address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        auto* pListener = new QTcpServer(&scope);
        if (!pListener->listen(address, 8021)) {
            QVERIFY2(address != QHostAddress(QHostAddress::LocalHost), "port 8021 is taken");
            continue; // no IPv6 on this host
        }
        connect(pListener, &QTcpServer::newConnection, &scope, [&connections, pListener, this]() {
            while (QTcpSocket* pSocket = pListener->nextPendingConnection()) {
                connections << m_clock.elapsed();
                pSocket->abort();
                pSocket->deleteLater();
            }
        });
    }
    const auto before = Fixture::Tree(m_pWorld->path());

    // The first box is read for a while: nothing may be fetched while it is open.
    const int readFirstBoxMs = kRetryWaitMs + 1500;
    QCOMPARE(RunLauncher({readFirstBoxMs}), 0);

    QList<qint64> attempts;
    for (int i = 0; i < connections.size(); ++i) {
        if (i == 0 || connections.at(i) - connections.at(i - 1) > 1500)
            attempts << connections.at(i);
    }
    QCOMPARE(attempts.size(), 12);
    QCOMPARE(m_boxes.size(), 2);
    auto attemptsBefore = [&](qint64 at) {
        return int(std::count_if(attempts.cbegin(), attempts.cend(), [at](qint64 a) { return a < at; }));
    };
    QCOMPARE(attemptsBefore(m_boxes.at(0).shown), 3);  // the notice after the third failure
    QCOMPARE(attemptsBefore(m_boxes.at(1).shown), 12); // the apology after the twelfth
    QVERIFY(m_boxes.at(0).answered >= m_boxes.at(0).shown + readFirstBoxMs);
    for (int i = 1; i < attempts.size(); ++i) {
        // After the notice the pause starts only once it has been answered.
        const qint64 from = i == 3 ? m_boxes.at(0).answered : attempts.at(i - 1);
        const qint64 gap = attempts.at(i) - from;
        QVERIFY2(gap >= kRetryWaitMs - kSlackMs && gap < 3 * kRetryWaitMs,
                 qPrintable(QStringLiteral("attempt %1 came %2 ms after %3").arg(i + 1).arg(gap).arg(
                     i == 3 ? QStringLiteral("the notice was answered") : QStringLiteral("the one before"))));
    }

    QVERIFY2(!LobbyStarted(1000), "the client was started");
    QCOMPARE(Fixture::Tree(m_pWorld->path()), before);
}

void TestFaults::failedAttemptIsRetried_data()
{
    QTest::addColumn<QString>("file");                      // empty: the update information document
    QTest::addColumn<QList<LoopbackResponse>>("failures"); // answered first, once each
    QTest::addColumn<bool>("timesOut");                     // ended by the launcher's inactivity rule

    const QByteArray payload = Payload::Pack(ReleaseFiles().value(kTarget));
    QTest::newRow("500 twice on the document")
        << QString() << QList<LoopbackResponse>{LoopbackResponse::withStatus(500, "busy"), LoopbackResponse::withStatus(500, "busy")}
        << false;
    QTest::newRow("redirect on the document")
        << QString()
        << QList<LoopbackResponse>{LoopbackResponse::redirect(302, "http://localhost:8021/moved/updateinformations.xml")}
        << false;
    QTest::newRow("nothing sent for the document")
        << QString() << QList<LoopbackResponse>{LoopbackResponse::ofMode(LoopbackResponse::Silent)} << true;
    QTest::newRow("stall in the middle of a file")
        << kTarget
        << QList<LoopbackResponse>{LoopbackResponse::ofMode(LoopbackResponse::StallAfterFirstChunk, payload,
                                                            int(payload.size() / 4))}
        << true;
    QTest::newRow("file cut short, connection closed")
        << kTarget
        << QList<LoopbackResponse>{LoopbackResponse::ofMode(LoopbackResponse::CloseEarly, payload,
                                                            int(payload.size() / 2))}
        << false;
}

void TestFaults::failedAttemptIsRetried()
{
    QFETCH(QString, file);
    QFETCH(QList<LoopbackResponse>, failures);
    QFETCH(bool, timesOut);
    QVERIFY2(Serve(), "port 8021 is taken");
    const QString path = file.isEmpty() ? ReleaseFixture::InformationPath() : m_pRelease->PayloadPath(kVersion, file);
    for (const LoopbackResponse& failure : std::as_const(failures))
        m_pServer->enqueue(path, failure);

    QCOMPARE(RunLauncher(), 0);
    QCOMPARE(m_boxes.size(), 0); // fewer than three failures: the user is not bothered

    // The same request again, and nothing else: no redirect followed, no other file skipped to.
    QCOMPARE(m_pServer->requests(), ExpectedRequests(path, int(failures.size())));
    // Each new attempt a pause after the failure; a silent one is first given up a time-out
    // after its last data (the launcher's coarse timer may fire up to 5 % early).
    const QList<qint64> attempts = RequestTimes(path);
    const qint64 least = kRetryWaitMs - kSlackMs + (timesOut ? kTimeoutMs * 95 / 100 : 0);
    const qint64 most = kRetryWaitMs + (timesOut ? kTimeoutMs : 0) + 10000;
    for (int i = 1; i < attempts.size(); ++i) {
        const qint64 gap = attempts.at(i) - attempts.at(i - 1);
        QVERIFY2(gap >= least && gap < most, qPrintable(QStringLiteral("attempt %1 came after %2 ms").arg(i + 1).arg(gap)));
    }

    QVERIFY(LobbyStarted());
    QCOMPARE(AppTree(), ExpectedTree(ReleaseFiles())); // every file whole
}

void TestFaults::corruptPayloadIsFetchedNextStart_data()
{
    QTest::addColumn<QByteArray>("payload");

    const QByteArray good = ReleaseFiles().value(kTarget);
    QByteArray other = good;
    other[1000] = char(other.at(1000) ^ 0x20);
    QTest::newRow("not a payload") << QByteArray("<html>Service temporarily unavailable</html>");
    QTest::newRow("stream cut short") << Payload::Pack(good).left(int(good.size() / 2));
    QTest::newRow("unpacks, wrong digest") << Payload::Pack(other);
}

void TestFaults::corruptPayloadIsFetchedNextStart()
{
    QFETCH(QByteArray, payload);
    QVERIFY2(Serve(), "port 8021 is taken");
    m_pRelease->ReplacePayload(kVersion, kTarget, payload);

    // The run goes on without the file: not installed, not in the ledger, client started.
    QCOMPARE(RunLauncher(), 0);
    QCOMPARE(m_boxes.size(), 0);
    QCOMPARE(m_pServer->requests(), ExpectedRequests());
    QVERIFY(LobbyStarted());
    auto withoutTarget = ReleaseFiles();
    withoutTarget.remove(kTarget);
    QCOMPARE(AppTree(), ExpectedTree(withoutTarget));

    // The server has it right now: the next start fetches that file and only that one.
    m_pRelease->Publish(kVersion, ReleaseFiles());
    m_pServer->clearLog();
    QVERIFY(QFile::remove(AppPath(QStringLiteral("lobby-ran.txt"))));
    QCOMPARE(RunLauncher(), 0);
    QCOMPARE(m_boxes.size(), 0);
    QCOMPARE(PayloadRequests(), QStringList{m_pRelease->PayloadPath(kVersion, kTarget)});
    QVERIFY(LobbyStarted());
    QCOMPARE(AppTree(), ExpectedTree(ReleaseFiles()));
}

void TestFaults::slowSteadyServerIsNeverAborted()
{
    QVERIFY2(Serve(), "port 8021 is taken");
    const QString path = m_pRelease->PayloadPath(kVersion, kTarget);
    const QByteArray payload = Fixture::ReadFile(m_pServerRoot->path() + path);
    // Five pieces 8 s apart: 32 s in all, longer than the time-out, but never that long silent.
    const int pieces = 5;
    const int pauseMs = 8000;
    m_pServer->setRoute(path, LoopbackResponse::chunked(payload, int(payload.size() + pieces - 1) / pieces, pauseMs));

    QCOMPARE(RunLauncher(), 0);
    QCOMPARE(m_boxes.size(), 0);
    QCOMPARE(m_pServer->requests(), ExpectedRequests()); // fetched once
    // It really took longer than the time-out: the next request waited for the whole file.
    const QStringList order = ExpectedRequests();
    const QString next = order.value(order.indexOf(path) + 1);
    const qint64 took = RequestTimes(next).value(0) - RequestTimes(path).value(0);
    QVERIFY2(took >= (pieces - 1) * pauseMs - kSlackMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));

    QVERIFY(LobbyStarted());
    QCOMPARE(AppTree(), ExpectedTree(ReleaseFiles()));
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
