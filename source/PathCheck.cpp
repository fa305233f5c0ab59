#include "PathCheck.h"

#include <QRegularExpression>
#include <QStringList>

bool IsSafeRelativePath(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return false;
    for (const QChar ch : path) {
        if (ch.category() == QChar::Other_Control)
            return false;
    }
    // Both separators count on every platform: a list made for one system is read on all.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList segments = path.split(separators);
    if (segments.first().contains(QLatin1Char(':'))) // drive ("C:") or scheme ("file:") prefix
        return false;
    // Windows drops trailing dots and spaces from a segment, so "...", ".. " or " .." may climb
    // out there as ".." does: no segment of dots and spaces alone with two dots or more.
    static const QRegularExpression parentLike(QStringLiteral("^[. ]*\\.[. ]*\\.[. ]*$"));
    for (const QString& segment : segments) {
        if (parentLike.match(segment).hasMatch())
            return false;
    }
    // The last segment must name a file: "", "." ("a/", ".", "./") name a folder, possibly the
    // very folder the path is joined under.
    const QString& name = segments.last();
    return !name.isEmpty() && name != QLatin1String(".");
}
