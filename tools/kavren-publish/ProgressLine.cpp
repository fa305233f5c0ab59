/*
 * The constructor starts the timer and checks once whether standard error is a terminal. Step
 * stays silent for the first second, then either rewrites one line in place or prints a new line
 * each time progress reaches another twentieth of the total. Finish erases an in-place line and
 * clears m_shown.
 */
#include "ProgressLine.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define KAVREN_ISATTY(fd) _isatty(fd)
#define KAVREN_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define KAVREN_ISATTY(fd) isatty(fd)
#define KAVREN_FILENO(f) fileno(f)
#endif

namespace {
// Short runs stay quiet.
const qint64 kQuietMs = 1000;
const int kLineWidth = 100;
} // namespace

ProgressLine::ProgressLine(int total)
    : m_total(total)
    , m_terminal(KAVREN_ISATTY(KAVREN_FILENO(stderr)) != 0)
{
    m_timer.start();
}

void ProgressLine::Step(int done, const QString& path)
{
    // A zero or negative total also keeps the division below from running. Once a line has been
    // shown, the quiet second no longer applies.
    if (m_total <= 0 || (!m_shown && m_timer.elapsed() < kQuietMs))
        return;
    QString line = QStringLiteral("[%1/%2] %3").arg(done).arg(m_total).arg(path);
    if (m_terminal) {
        if (line.size() > kLineWidth)
            line = line.left(kLineWidth - 3) + QStringLiteral("...");
        // "\033[K" clears what a longer earlier line left.
        std::fprintf(stderr, "\r%s\033[K", line.toLocal8Bit().constData());
    } else {
        // Example: done 45 of 300 gives 45 * 20 / 300 = 3. The 64-bit product keeps a large done
        // from overflowing.
        const int step = int(qint64(done) * 20 / m_total);
        // m_lastStep starts at -1, so the first line printed after the quiet second always shows,
        // even at step 0.
        if (step <= m_lastStep)
            return;
        m_lastStep = step;
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    }
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::Finish()
{
    if (m_terminal && m_shown) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    m_shown = false;
}
