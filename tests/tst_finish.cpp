/*
 * Drives the updater window's last step and its exit question against files in a fresh temporary
 * folder, which init also makes the working directory so that the relative paths given to
 * WriteFile, ReadFile and QFileInfo::exists all land inside it. Each test lays out what a run
 * would leave behind: the ledger liveupdate.ini, a pending liveupdate.ini.temp, and fetched
 * content under download with its processing.liv journal. It then calls FinishUpdate, closes the
 * window or presses Escape, and checks which files were installed, renamed, moved to download_temp
 * or deleted, and whether the lobby stub recorded a start. init and cleanup run around every test
 * row, so no file carries over from one row to the next.
 */
#include "DialogAnswerer.h"
#include "Fixture.h"
#include "GPUpdaterQ.h"

#include <QtTest>

using Fixture::ReadFile;
using Fixture::WriteFile;

// The end of a run (install, ledger swap, client start) and the abandon step of a confirmed exit.
class TestFinish : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void installsDownloadsAndSwapsLedger_data();
    void installsDownloadsAndSwapsLedger();
    void leftOverNewLedgerBecomesLedger();
    void failedInstallKeepsDownloadsForNextRun();
    void missingLobbyRejects();
    void exitConfirmation_data();
    void exitConfirmation();
    void escapeAsksTheSameQuestion();

private:
    GPUpdaterQ* MakeWindow();
    QTemporaryDir* m_pDir = nullptr;
    ScopedCurrentDir* m_pCwd = nullptr;
};

// The tests expect ReadFile to return this for a path with no file, so comparing against it
// asserts that the file is gone.
const QByteArray kAbsent = "<absent>";
// The argument line the lobby stub is expected to record after a finished run.
const QString kLobbyArgument = QStringLiteral("launcher='launcher';updateinfo='normal'");

void TestFinish::init()
{
    m_pDir = new QTemporaryDir;
    QVERIFY(m_pDir->isValid());
    m_pCwd = new ScopedCurrentDir(m_pDir->path());
    QVERIFY(m_pCwd->ok());
}

void TestFinish::cleanup()
{
    // Deleted in reverse order of creation: the working-directory guard goes before the folder it
    // was given.
    delete m_pCwd;
    delete m_pDir;
}

GPUpdaterQ* TestFinish::MakeWindow()
{
    auto* window = new GPUpdaterQ;
    window->InitWindow(QRectF(0, 0, 394, 142));
    window->SetApplicationFolder(m_pDir->path());
    // Shown so that tests can check that finishing or abandoning hides the window again.
    window->show();
    return window;
}

void TestFinish::installsDownloadsAndSwapsLedger_data()
{
    QTest::addColumn<bool>("launcherFetched");
    QTest::newRow("client files only: ledger renamed") << false;
    QTest::newRow("launcher fetched too: ledger copied, new ledger kept") << true;
}

void TestFinish::installsDownloadsAndSwapsLedger()
{
    QFETCH(bool, launcherFetched);
    QVERIFY(Fixture::MakeLobbyStub(m_pDir->path()));
    QVERIFY(WriteFile("liveupdate.ini", "old\r\n"));
    QVERIFY(WriteFile("sub/a.txt", "old a"));

    QScopedPointer<GPUpdaterQ> window(MakeWindow());
    // Files as the run stores them: content under "download", a journal, ledger lines.
    QStringList fetched = {"sub/a.txt", "sub/b.txt"};
    // Only this row adds the launcher executable, and the test expects IsLauncherUpdated to be
    // true in exactly this row.
    if (launcherFetched)
        fetched << "KavrenPoker.exe";
    for (const QString& path : fetched) {
        QVERIFY(WriteFile("download/" + path, "new " + path.toUtf8()));
        GPFileEntry entry;
        entry.path = path;
        entry.stamp = "2.0";
        // The current entry is set before AppendLedgerLine, because that call takes no arguments
        // and the line it adds depends on this entry.
        window->SetCurrentFile(entry);
        QVERIFY(window->AppendJournalLine(path.toLatin1() + ";2.0\r\n"));
        QVERIFY(window->AppendLedgerLine());
    }
    QCOMPARE(window->IsLauncherUpdated(), launcherFetched);
    // Read before finishing, because afterwards liveupdate.ini must hold exactly these bytes.
    const QByteArray newLedger = ReadFile("liveupdate.ini.temp");

    QSignalSpy accepted(window.data(), &QDialog::accepted);
    window->FinishUpdate();

    QCOMPARE(accepted.count(), 1);
    QVERIFY(!window->isVisible());
    QCOMPARE(ReadFile("sub/a.txt"), QByteArray("new sub/a.txt"));
    QCOMPARE(ReadFile("sub/b.txt"), QByteArray("new sub/b.txt"));
    // The launcher is not installed under its own name. When it was fetched, it is left as
    // KavrenPoker.exe.temp next to the client files instead.
    QCOMPARE(ReadFile("KavrenPoker.exe"), kAbsent);
    QCOMPARE(ReadFile("KavrenPoker.exe.temp"), launcherFetched ? QByteArray("new KavrenPoker.exe") : kAbsent);
    QVERIFY(!QFileInfo::exists("download"));
    QVERIFY(!QFileInfo::exists("processing.liv"));
    QCOMPARE(ReadFile("liveupdate.ini"), newLedger);
    // With the launcher fetched, the new ledger is copied and the .temp file is kept. Without it,
    // the .temp file is renamed away.
    QCOMPARE(ReadFile("liveupdate.ini.temp"), launcherFetched ? newLedger : kAbsent);

    // The lobby starts on its own, so the test polls for up to 10 s until its record appears
    // before comparing it.
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pDir->path()).isEmpty(); }, 10000));
    QCOMPARE(Fixture::LobbyRecord(m_pDir->path()),
             QStringLiteral("1\n%1\n%2\n").arg(kLobbyArgument, QDir(m_pDir->path()).canonicalPath()));
}

void TestFinish::leftOverNewLedgerBecomesLedger()
{
    QVERIFY(Fixture::MakeLobbyStub(m_pDir->path()));
    QVERIFY(WriteFile("liveupdate.ini", "old\r\n"));
    // There is no download folder, so only the leftover pending ledger has to be taken over.
    QVERIFY(WriteFile("liveupdate.ini.temp", "left over\r\n"));
    QScopedPointer<GPUpdaterQ> window(MakeWindow());
    window->FinishUpdate();
    QCOMPARE(window->result(), int(QDialog::Accepted));
    QCOMPARE(ReadFile("liveupdate.ini"), QByteArray("left over\r\n"));
    QCOMPARE(ReadFile("liveupdate.ini.temp"), kAbsent);
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pDir->path()).isEmpty(); }, 10000));
}

void TestFinish::failedInstallKeepsDownloadsForNextRun()
{
    QVERIFY(Fixture::MakeLobbyStub(m_pDir->path()));
    QVERIFY(WriteFile("liveupdate.ini", "old\r\n"));
    // A folder where a fetched file must go: the installation cannot replace it.
    QVERIFY(QDir().mkpath("sub/b.txt"));
    QVERIFY(WriteFile("download/sub/b.txt", "new b"));
    QVERIFY(WriteFile("download/processing.liv", "sub/b.txt;2.0\r\n"));
    QVERIFY(WriteFile("liveupdate.ini.temp", "1;0;file;sub/b.txt;2.0\r\n"));

    QScopedPointer<GPUpdaterQ> window(MakeWindow());
    window->FinishUpdate();

    QCOMPARE(window->result(), int(QDialog::Accepted)); // the client still starts
    // The failed install leaves the old ledger in place, drops the pending one, and moves the
    // download folder with its journal intact to download_temp.
    QCOMPARE(ReadFile("liveupdate.ini"), QByteArray("old\r\n"));
    QCOMPARE(ReadFile("liveupdate.ini.temp"), kAbsent);
    QVERIFY(!QFileInfo::exists("download"));
    QVERIFY(!QFileInfo::exists("processing.liv"));
    QCOMPARE(ReadFile("download_temp/sub/b.txt"), QByteArray("new b"));
    QCOMPARE(ReadFile("download_temp/processing.liv"), QByteArray("sub/b.txt;2.0\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pDir->path()).isEmpty(); }, 10000));
}

void TestFinish::missingLobbyRejects()
{
    QVERIFY(WriteFile("download/a.txt", "a"));
    // There is no lobby stub, only a non-executable file by that name. FinishUpdate still installs
    // a.txt before it reports rejected.
    QVERIFY(WriteFile("Lobby", "not executable"));
    QScopedPointer<GPUpdaterQ> window(MakeWindow());
    QSignalSpy rejected(window.data(), &QDialog::rejected);
    window->FinishUpdate();
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(ReadFile("a.txt"), QByteArray("a"));
}

void TestFinish::exitConfirmation_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("abandoned");
    QTest::newRow("Ok abandons the run") << int(QMessageBox::Ok) << true;
    QTest::newRow("Cancel keeps it going") << int(QMessageBox::Cancel) << false;
}

void TestFinish::exitConfirmation()
{
    QFETCH(int, answer);
    QFETCH(bool, abandoned);
    QVERIFY(WriteFile("liveupdate.ini", "old\r\n"));
    QVERIFY(WriteFile("liveupdate.ini.temp", "partial\r\n"));
    QVERIFY(WriteFile("download/a.txt", "a"));
    QVERIFY(WriteFile("download/processing.liv", "a.txt;1\r\n"));

    QScopedPointer<GPUpdaterQ> window(MakeWindow());
    DialogAnswerer answerer;
    // The answer is set before close(), so the question raised during close() gets it.
    answerer.answerWith(QMessageBox::StandardButton(answer));
    window->close();

    QCOMPARE(answerer.titles(), QStringList{"Exit Setup"});
    QCOMPARE(answerer.texts().value(0),
             QStringLiteral("Setup is not complete.\r\nIf you exit now, the program will not be installed.\r\n\r\n"
                            "You may run Setup again at another time to complete the installation.\r\n\r\nExit Setup?"));
    QCOMPARE(window->isVisible(), !abandoned);
    // The ledger is untouched either way. Only Ok removes the pending ledger and moves downloads
    // to download_temp, and no lobby start is recorded.
    QCOMPARE(ReadFile("liveupdate.ini"), QByteArray("old\r\n"));
    QCOMPARE(ReadFile("liveupdate.ini.temp"), abandoned ? kAbsent : QByteArray("partial\r\n"));
    QCOMPARE(ReadFile("download_temp/a.txt"), abandoned ? QByteArray("a") : kAbsent);
    QCOMPARE(ReadFile("download/a.txt"), abandoned ? kAbsent : QByteArray("a"));
    QCOMPARE(Fixture::LobbyRecord(m_pDir->path()), QString());
}

void TestFinish::escapeAsksTheSameQuestion()
{
    QVERIFY(WriteFile("download/a.txt", "a"));
    QScopedPointer<GPUpdaterQ> window(MakeWindow());
    DialogAnswerer answerer;

    answerer.answerWith(QMessageBox::Cancel);
    QTest::keyClick(window.data(), Qt::Key_Escape);
    QCOMPARE(answerer.titles(), QStringList{"Exit Setup"});
    QVERIFY(window->isVisible());
    QCOMPARE(ReadFile("download/a.txt"), QByteArray("a"));

    answerer.answerWith(QMessageBox::Ok);
    QTest::keyClick(window.data(), Qt::Key_Escape);
    // Both key presses asked the question. The Cancel left the run alone, and only the second
    // answer abandoned it.
    QCOMPARE(answerer.seen(), 2);
    QVERIFY(!window->isVisible());
    QCOMPARE(ReadFile("download_temp/a.txt"), QByteArray("a"));
}

QTEST_MAIN(TestFinish)
#include "tst_finish.moc"
