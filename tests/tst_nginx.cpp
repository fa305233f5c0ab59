/*
 * Runs the built launcher end to end against nginx. A release is published into a server folder
 * with the publishing tool, a helper script has nginx serve that folder on port 8021, and the
 * launcher is copied with a lobby stub into a temporary app folder and run until it exits. Each
 * check compares nginx's access log with the expected request paths, and the app folder with the
 * expected files, ledger and version record. Tests call Publish, StartNginx and InstallLauncher
 * before RunLauncher, and MarkLog between runs so Requests sees only the later run.
 */
#include "Fixture.h"

#include <QtTest>

// The real program against nginx serving releases made by kavren-publish: the publisher, a
// stock web server and the launcher agree on every path, name and byte.
class TestNginx : public QObject
{
    Q_OBJECT
private slots:
    // A skip in initTestCase skips every test function of the class.
    void initTestCase();
    void init();
    void cleanup();
    void installThenUpdateOneFile();
    void signedReleaseInstalls();
    void tamperedSignedListIsNotInstalled();

private:
    // With no name it returns the app folder path itself.
    QString AppPath(const QString& name = QString()) const { return QDir(m_app).filePath(name); }
    bool Publish(const QString& version, const QMap<QString, QByteArray>& files, bool sign = false);
    bool StartNginx();
    bool InstallLauncher(const QString& program);
    bool StartLauncher(QProcess* process);
    int RunLauncher();
    QStringList Requests() const;
    void MarkLog();
    QMap<QString, QByteArray> ExpectedTree(const QMap<QString, QByteArray>& files, const QString& version,
                                           const QString& updated = QString()) const;

    // Per-test root holding the app, server and nginx work folders; init creates it and cleanup
    // deletes it.
    QTemporaryDir* m_pWorld = nullptr;
    QString m_app;
    QString m_serverRoot;
    QString m_nginxWork;
    // Byte offset in the access log from which Requests reads; zero reads the whole log.
    qint64 m_nLogOffset = 0;
};

namespace {
const QString kBrandPath = QStringLiteral("kavren/client");
// The first path each run requests, before any list.
const QString kDocument = QStringLiteral("/poker/pokerclient_4_0_0/liveupdate/updateinformations.xml");
// What the lobby stub is expected to record as its argument.
const QString kLobbyArgument = QStringLiteral("launcher='launcher';updateinfo='normal'");

// Looks on PATH first, then in the two sbin folders.
QString NginxProgram()
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/local/sbin"});
    return program;
}

// The script's output is forwarded to the test log; success needs a normal exit with code 0 within
// 30 seconds.
bool RunScript(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("bash"),
                  QStringList{QStringLiteral(KAVREN_SOURCE_DIR "/scripts/nginx-serve.sh")} + arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// For version "1.0.0" this gives "/", the brand path, then "/1.0.0/liveupdate.ini".
QString ListPath(const QString& version)
{
    return QStringLiteral("/%1/%2/liveupdate.ini").arg(kBrandPath, version);
}

// For 1.0.0, "gfx/table felt.png" is requested as "gfx/table felt.png.gzi" under "/<brand
// path>/1.0.0/".
QString PayloadPath(const QString& version, const QString& path)
{
    return QStringLiteral("/%1/%2/%3.gzi").arg(kBrandPath, version, path);
}

// Deterministic bytes that do not compress, so payloads span many reads on both sides.
QByteArray Noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        // A linear congruential step; only the top byte of each state is kept, since the low bits
        // of such a generator have short periods.
        seed = seed * 1664525u + 1013904223u;
        byte = char(seed >> 24);
    }
    return bytes;
}

// Names with a space and a Latin-1 letter travel as UTF-8 in the list and percent-encoded in
// the URL; the ledger keeps them in Latin-1.
QMap<QString, QByteArray> ClientFiles()
{
    // The files cover an empty file, 700 KiB of noise, 2,048,000 bytes of repeated text that
    // compresses well, and two folders holding same-named files.
    return {{QStringLiteral("Lobby.dat"), QByteArray("lobby data\n")},
            {QStringLiteral("empty.dat"), QByteArray()},
            {QStringLiteral("gfx/table felt.png"), Noise(700 * 1024, 7)},
            {QStringLiteral("sounds/entr\u00e9e.wav"), QByteArray("chip ").repeated(400 * 1024)},
            {QStringLiteral("lang/en/strings.txt"), QByteArray("fold=Fold\ncall=Call\n")},
            {QStringLiteral("lang/de/strings.txt"), QByteArray("fold=Passen\ncall=Mitgehen\n")}};
}

// Sorted because payload requests are compared as a set; their order on the wire is not checked.
QStringList PayloadPaths(const QString& version, const QStringList& paths)
{
    QStringList payloads;
    for (const QString& path : paths)
        payloads << PayloadPath(version, path);
    payloads.sort();
    return payloads;
}

// The first difference between two trees (empty when they are equal), readable even for large
// binary files.
QString TreeDifference(const QMap<QString, QByteArray>& actual, const QMap<QString, QByteArray>& expected)
{
    // Values of up to 200 bytes are percent-encoded except space, ';', '.', '/' and '=', so text
    // stays readable and control bytes show as %XX; larger values show as size and MD5.
    auto show = [](const QByteArray& bytes) {
        return bytes.size() <= 200 ? QString::fromLatin1(bytes.toPercentEncoding(" ;./=")) :
                                     QStringLiteral("<%1 bytes, md5 %2>")
                                         .arg(bytes.size())
                                         .arg(QString::fromLatin1(
                                             QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    };
    // Expected keys are checked first (missing, then changed) and extras afterwards; QMap's key
    // order makes the reported difference the same on every run.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        if (!actual.contains(it.key()))
            return QStringLiteral("missing: ") + it.key();
        if (actual.value(it.key()) != it.value())
            return QStringLiteral("%1 is %2, expected %3").arg(it.key(), show(actual.value(it.key())), show(it.value()));
    }
    for (const QString& path : actual.keys()) {
        if (!expected.contains(path))
            return QStringLiteral("unexpected: %1 %2").arg(path, show(actual.value(path)));
    }
    return QString();
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}
} // namespace

void TestNginx::initTestCase()
{
#ifndef KAVREN_PUBLISH
    QSKIP("kavren-publish is not built (KAVREN_BUILD_TOOLS=OFF)");
#endif
    if (NginxProgram().isEmpty())
        QSKIP("nginx is not installed (scripts/deps.sh installs it)");
}

void TestNginx::init()
{
    // Every test gets its own world, so two tests never share server files or access logs.
    m_pWorld = new QTemporaryDir;
    QVERIFY(m_pWorld->isValid());
    m_app = m_pWorld->filePath(QStringLiteral("app"));
    m_serverRoot = m_pWorld->filePath(QStringLiteral("server"));
    m_nginxWork = m_pWorld->filePath(QStringLiteral("nginx"));
    QVERIFY(QDir().mkpath(m_app) && QDir().mkpath(m_serverRoot));
    m_nLogOffset = 0;
}

void TestNginx::cleanup()
{
    // Also after a start that failed half-way: stopping what is not running does no harm.
    if (QFileInfo::exists(m_nginxWork))
        RunScript({QStringLiteral("stop"), m_nginxWork});
    delete m_pWorld;
    m_pWorld = nullptr;
}

// Writes the files under "client-<version>" and runs the tool with a 60-second limit.
bool TestNginx::Publish(const QString& version, const QMap<QString, QByteArray>& files, bool sign)
{
#ifdef KAVREN_PUBLISH
    const QString source = m_pWorld->filePath(QStringLiteral("client-") + version);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!Fixture::WriteFile(QDir(source).filePath(it.key()), it.value()))
            return false;
    }
    QStringList arguments{"--source", source, "--output", m_serverRoot, "--version", version, "--brand-path",
                          kBrandPath, "--host", "localhost", "--port", "8021"};
#ifdef KAVREN_SIGNED_SECRET_KEY
    if (sign)
        arguments << QStringLiteral("--sign") << QStringLiteral(KAVREN_SIGNED_SECRET_KEY);
#endif
    // A signed publish fails at once when no secret key was compiled in, rather than publishing
    // unsigned.
    if (sign && !arguments.contains(QStringLiteral("--sign")))
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(KAVREN_PUBLISH), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
#else
    Q_UNUSED(version);
    Q_UNUSED(files);
    Q_UNUSED(sign);
    return false;
#endif
}

bool TestNginx::StartNginx()
{
    // Port 8021 matches the "--port" given to the publisher.
    return RunScript({QStringLiteral("start"), m_serverRoot, m_nginxWork, QStringLiteral("8021")});
}

bool TestNginx::InstallLauncher(const QString& program)
{
    // Both the launcher copy and the lobby stub must succeed.
    return QFile::copy(program, AppPath(QStringLiteral("KavrenPoker"))) && Fixture::MakeLobbyStub(m_app);
}

bool TestNginx::StartLauncher(QProcess* process)
{
    process->setProgram(AppPath(QStringLiteral("KavrenPoker")));
    // Starting from the filesystem root means the run does not depend on being started inside the
    // app folder.
    process->setWorkingDirectory(QDir::rootPath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the launcher's GUI start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    return process->waitForStarted(10000);
}

// Returns the launcher's exit code, or a negative value naming the step that failed: -1 not
// started, -2 killed after 120 s, -3 crashed, -4 exited with 0 but no lobby record appeared within
// 10 s.
int TestNginx::RunLauncher()
{
    QProcess process;
    if (!StartLauncher(&process))
        return -1;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return -2;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return -3;
    // Lobby is started detached just before the launcher leaves.
    if (process.exitCode() == 0
        && !QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_app).isEmpty(); }, 10000))
        return -4;
    return process.exitCode();
}

// Request paths (decoded) from nginx's access log since the last MarkLog(), with the status
// appended when it is not 200.
QStringList TestNginx::Requests() const
{
    QFile log(QDir(m_nginxWork).filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(m_nLogOffset))
        return {QStringLiteral("<no access log>")};
    // For a log line containing "\"GET /a%20b HTTP/1.1\" 404 " this yields "/a b (404)". Lines
    // that do not match are kept whole so they show up in comparisons.
    static const QRegularExpression request(QStringLiteral("\"GET (\\S+) HTTP/[0-9.]+\" (\\d{3}) "));
    QStringList requests;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = request.match(QString::fromLatin1(line));
        if (!match.hasMatch()) {
            requests << QString::fromLatin1(line);
            continue;
        }
        // The Latin-1 round trip keeps the log's bytes, so percent escapes of UTF-8 decode
        // correctly.
        QString path = QUrl::fromPercentEncoding(match.captured(1).toLatin1());
        if (match.captured(2) != QLatin1String("200"))
            path += QStringLiteral(" (%1)").arg(match.captured(2));
        requests << path;
    }
    return requests;
}

void TestNginx::MarkLog()
{
    // A missing log has size 0, so the next Requests reads from the start.
    m_nLogOffset = QFileInfo(QDir(m_nginxWork).filePath(QStringLiteral("access.log"))).size();
}

// The application folder after a run that installed version; "updated" names the one file an
// update fetched, every other file keeping its first revision, "1.0.0".
QMap<QString, QByteArray> TestNginx::ExpectedTree(const QMap<QString, QByteArray>& files, const QString& version,
                                                  const QString& updated) const
{
    // Example: with updated "lang/de/strings.txt" and version "1.0.1", each other file gives
    // "1;0;file;<path>;1.0.0\r\n" in key order, and the changed file comes last with 1.0.1.
    // toLatin1 matches the ledger's one-byte form of "entrée".
    QMap<QString, QByteArray> expected = files;
    expected.insert(QStringLiteral("KavrenPoker"), Fixture::ReadFile(AppPath(QStringLiteral("KavrenPoker"))));
    expected.insert(QStringLiteral("Lobby"), Fixture::ReadFile(AppPath(QStringLiteral("Lobby"))));
    // The lobby record is three '\n'-ended lines: "1", the lobby argument and the canonical app
    // path.
    expected.insert(QStringLiteral("lobby-ran.txt"),
                    QStringLiteral("1\n%1\n%2\n").arg(kLobbyArgument, QDir(m_app).canonicalPath()).toUtf8());
    // The version text is stored without a line ending.
    expected.insert(QStringLiteral("currentVer.ini"), version.toLatin1());
    // The ledger lists the files kept, in the list's order, then those fetched as they arrived.
    QByteArray ledger;
    for (const QString& path : files.keys()) {
        if (path != updated)
            ledger += "1;0;file;" + path.toLatin1() + ";" + (updated.isEmpty() ? version : "1.0.0").toLatin1() + "\r\n";
    }
    if (!updated.isEmpty())
        ledger += "1;0;file;" + updated.toLatin1() + ";" + version.toLatin1() + "\r\n";
    expected.insert(QStringLiteral("liveupdate.ini"), ledger);
    return expected;
}

void TestNginx::installThenUpdateOneFile()
{
    auto files = ClientFiles();
    QVERIFY(Publish(QStringLiteral("1.0.0"), files));
    QVERIFY(StartNginx());
    QVERIFY(InstallLauncher(QStringLiteral(KAVREN_PROGRAM)));

    QCOMPARE(RunLauncher(), 0);
    QStringList requests = Requests();
    // The document and the list come first, in that order; payloads follow in any order.
    QCOMPARE(requests.mid(0, 2), (QStringList{kDocument, ListPath("1.0.0")}));
    QCOMPARE(Sorted(requests.mid(2)), PayloadPaths("1.0.0", files.keys()));
    QCOMPARE(TreeDifference(Fixture::Tree(m_app), ExpectedTree(files, QStringLiteral("1.0.0"))), QString());

    // 1.0.1 changes one file: the others keep revision 1.0.0 and are not fetched again.
    const QString changed = QStringLiteral("lang/de/strings.txt");
    files[changed] = "fold=Passen\ncall=Mitgehen\nraise=Erh\xc3\xb6hen\n";
    QVERIFY(Publish(QStringLiteral("1.0.1"), files));
    MarkLog();
    // Without removing the old record, RunLauncher's wait for the lobby record would be satisfied
    // at once by the first run's record.
    QFile::remove(AppPath(QStringLiteral("lobby-ran.txt")));

    QCOMPARE(RunLauncher(), 0);
    // Only the changed file's payload is fetched; unchanged files are not requested again.
    QCOMPARE(Requests(), (QStringList{kDocument, ListPath("1.0.1"), PayloadPath("1.0.1", changed)}));
    QCOMPARE(TreeDifference(Fixture::Tree(m_app), ExpectedTree(files, QStringLiteral("1.0.1"), changed)), QString());
}

void TestNginx::signedReleaseInstalls()
{
#ifndef KAVREN_SIGNED_PROGRAM
    QSKIP("no launcher with a public key was built (tests/signed, which needs minisign when configuring)");
#else
    const auto files = ClientFiles();
    QVERIFY(Publish(QStringLiteral("1.0.0"), files, true));
    QVERIFY(StartNginx());
    QVERIFY(InstallLauncher(QStringLiteral(KAVREN_SIGNED_PROGRAM)));

    QCOMPARE(RunLauncher(), 0);
    const QStringList requests = Requests();
    // A signed run fetches the list's ".minisig" signature right after the list, before any
    // payload.
    QCOMPARE(requests.mid(0, 3),
             (QStringList{kDocument, ListPath("1.0.0"), ListPath("1.0.0") + QStringLiteral(".minisig")}));
    QCOMPARE(Sorted(requests.mid(3)), PayloadPaths("1.0.0", files.keys()));
    auto expected = ExpectedTree(files, QStringLiteral("1.0.0"));
    // The highest accepted serial for the brand path; the publisher's first is 1.
    expected.insert(QStringLiteral("liveupdate.serial"), kBrandPath.toLatin1() + ";1\r\n");
    QCOMPARE(TreeDifference(Fixture::Tree(m_app), expected), QString());
#endif
}

void TestNginx::tamperedSignedListIsNotInstalled()
{
#ifndef KAVREN_SIGNED_PROGRAM
    QSKIP("no launcher with a public key was built (tests/signed, which needs minisign when configuring)");
#else
    QVERIFY(Publish(QStringLiteral("1.0.0"), ClientFiles(), true));
    // The attack a signature stops: a file swapped on the server, its size and MD5 changed in
    // the list to match.
    const QString target = QStringLiteral("Lobby.dat");
    const QByteArray evil("evil lobby data\n");
    const QByteArray original = ClientFiles().value(target);
    const QString serverFolder = m_serverRoot + QLatin1Char('/') + kBrandPath + QStringLiteral("/1.0.0/");
    // qCompress writes the payload format: 4-byte big-endian length, zlib stream.
    QVERIFY(Fixture::WriteFile(serverFolder + target + QStringLiteral(".gzi"), qCompress(evil)));
    QByteArray list = Fixture::ReadFile(serverFolder + QStringLiteral("liveupdate.ini"));
    // oldEnd is ";size;md5" of the original "Lobby.dat"; the count check makes sure the replace
    // edits only that line.
    const QByteArray oldEnd = ";" + QByteArray::number(original.size()) + ";"
                              + QCryptographicHash::hash(original, QCryptographicHash::Md5).toHex();
    const QByteArray newEnd = ";" + QByteArray::number(evil.size()) + ";"
                              + QCryptographicHash::hash(evil, QCryptographicHash::Md5).toHex();
    QCOMPARE(list.count(oldEnd), 1);
    list.replace(oldEnd, newEnd);
    QVERIFY(Fixture::WriteFile(serverFolder + QStringLiteral("liveupdate.ini"), list));

    QVERIFY(StartNginx());
    QVERIFY(InstallLauncher(QStringLiteral(KAVREN_SIGNED_PROGRAM)));
    const auto before = Fixture::Tree(m_app);

    // Refused, the list is a failed attempt: after the retry pause it is fetched again. Seen
    // that, the run has shown what it does; a user would wait through the retries.
    QProcess process;
    QVERIFY(StartLauncher(&process));
    // Two requests for the list mean the refusal was treated as a failed attempt and retried.
    const bool retried = QTest::qWaitFor([&] { return Requests().count(ListPath("1.0.0")) >= 2; }, 60000);
    process.kill();
    process.waitForFinished(10000);
    QVERIFY2(retried, qPrintable(Requests().join(QLatin1Char(' '))));

    const QStringList requests = Requests();
    QCOMPARE(requests.mid(0, 4), (QStringList{kDocument, ListPath("1.0.0"), ListPath("1.0.0") + ".minisig",
                                              ListPath("1.0.0")}));
    // No payload was requested, so nothing from the refused list was downloaded.
    for (const QString& path : requests)
        QVERIFY2(!path.endsWith(QLatin1String(".gzi")), qPrintable(path));
    auto after = Fixture::Tree(m_app);
    after.remove(QStringLiteral("KavrenPoker.lock")); // left by the killed run
    // "currentVer.ini" records the version the document announced, before any list is fetched.
    QCOMPARE(after.take(QStringLiteral("currentVer.ini")), QByteArray("1.0.0"));
    // Apart from the version record, the app folder is byte for byte what it was after
    // installation.
    QCOMPARE(TreeDifference(after, before), QString());
    QCOMPARE(QDir(m_app).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden), QStringList()); // no "download"
#endif
}

QTEST_MAIN(TestNginx)
#include "tst_nginx.moc"
