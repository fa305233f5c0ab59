/*
 * Drives a GPUpdaterQ window in-process against a LoopbackServer and checks how it handles each
 * answer to its update-information request. init builds a temporary working folder with a lobby
 * stub and a listening server, and resets the shared GPHttpRequestQ singleton's failed count and
 * timeout. StartRun then creates the window, points it at the server and sends the first request.
 * cleanup deletes the window before the server, the folder guard and the folder. Each test sets up
 * responses before StartRun, then waits for the dialog's accepted or rejected signal and checks
 * the server log, the message boxes DialogAnswerer saw and the lobby record.
 */
#include "BuildConfig.h"
#include "DialogAnswerer.h"
#include "Fixture.h"
#include "GPHttpRequestQ.h"
#include "GPUpdaterQ.h"
#include "LoopbackServer.h"

#include <QLabel>
#include <QProgressBar>
#include <QtTest>

// The update run in-process: dispatch of each answer, the error box, retries and give-up.
class TestDispatch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unreadableInformationEndsOnOk();
    void updateDueRequestsFileListFromDocument();
    void noUpdateDueGoesToFinish();
    void twoFailuresThenSuccess();
    void serverThatNeverAnswersGivesUp();
    void redirectIsFailureWithUnknownError();
    void secondErrorBoxClosesFirst();
    void unknownAnswerKindChangesNothing();

private:
    // The default 20 ms retry wait keeps the retrying tests short; serverThatNeverAnswersGivesUp
    // passes a longer wait so it can measure it.
    void StartRun(int retryWaitMs = 20);
    // Wraps the given XML fragment in the update-information document under the build's brand key.
    static QByteArray Document(const QString& values);

    // All four are owned by the test object and deleted in cleanup. m_pWindow stays null in tests
    // that build their own window on the stack, and deleting null is a no-op.
    QTemporaryDir* m_pDir = nullptr;
    ScopedCurrentDir* m_pCwd = nullptr;
    LoopbackServer* m_pServer = nullptr;
    GPUpdaterQ* m_pWindow = nullptr;
};

namespace {
// Every run first requests this path, so most tests route or enqueue their responses here.
const QString kInformationPath = QStringLiteral("/poker/pokerclient_4_0_0/liveupdate/updateinformations.xml");
}

QByteArray TestDispatch::Document(const QString& values)
{
    // %2 is inserted unescaped, so callers must pass well-formed elements such as
    // "<HOSTNAME>x</HOSTNAME>".
    return QStringLiteral("<?xml version=\"1.0\"?><UPDATEINFORMATIONS><FLATFORM name=\"WINDOWS\"><SITEKEY name=\"MIT\">"
                          "<BRANDNAME name=\"%1\">%2</BRANDNAME></SITEKEY></FLATFORM></UPDATEINFORMATIONS>")
        .arg(QStringLiteral(KAVREN_BRAND_KEY), values)
        .toUtf8();
}

void TestDispatch::init()
{
    m_pDir = new QTemporaryDir;
    QVERIFY(m_pDir->isValid());
    // Later relative reads, such as currentVer.ini in updateDueRequestsFileListFromDocument, rely
    // on this guard's folder being the temporary one.
    m_pCwd = new ScopedCurrentDir(m_pDir->path());
    QVERIFY(m_pCwd->ok());
    QVERIFY(Fixture::MakeLobbyStub(m_pDir->path()));
    m_pServer = new LoopbackServer;
    QVERIFY(m_pServer->listen());
    // The singleton outlives each test, so its failure count is reset here; otherwise
    // twoFailuresThenSuccess could not expect exactly 2.
    GPHttpRequestQ::GetInstance()->ResetFailedCount();
    GPHttpRequestQ::GetInstance()->SetTimeoutInterval(5000);
}

void TestDispatch::cleanup()
{
    // The window goes first, while the server it may still talk to is alive.
    delete m_pWindow;
    m_pWindow = nullptr;
    delete m_pServer;
    delete m_pCwd;
    delete m_pDir;
}

void TestDispatch::StartRun(int retryWaitMs)
{
    m_pWindow = new GPUpdaterQ;
    m_pWindow->InitWindow(QRectF(0, 0, 394, 142));
    m_pWindow->SetUpdateServer(QStringLiteral("127.0.0.1"), m_pServer->port());
    m_pWindow->SetRetryWait(retryWaitMs);
    m_pWindow->SetApplicationFolder(m_pDir->path());
    m_pWindow->show();
    // The server lives in this process, so no answer can be handled until a wait spins the event
    // loop. That is why spies made after StartRun still catch the signal.
    m_pWindow->RequestUpdateInformation();
}

void TestDispatch::unreadableInformationEndsOnOk()
{
    // An empty body cannot be read as a document. The run shows one error box, answered Ok, and is
    // rejected without starting the lobby.
    m_pServer->setRoute(kInformationPath, LoopbackResponse::ok(QByteArray()));
    DialogAnswerer answerer;
    answerer.answerWith(QMessageBox::Ok);
    StartRun();
    QSignalSpy rejected(m_pWindow, &QDialog::rejected);

    QVERIFY(rejected.wait(10000));
    QCOMPARE(answerer.titles(), QStringList{"Error"});
    QCOMPARE(answerer.texts(), QStringList{"Information loaded failed"});
    QCOMPARE(Fixture::LobbyRecord(m_pDir->path()), QString());
}

void TestDispatch::updateDueRequestsFileListFromDocument()
{
    // HOSTNAME and HOSTPORT point back at the same server, so the list request arrives here. The
    // request log shows its path is BRANDPATH, then VERSION, then liveupdate.ini.
    m_pServer->setRoute(kInformationPath,
                        LoopbackResponse::ok(Document(QStringLiteral("<VERSION>1.2</VERSION><HOSTNAME>127.0.0.1</HOSTNAME>"
                                                                     "<HOSTPORT>%1</HOSTPORT><BRANDPATH>brand</BRANDPATH>")
                                                          .arg(m_pServer->port()))));
    // An empty list: nothing to plan, the run goes to the finish.
    m_pServer->setRoute(QStringLiteral("/brand/1.2/liveupdate.ini"), LoopbackResponse::ok(QByteArray()));
    StartRun();
    QSignalSpy accepted(m_pWindow, &QDialog::accepted);
    QVERIFY(accepted.wait(10000));

    QCOMPARE(m_pServer->requests(), (QStringList{kInformationPath, "/brand/1.2/liveupdate.ini"}));
    // The info label shows the name of the file last requested.
    QCOMPARE(m_pWindow->GetInfoLabel()->text(), QStringLiteral("liveupdate.ini"));
    QCOMPARE(Fixture::ReadFile("currentVer.ini"), QByteArray("1.2"));
    // The lobby stub writes its record asynchronously, so the check polls instead of reading once.
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pDir->path()).isEmpty(); }, 10000));
}

void TestDispatch::noUpdateDueGoesToFinish()
{
    // With no VERSION element, no update is due and only the document is requested.
    m_pServer->setRoute(kInformationPath, LoopbackResponse::ok(Document(QStringLiteral("<HOSTNAME>x</HOSTNAME>"))));
    StartRun();
    QSignalSpy accepted(m_pWindow, &QDialog::accepted);
    QVERIFY(accepted.wait(10000));
    QCOMPARE(m_pServer->requests(), QStringList{kInformationPath});
    QCOMPARE(m_pWindow->GetProgressBar()->maximum(), 0); // the busy indicator of the finish
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pDir->path()).isEmpty(); }, 10000));
}

void TestDispatch::twoFailuresThenSuccess()
{
    // The two queued failures are served first, one per request; the route then answers the third
    // attempt, as the count of 3 below confirms.
    m_pServer->enqueue(kInformationPath, LoopbackResponse::withStatus(500));
    m_pServer->enqueue(kInformationPath, LoopbackResponse::withStatus(503));
    m_pServer->setRoute(kInformationPath, LoopbackResponse::ok(Document(QStringLiteral("<HOSTNAME>x</HOSTNAME>"))));
    DialogAnswerer answerer;
    QList<int> barAtRequest;
    // Records the bar value as each attempt reaches the server; 0, 1, 2 shows the bar counts
    // attempts.
    connect(m_pServer, &LoopbackServer::requestReceived, this,
            [&] { barAtRequest << m_pWindow->GetProgressBar()->value(); });
    StartRun();
    QCOMPARE(m_pWindow->GetProgressBar()->value(), 0); // raised from the reset state by the first request
    QSignalSpy accepted(m_pWindow, &QDialog::accepted);
    QVERIFY(accepted.wait(10000));

    QCOMPARE(barAtRequest, (QList<int>{0, 1, 2})); // once per attempt
    // Two failures stay below the error-box threshold; the other tests show the first box at the
    // third failure.
    QCOMPARE(answerer.seen(), 0);
    QCOMPARE(m_pServer->count(kInformationPath), 3);
    // A later success leaves the failure count at 2 rather than clearing it.
    QCOMPARE(GPHttpRequestQ::GetInstance()->GetFailedCount(), 2);
    QCOMPARE(m_pWindow->GetProgressBar()->maximum(), 0);
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pDir->path()).isEmpty(); }, 10000));
}

void TestDispatch::serverThatNeverAnswersGivesUp()
{
    const int waitMs = 100;
    // Every attempt fails with 404. The texts checked below end in "Not Found", not the body
    // "gone".
    m_pServer->setRoute(kInformationPath, LoopbackResponse::withStatus(404, "gone"));
    DialogAnswerer answerer;
    answerer.answerWith(QMessageBox::Ok);
    QList<int> attemptsAtMessage;
    QElapsedTimer clock;
    qint64 firstMessageAt = 0;
    // Records the server's attempt count at each box, giving 3 for the first box and 12 for the
    // apology.
    answerer.onShown([&](QMessageBox*) {
        attemptsAtMessage << m_pServer->count(kInformationPath);
        if (attemptsAtMessage.size() == 1)
            firstMessageAt = clock.elapsed();
    });
    clock.start();
    StartRun(waitMs);
    QSignalSpy rejected(m_pWindow, &QDialog::rejected);
    QVERIFY(rejected.wait(30000));

    // The first message at the third failure, the apology at the twelfth, nothing after it.
    QCOMPARE(attemptsAtMessage, (QList<int>{3, 12}));
    QCOMPARE(m_pServer->count(kInformationPath), 12);
    // Attempts 3 through 12 have nine waits between them, so at least 9 × 100 = 900 ms pass after
    // the first box.
    QVERIFY(clock.elapsed() - firstMessageAt >= 9 * waitMs); // nine more attempts, each after a full wait
    QCOMPARE(answerer.titles(), (QStringList{"Error", "Error"}));
    QVERIFY(answerer.texts().at(0).startsWith(
        "There seems to be a temporary problem affecting the Poker client installation. We will continue to attempt "
        "to download the client.("));
    // The first text ends with the reason in parentheses followed by CRLF; the apology's text ends
    // without one.
    QVERIFY2(answerer.texts().at(0).endsWith("Not Found)\r\n"), qPrintable(answerer.texts().at(0)));
    QVERIFY(answerer.texts().at(1).startsWith(
        "There seems to be a temporary problem affecting the Poker client installation. Please try again in a few "
        "minutes. Sorry for any inconvenience caused.\r\n("));
    QVERIFY(answerer.texts().at(1).endsWith("Not Found)"));
    QCOMPARE(Fixture::LobbyRecord(m_pDir->path()), QString());
}

void TestDispatch::redirectIsFailureWithUnknownError()
{
    // Three redirects count as three failures and so bring one error box. The fourth request gets
    // the document and the run is accepted.
    for (int i = 0; i < 3; ++i)
        m_pServer->enqueue(kInformationPath, LoopbackResponse::redirect(302, "http://127.0.0.1:1/elsewhere"));
    m_pServer->setRoute(kInformationPath, LoopbackResponse::ok(Document(QStringLiteral("<HOSTNAME>x</HOSTNAME>"))));
    DialogAnswerer answerer;
    answerer.answerWith(QMessageBox::Ok);
    StartRun();
    QSignalSpy accepted(m_pWindow, &QDialog::accepted);
    QVERIFY(accepted.wait(10000));
    QCOMPARE(answerer.seen(), 1);
    QVERIFY2(answerer.texts().at(0).endsWith("(Unknown error)\r\n"), qPrintable(answerer.texts().at(0)));
    // Four requests, all to the information path, show that the redirect target on port 1 was
    // never contacted.
    QCOMPARE(m_pServer->requests(), QStringList(4, kInformationPath)); // the redirect was never followed
    QVERIFY(QTest::qWaitFor([&] { return !Fixture::LobbyRecord(m_pDir->path()).isEmpty(); }, 10000));
}

void TestDispatch::secondErrorBoxClosesFirst()
{
    // No server is involved; the test only exercises ShowErrorMessage.
    GPUpdaterQ window;
    window.InitWindow(QRectF(0, 0, 394, 142));
    DialogAnswerer answerer;
    // Hold leaves the first box open, so the timer below runs inside its modal loop.
    answerer.answerWith(DialogAnswerer::Hold);
    int innerResult = -1;
    // Waits until the first box is on screen, then answers Ok for the rest and opens a second box
    // from inside the first.
    QTimer::singleShot(0, &window, [&] {
        QVERIFY(QTest::qWaitFor([&] { return answerer.seen() == 1; }, 5000));
        answerer.answerWith(QMessageBox::Ok);
        innerResult = window.ShowErrorMessage(QStringLiteral("second"));
    });
    const int outerResult = window.ShowErrorMessage(QStringLiteral("first"));
    QCOMPARE(answerer.texts(), (QStringList{"first", "second"}));
    QCOMPARE(innerResult, int(QMessageBox::Ok));
    // The first call returns 0, not a button code, once the second box has closed it.
    QCOMPARE(outerResult, 0);
}

void TestDispatch::unknownAnswerKindChangesNothing()
{
    m_pServer->setRoute(QStringLiteral("/x"), LoopbackResponse::ok("body"));
    GPUpdaterQ window;
    window.InitWindow(QRectF(0, 0, 394, 142));
    window.show();
    QSignalSpy done(GPHttpRequestQ::GetInstance(), &GPHttpRequestQ::requestDone);
    // The window has no handling for answer kind 7. Below, it stays visible, its label is
    // untouched and no further request is sent.
    GPHttpRequestQ::GetInstance()->StartRequest(m_pServer->url("/x"), 7);
    QVERIFY(done.wait(10000));
    QVERIFY(window.isVisible());
    QCOMPARE(m_pServer->requests(), QStringList{"/x"});
    QCOMPARE(window.GetInfoLabel()->text(), QString());
}

QTEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"
