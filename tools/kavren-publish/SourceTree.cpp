/*
 * Gathers the files of a release folder and refuses every entry the launcher could not install as
 * named. Scan resets the three members, then Walk lists each folder and hands every entry to
 * CheckEntry. CheckEntry tests the name with NameProblem and refuses links, hidden entries,
 * case-twins and unreadable or oversized files. It recurses into accepted folders and records
 * accepted files. Refuse turns each rejection into a one-line message in m_problems, and one bad
 * entry does not stop the walk, so a single scan reports all of them.
 */
#include "SourceTree.h"

#include "PathCheck.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Names the launcher uses for its own state in the installation folder; a client file of that
// name would be overwritten by it, or overwrite it. Windows folds case, so the match does too.
const char* const kReservedTopLevel[] = {
    "liveupdate.ini", "liveupdate.ini.temp", "liveupdate.serial", "processing.liv", "currentVer.ini",
    "complusionVer.ini", "updateinformations.xml", "KavrenPoker.lock", "download", "download_temp",
};

// Device names Windows gives no file, whatever the extension.
bool IsWindowsDeviceName(const QString& name)
{
    // Only the part before the first dot counts, trimmed and uppercased: "con .txt" gives "CON"
    // and "com3.log" gives "COM3".
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    if (fixed.contains(base))
        return true;
    // Exactly three letters and one digit from 1 to 9: "LPT1" matches, while "COM0" and "COM10" do
    // not.
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
        && base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
}

// Control characters and the odd ones out shown as \xNN, so an error line stays one line.
QString Printable(const QString& text)
{
    QString shown;
    for (const QChar ch : text) {
        // A tab becomes "\x09" and a newline "\x0a": the code is written in hex, padded to two
        // digits.
        if (ch.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += ch;
    }
    return shown;
}

} // namespace

QString SourceTree::NameProblem(const QString& name, bool topLevel)
{
    // The checks run in this order, and the first hit is the only reason given: ".a;b" is reported
    // as hidden, not for its ";".
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("hidden (the name starts with \".\"; the launcher's installer skips hidden files)");
    if (name.contains(QLatin1Char(';')))
        return QStringLiteral("a \";\" in the name would split its line of the file list");
    for (const QChar ch : name) {
        // Surrogates are above Latin-1 too, so this also catches characters outside the BMP.
        if (ch.unicode() > 0xff)
            return QStringLiteral("the name has a character outside Latin-1, which the launcher's ledger "
                                  "cannot store");
    }
    // Reached only with Latin-1 names, so any control character found here is a C0 or C1 one.
    for (const QChar ch : name) {
        if (ch.category() == QChar::Other_Control)
            return QStringLiteral("the name has a control character");
        if (QStringLiteral("\\/:*?\"<>|").contains(ch))
            return QStringLiteral("the name has \"%1\", which Windows does not allow in file names").arg(ch);
    }
    if (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.')))
        return QStringLiteral("the name ends in a space or \".\", which Windows drops");
    if (IsWindowsDeviceName(name))
        return QStringLiteral("Windows reserves the name for a device");
    if (topLevel) {
        // Only entries directly in the source folder are compared, ignoring case: "CurrentVer.INI"
        // at the top is refused, but the same name in a subfolder is not.
        for (const char* reserved : kReservedTopLevel) {
            if (name.compare(QLatin1String(reserved), Qt::CaseInsensitive) == 0)
                return QStringLiteral("the launcher keeps its own \"%1\" in the installation folder")
                    .arg(QLatin1String(reserved));
        }
    }
    return QString();
}

bool SourceTree::Scan(const QString& folder)
{
    // Clears the state of any earlier scan, so one object can scan again.
    m_files.clear();
    m_problems.clear();
    m_foldedNames.clear();

    const QFileInfo root(folder);
    if (!root.isDir()) {
        m_problems.append(QStringLiteral("'%1': not a folder").arg(folder));
        return false;
    }
    Walk(root.absoluteFilePath(), QString());
    // QString ordering compares UTF-16 code units, so "B.txt" sorts before "a.txt".
    std::sort(m_files.begin(), m_files.end());
    // The empty-folder message is added only when nothing else was refused, since refused entries
    // also leave m_files empty.
    if (m_files.isEmpty() && m_problems.isEmpty())
        m_problems.append(QStringLiteral("'%1': no files to publish").arg(folder));
    return m_problems.isEmpty();
}

void SourceTree::Walk(const QString& folder, const QString& prefix)
{
    QDir dir(folder);
    // System brings in broken links, sockets and devices, so they are refused rather than missed.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // An empty list alone could mean an empty folder; the readability test tells the two apart.
    // The source folder itself is reported as ".".
    if (entries.isEmpty() && !dir.isReadable())
        Refuse(prefix.isEmpty() ? QStringLiteral(".") : prefix, QStringLiteral("the folder cannot be read"));
    for (const QFileInfo& info : entries)
        CheckEntry(info, prefix);
}

void SourceTree::CheckEntry(const QFileInfo& info, const QString& prefix)
{
    const QString name = info.fileName();
    const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;

    // Links are refused before the name checks, so a link with a bad name gets only this message,
    // and a link to a folder is never followed.
    if (info.isSymLink() || info.isShortcut() || info.isJunction()) {
        Refuse(path, QStringLiteral("a symbolic link (publish the file itself)"));
        return;
    }
    QString problem = NameProblem(name, prefix.isEmpty());
    if (problem.isEmpty() && info.isHidden())
        problem = QStringLiteral("hidden (the launcher's installer skips hidden files)");
    // Runs only when the name itself passed, and checks the whole relative path with the
    // PathCheck.h test.
    if (problem.isEmpty() && !IsSafeRelativePath(path))
        problem = QStringLiteral("the launcher refuses this path");
    if (!problem.isEmpty()) {
        Refuse(path, problem);
        return;
    }

    // Windows folds letter case: two names in one folder that differ only in case are one file there.
    const QString key = prefix + QLatin1Char('/') + name.toCaseFolded();
    const auto seen = m_foldedNames.constFind(key);
    if (seen != m_foldedNames.constEnd()) {
        const QString other = prefix.isEmpty() ? seen.value() : prefix + QLatin1Char('/') + seen.value();
        Refuse(path, QStringLiteral("differs only in letter case from '%1'").arg(Printable(other)));
        return;
    }
    // Inserted before recursing, so a folder's name stays registered even when entries inside it
    // are refused.
    m_foldedNames.insert(key, name);

    if (info.isDir()) {
        Walk(info.absoluteFilePath(), path);
    } else if (info.isFile()) {
        if (!info.isReadable())
            Refuse(path, QStringLiteral("the file cannot be read"));
        else if (info.size() > qint64(0xffffffffU))
            Refuse(path, QStringLiteral("larger than the payload format's 4 GiB limit"));
        else
            m_files.append(path);
    } else {
        // Anything else that QDir::System brought in, such as sockets and devices.
        Refuse(path, QStringLiteral("not a regular file"));
    }
}

void SourceTree::Refuse(const QString& path, const QString& reason)
{
    // The path goes through Printable so control characters cannot break the line; the reason text
    // is used as is.
    m_problems.append(QStringLiteral("'%1': %2").arg(Printable(path), reason));
}
