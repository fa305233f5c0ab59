#include "XSession.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#endif

namespace {
const char* const kServerProgram = "Xvfb";
const char* const kKeyboardProgram = "xdotool";
const int kStartTimeoutMs = 20000;
const int kToolTimeoutMs = 10000;
} // namespace

XSession::XSession(QObject* parent)
    : QObject(parent)
{
}

XSession::~XSession()
{
    stop();
}

QStringList XSession::missingTools()
{
    QStringList missing;
    for (const char* program : {kServerProgram, kKeyboardProgram}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            missing << QLatin1String(program);
    }
    return missing;
}

bool XSession::start()
{
    stop();
    m_error.clear();
    m_pServer = new QProcess(this);
    // -displayfd: the server takes the first free display itself and writes its number to
    // stdout, so parallel sessions never race for one.
    m_pServer->setProgram(QLatin1String(kServerProgram));
    m_pServer->setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
#ifdef Q_OS_LINUX
    // Dies with the test process, even one ended by a watchdog; its clients (the program under
    // test) then lose their display and end too.
    m_pServer->setChildProcessModifier([]() { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_pServer->start();
    if (!m_pServer->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("Xvfb did not start: %1").arg(m_pServer->errorString());
        stop();
        return false;
    }

    QByteArray announced;
    QElapsedTimer clock;
    clock.start();
    while (!announced.contains('\n') && clock.elapsed() < kStartTimeoutMs
           && m_pServer->state() == QProcess::Running) {
        m_pServer->waitForReadyRead(200);
        announced += m_pServer->readAllStandardOutput();
    }
    bool ok = false;
    const int number = announced.trimmed().toInt(&ok);
    if (!announced.contains('\n') || !ok) {
        m_error = QStringLiteral("Xvfb announced no display: %1")
                      .arg(QString::fromLocal8Bit(m_pServer->readAllStandardError()));
        stop();
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

void XSession::stop()
{
    if (!m_pServer)
        return;
    if (m_pServer->state() != QProcess::NotRunning) {
        m_pServer->terminate(); // lets the server remove its lock file and socket
        if (!m_pServer->waitForFinished(5000)) {
            m_pServer->kill();
            m_pServer->waitForFinished(5000);
        }
    }
    delete m_pServer;
    m_pServer = nullptr;
    m_display.clear();
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

QStringList XSession::visibleWindows(const QString& titlePattern) const
{
    QByteArray output;
    // Exit status 1 only says that nothing matched.
    runTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern},
            &output);
    return QString::fromLatin1(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool XSession::pressKey(const QString& windowId, const QString& key) const
{
    // Without a window manager there is no "activate"; focusing the window is what a click does.
    return runTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId, QStringLiteral("key"), key});
}

bool XSession::runTool(const QStringList& arguments, QByteArray* output) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(environment);
    tool.start(QLatin1String(kKeyboardProgram), arguments);
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
