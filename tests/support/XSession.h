#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QProcess;

// A private X display (Xvfb) on which the real program shows its real windows, and a keyboard
// (xdotool) to answer them the way a person would. Needs no window manager.
class XSession : public QObject
{
    Q_OBJECT
public:
    explicit XSession(QObject* parent = nullptr);
    ~XSession() override;

    // The programs this needs that cannot be found (empty when all are installed).
    static QStringList missingTools();

    // Starts the X server on a display number that no other server uses.
    bool start();
    void stop();
    QString display() const { return m_display; } // ":N", empty before start()
    QString errorString() const { return m_error; }

    // The system environment, with the program shown on this display through Qt's X11 plugin.
    QProcessEnvironment environment() const;

    // Visible windows whose title matches the (extended) regular expression: X window ids.
    QStringList visibleWindows(const QString& titlePattern) const;
    // Gives the window the keyboard focus, then presses the key (xdotool names: Return, Escape).
    bool pressKey(const QString& windowId, const QString& key) const;

private:
    bool runTool(const QStringList& arguments, QByteArray* output = nullptr) const;

    QProcess* m_pServer = nullptr;
    QString m_display;
    QString m_error;
};
