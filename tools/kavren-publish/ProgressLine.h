#pragma once

#include <QElapsedTimer>
#include <QString>

// "[12/300] path" on standard error once a run has taken a while: rewritten in place on a
// terminal, otherwise one line at every further 5 %.
class ProgressLine
{
public:
    explicit ProgressLine(int total);

    void Step(int done, const QString& path);
    // Clears an in-place line, so what follows starts on a clean line.
    void Finish();

private:
    QElapsedTimer m_timer;
    int m_total = 0;
    bool m_terminal = false;
    bool m_shown = false;
    int m_lastStep = -1;
};
