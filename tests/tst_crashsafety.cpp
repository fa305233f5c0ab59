#include "Fixture.h"
#include "LoopbackServer.h"
#include "ReleaseFixture.h"

#include <QtTest>

#include <climits>
#include <memory>

#include <sys/stat.h>

// The real program killed with SIGKILL at points spread over planning, fetching and the finish
// of an update run, then started again until a run completes: the application folder must end
// byte for byte as after an uninterrupted run, and its ledger must describe what is installed.
//
// The run updates an installation of release 1.0 to 2.0, which changes some files (a big one
// among them), adds some in new folders and keeps three big files that every planning digests.
class TestCrashSafety : public QObject
{
    Q_OBJECT
public:
    // How the moment of the kill is chosen.
    enum Trigger {
        AtRequest,    // when the request of `role` reaches the server
        AfterRequest, // `amount` of the reference run's time from that request to the next one (or to the exit)
        MidBody,      // `amount` ms into the body of `role`, which the server sends in slow chunks
        LedgerLines,  // once a new ledger written by this run holds `amount` lines
        Replaced,     // once the file `role` of the application folder is another file than at the start
        Vanished,     // once the folder `role`, after it has existed, is gone
        Appeared,     // once the file `role` of the application folder exists
    };
    Q_ENUM(Trigger)

private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedRunEndsLikeUninterruptedOne_data();
    void killedRunEndsLikeUninterruptedOne();

private:
    struct Run
    {
        int exitCode = -1;
        bool killed = false;
        bool finished = false;
    };

    Run RunLauncher(const QString& app, const std::function<void(QProcess*, QObject*)>& arm = {});
    bool ArmKill(QProcess* pProcess, QObject* pContext, const QString& app, Trigger trigger, const QString& role,
                 double amount, bool* pKilled);
    QString ServerPath(const QString& role) const;
    bool PrepareApp(const QString& app) const;
    QString LedgerMismatches(const QString& app) const;
    QString DescribeKilledState(const QString& app) const;

    QTemporaryDir m_world;
    QString m_base;      // the application folder with 1.0 installed
    QString m_reference; // the base after an uninterrupted update to 2.0
    QMap<QString, QByteArray> m_referenceTree;
    QString m_serverRoot;
    LoopbackServer* m_pServer = nullptr;
    ReleaseFixture* m_pRelease = nullptr;
    QMap<QString, QByteArray> m_filesV2;
    QMap<QString, QString> m_stampsV2;
    QStringList m_referenceRequests; // what the uninterrupted update asked for, in order
    QStringList m_payloadOrder; // server paths of the payloads of the update, in the order fetched

    // The reference run's timing: when each request arrived, when the program ended.
    QHash<QString, qint64> m_requestTime;
    qint64 m_exitTime = 0;
    int m_nCase = 0;
};

namespace {
const QString kBrandPath = QStringLiteral("kavren/client");
const QString kV1 = QStringLiteral("1.0");
const QString kV2 = QStringLiteral("2.0");
const QString kLobbyArgument = QStringLiteral("launcher='launcher';updateinfo='normal'");
const QString kBigChanging = QStringLiteral("big/changing.pak");
// A debug build digests the whole installation on every start: give each run minutes.
const int kRunTimeoutMs = 600000;

// Bytes that compress to about half, so payloads stay moderate while digests still take time.
QByteArray Noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    char* data = bytes.data();
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char('a' + (x & 15));
    }
    return bytes;
}

QByteArray FileIdentity(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(info.st_ino)) + ':' + QByteArray::number(qlonglong(info.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(info.st_ctim.tv_nsec));
}

QByteArray SortedLines(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    std::sort(lines.begin(), lines.end());
    return lines.join('\n');
}

int LineCount(const QString& path)
{
    return int(Fixture::ReadFile(path).count('\n'));
}

bool CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    if (!QDir().mkpath(to))
        return false;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}

// A ledger's order depends on what was current when it was written: compare its lines sorted.
QMap<QString, QByteArray> Comparable(QMap<QString, QByteArray> tree)
{
    tree.remove(QStringLiteral("lobby-ran.txt")); // names the folder; checked on its own
    for (const QString& ledger : {QStringLiteral("liveupdate.ini"), QStringLiteral("liveupdate.ini.temp")}) {
        if (tree.contains(ledger))
            tree.insert(ledger, SortedLines(tree.value(ledger)));
    }
    return tree;
}

QString Differences(const QMap<QString, QByteArray>& expected, const QMap<QString, QByteArray>& actual)
{
    QStringList lines;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        if (!actual.contains(it.key()))
            lines << QStringLiteral("missing: %1").arg(it.key());
        else if (actual.value(it.key()) != it.value())
            lines << QStringLiteral("differs: %1 (%2 bytes, expected %3)%4")
                         .arg(it.key())
                         .arg(actual.value(it.key()).size())
                         .arg(it.value().size())
                         .arg(it.value().size() < 4096
                                  ? QStringLiteral("\n  got: %1\n  expected: %2")
                                        .arg(QString::fromLatin1(actual.value(it.key()).toPercentEncoding(" ;/.\n")),
                                             QString::fromLatin1(it.value().toPercentEncoding(" ;/.\n")))
                                  : QString());
    }
    for (auto it = actual.constBegin(); it != actual.constEnd(); ++it) {
        if (!expected.contains(it.key()))
            lines << QStringLiteral("extra: %1 (%2 bytes)").arg(it.key()).arg(it.value().size());
    }
    return lines.join(QLatin1Char('\n'));
}
} // namespace

void TestCrashSafety::initTestCase()
{
    QVERIFY(m_world.isValid());
    m_serverRoot = m_world.filePath(QStringLiteral("server"));
    m_base = m_world.filePath(QStringLiteral("base"));
    m_reference = m_world.filePath(QStringLiteral("reference"));
    m_pServer = new LoopbackServer(this);
    QVERIFY2(m_pServer->listen(8021), "port 8021 is taken");
    m_pServer->serveDirectory(m_serverRoot);
    m_pRelease = new ReleaseFixture(m_serverRoot, kBrandPath, QStringLiteral("localhost"), 8021);

    QMap<QString, QByteArray> filesV1;
    filesV1.insert(QStringLiteral("KavrenPoker.exe"), QByteArray("launcher build 1\n").repeated(400));
    filesV1.insert(QStringLiteral("empty.dat"), QByteArray());
    filesV1.insert(QStringLiteral("big/current1.pak"), Noise(20 << 20, 1));
    filesV1.insert(QStringLiteral("big/current2.pak"), Noise(24 << 20, 2));
    filesV1.insert(QStringLiteral("big/current3.pak"), Noise(32 << 20, 3));
    filesV1.insert(kBigChanging, Noise(24 << 20, 4));
    for (int i = 0; i < 16; ++i) {
        const QString folder = i % 3 == 0 ? QStringLiteral("gfx/cards/") : i % 3 == 1 ? QStringLiteral("sounds/") : QString();
        filesV1.insert(QStringLiteral("%1file%2.bin").arg(folder).arg(i), Noise(1000 + i * 3000, 100 + i));
    }
    m_pRelease->Publish(kV1, filesV1);

    // 2.0 changes the launcher, the big file and every third small file; adds files, two of them
    // in folders that do not exist yet; keeps the rest at revision 1.0.
    m_filesV2 = filesV1;
    for (const QString& path : filesV1.keys())
        m_stampsV2.insert(path, kV1);
    const auto change = [this](const QString& path, const QByteArray& content) {
        m_filesV2.insert(path, content);
        m_stampsV2.insert(path, kV2);
    };
    change(QStringLiteral("KavrenPoker.exe"), QByteArray("launcher build 2\n").repeated(500));
    change(kBigChanging, Noise(24 << 20, 5));
    int n = 0;
    for (const QString& path : filesV1.keys()) {
        if (path.endsWith(QLatin1String(".bin")) && n++ % 3 == 0)
            change(path, Noise(2000 + n * 777, 500 + n));
    }
    change(QStringLiteral("added/deep/new1.bin"), Noise(50000, 901));
    change(QStringLiteral("added/new2.bin"), Noise(700, 902));
    change(QStringLiteral("sounds/new3.bin"), Noise(12345, 903));
    change(QStringLiteral("zz_last.txt"), QByteArray("the last file of 2.0\n"));

    // 1.0, installed by the program itself.
    QVERIFY(PrepareApp(m_base));
    const Run install = RunLauncher(m_base);
    QVERIFY(install.finished && install.exitCode == 0);
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_base).isEmpty(); }, 20000));
    QVERIFY(QFile::remove(QDir(m_base).filePath(QStringLiteral("lobby-ran.txt"))));
    QCOMPARE(Fixture::ReadFile(QDir(m_base).filePath(QStringLiteral("big/current3.pak"))),
             filesV1.value(QStringLiteral("big/current3.pak")));

    // The uninterrupted update, timed: the kill points are placed relative to it.
    m_pRelease->Publish(kV2, m_filesV2, m_stampsV2);
    QVERIFY(CopyTree(m_base, m_reference));
    m_pServer->clearLog();
    QElapsedTimer clock;
    QObject timing;
    connect(m_pServer, &LoopbackServer::requestReceived, &timing, [&](const QString& path) {
        if (!m_requestTime.contains(path))
            m_requestTime.insert(path, clock.elapsed());
    });
    clock.start();
    const Run update = RunLauncher(m_reference);
    m_exitTime = clock.elapsed();
    QVERIFY(update.finished && update.exitCode == 0);
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_reference).isEmpty(); }, 20000));
    m_referenceRequests = m_pServer->requests();
    for (const QString& path : m_referenceRequests) {
        if (path.endsWith(QLatin1String(".gzi")))
            m_payloadOrder << path;
    }
    QStringList expectedPayloads;
    for (auto it = m_stampsV2.constBegin(); it != m_stampsV2.constEnd(); ++it) {
        // The launcher's own file is never current: it is installed under another name.
        if (it.value() == kV2 || it.key() == QLatin1String("KavrenPoker.exe"))
            expectedPayloads << m_pRelease->PayloadPath(kV2, it.key());
    }
    QCOMPARE(m_payloadOrder, expectedPayloads);
    QCOMPARE(LedgerMismatches(m_reference), QString());
    m_referenceTree = Comparable(Fixture::Tree(m_reference, Fixture::TreeEntries::All));
    QCOMPARE(m_referenceTree.value(QStringLiteral("big/changing.pak")), m_filesV2.value(kBigChanging));
    QVERIFY(m_referenceTree.contains(QStringLiteral("KavrenPoker.exe.temp")));
    QVERIFY(!m_referenceTree.contains(QStringLiteral("download/")));
    qInfo("reference run: planning %lld ms, fetching %lld ms, finish %lld ms",
          m_requestTime.value(m_payloadOrder.first()) - m_requestTime.value(ServerPath(QStringLiteral("list"))),
          m_requestTime.value(m_payloadOrder.last()) - m_requestTime.value(m_payloadOrder.first()),
          m_exitTime - m_requestTime.value(m_payloadOrder.last()));
}

void TestCrashSafety::cleanupTestCase()
{
    delete m_pRelease;
    m_pRelease = nullptr;
}

bool TestCrashSafety::PrepareApp(const QString& app) const
{
    return QDir().mkpath(app) && QFile::copy(QStringLiteral(KAVREN_PROGRAM), QDir(app).filePath(QStringLiteral("KavrenPoker")))
        && Fixture::MakeLobbyStub(app);
}

QString TestCrashSafety::ServerPath(const QString& role) const
{
    if (role == QLatin1String("document"))
        return ReleaseFixture::InformationPath();
    if (role == QLatin1String("list"))
        return m_pRelease->ListPath(kV2);
    if (role == QLatin1String("payload:last"))
        return m_payloadOrder.value(m_payloadOrder.size() - 1);
    if (role == QLatin1String("payload:big"))
        return m_pRelease->PayloadPath(kV2, kBigChanging);
    if (role == QLatin1String("payload:afterbig"))
        return m_payloadOrder.value(int(m_payloadOrder.indexOf(m_pRelease->PayloadPath(kV2, kBigChanging))) + 1);
    if (role.startsWith(QLatin1String("payload:")))
        return m_payloadOrder.value(role.mid(8).toInt() - 1);
    return QString();
}

TestCrashSafety::Run TestCrashSafety::RunLauncher(const QString& app,
                                                  const std::function<void(QProcess*, QObject*)>& arm)
{
    Run run;
    QProcess process;
    process.setProgram(QDir(app).filePath(QStringLiteral("KavrenPoker")));
    process.setWorkingDirectory(QDir::rootPath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("http_proxy"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSignalSpy finished(&process, &QProcess::finished);
    {
        QObject context; // the kill trigger lives exactly as long as this run
        if (arm)
            arm(&process, &context);
        process.start();
        if (!process.waitForStarted(10000))
            return run;
        // The server lives in this process: wait with the event loop running.
        run.finished = !finished.isEmpty() || finished.wait(kRunTimeoutMs);
    }
    if (!run.finished) {
        process.kill();
        process.waitForFinished(10000);
        return run;
    }
    run.killed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

bool TestCrashSafety::ArmKill(QProcess* pProcess, QObject* pContext, const QString& app, Trigger trigger,
                              const QString& role, double amount, bool* pKilled)
{
    const auto kill = [pProcess, pKilled]() {
        if (pProcess->state() == QProcess::Running && !*pKilled) {
            pProcess->kill(); // SIGKILL, sent at once
            *pKilled = true;
        }
    };

    const auto poll = [pContext, kill](std::function<bool()> condition) {
        auto* pTimer = new QTimer(pContext);
        pTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(pTimer, &QTimer::timeout, pContext, [condition, kill]() {
            if (condition())
                kill();
        });
        pTimer->start(1);
    };

    switch (trigger) {
    case AtRequest:
    case AfterRequest:
    case MidBody: {
        const QString path = ServerPath(role);
        if (path.isEmpty())
            return false;
        int delayMs = 0;
        if (trigger == AfterRequest) {
            const int next = int(m_referenceRequests.indexOf(path)) + 1;
            const qint64 end = next < m_referenceRequests.size() ? m_requestTime.value(m_referenceRequests.at(next))
                                                                 : m_exitTime;
            delayMs = int((end - m_requestTime.value(path)) * amount);
        } else if (trigger == MidBody) {
            delayMs = int(amount);
            m_pServer->setRoute(path, LoopbackResponse::chunked(
                                          Fixture::ReadFile(m_serverRoot + path), 256 * 1024, 10));
        }
        connect(m_pServer, &LoopbackServer::requestReceived, pContext, [=](const QString& received) {
            if (received != path)
                return;
            if (delayMs == 0)
                kill();
            else
                QTimer::singleShot(delayMs, Qt::PreciseTimer, pContext, kill);
        });
        return true;
    }
    case LedgerLines: {
        // The new ledger that the 1.0 run kept lists every file of 1.0; this run's planning
        // starts its own, which holds fewer lines while it lists only the current files.
        const QString ledger = QDir(app).filePath(QStringLiteral("liveupdate.ini.temp"));
        const int leftOver = QFileInfo::exists(ledger) ? LineCount(ledger) : INT_MAX;
        const int lines = int(amount);
        poll([=]() {
            const int count = LineCount(ledger);
            return count >= lines && count < leftOver;
        });
        return true;
    }
    case Replaced: {
        // Another file under that name: a new inode or a new change time (a freed inode number
        // may be handed out again at once).
        const QString file = QDir(app).filePath(role);
        const QByteArray original = FileIdentity(file);
        if (original.isEmpty())
            return false;
        poll([=]() {
            const QByteArray identity = FileIdentity(file);
            return !identity.isEmpty() && identity != original;
        });
        return true;
    }
    case Appeared: {
        const QString file = QDir(app).filePath(role);
        poll([=]() { return QFileInfo::exists(file); });
        return true;
    }
    case Vanished: {
        const QString folder = QDir(app).filePath(role);
        auto seen = std::make_shared<bool>(false);
        poll([=]() {
            const bool exists = QFileInfo::exists(folder);
            *seen = *seen || exists;
            return *seen && !exists;
        });
        return true;
    }
    }
    return false;
}

// Every ledger line names an installed file holding that revision's content, and every file of
// the release has exactly one line.
QString TestCrashSafety::LedgerMismatches(const QString& app) const
{
    QStringList problems;
    QStringList listed;
    const QByteArray ledger = Fixture::ReadFile(QDir(app).filePath(QStringLiteral("liveupdate.ini")));
    for (const QByteArray& line : ledger.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.trimmed().split(';');
        if (fields.size() != 5 || !line.endsWith("\r")) {
            problems << QStringLiteral("malformed line: %1").arg(QString::fromLatin1(line));
            continue;
        }
        const QString path = QString::fromLatin1(fields.at(3));
        const QString stamp = QString::fromLatin1(fields.at(4));
        listed << path;
        // The launcher's own file is installed beside the running one.
        const QString installed =
            QDir(app).filePath(path.contains(QLatin1String("KavrenPoker")) ? path + QStringLiteral(".temp") : path);
        if (!m_filesV2.contains(path))
            problems << QStringLiteral("not in the release: %1").arg(path);
        else if (stamp != m_stampsV2.value(path))
            problems << QStringLiteral("%1 recorded as %2, released as %3").arg(path, stamp, m_stampsV2.value(path));
        else if (Fixture::ReadFile(installed) != m_filesV2.value(path))
            problems << QStringLiteral("%1 recorded as %2 but the installed file differs").arg(path, stamp);
    }
    listed.sort();
    if (listed != m_filesV2.keys())
        problems << QStringLiteral("ledger lists %1 instead of every released file once").arg(listed.join(QLatin1Char(',')));
    return problems.join(QLatin1Char('\n'));
}

// Where a kill left the folder, in a few words: tells which stage the kill really hit.
QString TestCrashSafety::DescribeKilledState(const QString& app) const
{
    const QDir dir(app);
    QStringList parts;
    const QByteArray ledger = Fixture::ReadFile(dir.filePath(QStringLiteral("liveupdate.ini")));
    parts << (SortedLines(ledger) == m_referenceTree.value(QStringLiteral("liveupdate.ini")) ? QStringLiteral("ledger of 2.0")
                                                                                              : QStringLiteral("ledger of 1.0"));
    if (dir.exists(QStringLiteral("liveupdate.ini.temp")))
        parts << QStringLiteral("new ledger %1 lines").arg(LineCount(dir.filePath(QStringLiteral("liveupdate.ini.temp"))));
    if (dir.exists(QStringLiteral("download/processing.liv"))) {
        parts << QStringLiteral("download holds %1 of %2 files")
                     .arg(LineCount(dir.filePath(QStringLiteral("download/processing.liv"))))
                     .arg(m_payloadOrder.size());
    } else if (dir.exists(QStringLiteral("download"))) {
        parts << QStringLiteral("download partly removed");
    }
    int installed = 0;
    int changed = 0;
    for (auto it = m_stampsV2.constBegin(); it != m_stampsV2.constEnd(); ++it) {
        if (it.value() != kV2)
            continue;
        ++changed;
        const QString path = it.key().contains(QLatin1String("KavrenPoker")) ? it.key() + QStringLiteral(".temp") : it.key();
        if (QFileInfo(dir.filePath(path)).size() == m_filesV2.value(it.key()).size()
            && Fixture::ReadFile(dir.filePath(path)) == m_filesV2.value(it.key()))
            ++installed;
    }
    parts << QStringLiteral("%1 of %2 new files installed").arg(installed).arg(changed);
    if (dir.exists(QStringLiteral("processing.liv")))
        parts << QStringLiteral("journal copy in the folder");
    return parts.join(QStringLiteral(", "));
}

void TestCrashSafety::killedRunEndsLikeUninterruptedOne_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<QString>("role");
    QTest::addColumn<double>("amount");

    // Start and planning (three big current files are digested, one ledger line each).
    QTest::newRow("document asked for") << AtRequest << "document" << 0.0;
    QTest::newRow("file list asked for") << AtRequest << "list" << 0.0;
    QTest::newRow("planning, first ledger line") << LedgerLines << QString() << 1.0;
    QTest::newRow("planning, second ledger line") << LedgerLines << QString() << 2.0;
    QTest::newRow("planning, 30% through") << AfterRequest << "list" << 0.3;
    QTest::newRow("planning, 60% through") << AfterRequest << "list" << 0.6;
    QTest::newRow("planning, 90% through") << AfterRequest << "list" << 0.9;

    // Fetching.
    QTest::newRow("first payload asked for") << AtRequest << "payload:1" << 0.0;
    QTest::newRow("second payload asked for") << AtRequest << "payload:2" << 0.0;
    QTest::newRow("big payload, mid-body") << MidBody << "payload:big" << 150.0;
    QTest::newRow("big payload, being written") << Appeared << "download/big/changing.pak" << 0.0;
    QTest::newRow("payload after the big one asked for") << AtRequest << "payload:afterbig" << 0.0;
    QTest::newRow("last payload asked for") << AtRequest << "payload:last" << 0.0;

    // The finish: installing, removing the working folder, swapping the ledger.
    QTest::newRow("finish, launcher file installed") << Replaced << "KavrenPoker.exe.temp" << 0.0;
    QTest::newRow("finish, big file replaced") << Replaced << "big/changing.pak" << 0.0;
    QTest::newRow("finish, small file replaced") << Replaced << "sounds/file10.bin" << 0.0;
    QTest::newRow("finish, working folder removed") << Vanished << "download" << 0.0;
    QTest::newRow("finish, ledger replaced") << Replaced << "liveupdate.ini" << 0.0;
    QTest::newRow("finish, 10% after the last payload") << AfterRequest << "payload:last" << 0.1;
    QTest::newRow("finish, 50% after the last payload") << AfterRequest << "payload:last" << 0.5;
}

void TestCrashSafety::killedRunEndsLikeUninterruptedOne()
{
    QFETCH(Trigger, trigger);
    QFETCH(QString, role);
    QFETCH(double, amount);

    if (trigger == Replaced && m_stampsV2.contains(role))
        QCOMPARE(m_stampsV2.value(role), kV2); // a file that the update replaces
    const QString app = m_world.filePath(QStringLiteral("case%1").arg(++m_nCase));
    QVERIFY(CopyTree(m_base, app));
    m_pServer->clearRoutes();
    m_pServer->serveDirectory(m_serverRoot);

    bool killed = false;
    bool armed = false;
    const Run interrupted = RunLauncher(app, [&](QProcess* pProcess, QObject* pContext) {
        armed = ArmKill(pProcess, pContext, app, trigger, role, amount, &killed);
    });
    QVERIFY(armed);
    QVERIFY(interrupted.finished);
    QVERIFY2(!interrupted.killed || killed, "the program crashed by itself");
    if (interrupted.killed) {
        qInfo("killed with: %s", qPrintable(DescribeKilledState(app)));
    } else {
        // The kill came too late on this machine; the end state must hold all the same.
        QWARN("the run completed before the kill");
        QCOMPARE(interrupted.exitCode, 0);
    }

    // Started again against a normal server until a run completes.
    m_pServer->clearRoutes();
    m_pServer->serveDirectory(m_serverRoot);
    QFile::remove(QDir(app).filePath(QStringLiteral("lobby-ran.txt")));
    const Run completed = RunLauncher(app);
    QVERIFY(completed.finished);
    QCOMPARE(completed.exitCode, 0);
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(app).isEmpty(); }, 20000));
    QCOMPARE(Fixture::LobbyRecord(app), QStringLiteral("1\n%1\n%2\n").arg(kLobbyArgument, QDir(app).canonicalPath()));

    const QString differences = Differences(m_referenceTree, Comparable(Fixture::Tree(app, Fixture::TreeEntries::All)));
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
    const QString mismatches = LedgerMismatches(app);
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches));

    // Each case copies the whole installation; keep the disk free for the next ones.
    QDir(app).removeRecursively();
}

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
