/*
 * Builds, reads and compares file trees for tests, and fakes a launched program. BuildTree turns
 * leaf strings into files below the working directory. Snapshot walks a real folder back into
 * leaves, and Leaves normalizes them, so a test can compare both lists directly; Tree gives the
 * same kind of walk as a path-to-content map. MakeLobbyStub writes a shell script that records how
 * it was run, and LobbyRecord reads that record back. ScopedCurrentDir pairs with BuildTree by
 * switching the working directory until it goes out of scope.
 */
#include "Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringDecoder>

namespace Fixture {

bool WriteFile(const QString& path, const QByteArray& content)
{
    // Parent folders are created first, so a nested path needs no separate mkpath; if that fails,
    // it only shows up as the open below failing.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as failure, not just a failed open.
    return file.write(content) == content.size();
}

QByteArray ReadFile(const QString& path, const QByteArray& ifAbsent)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : ifAbsent;
}

QString Md5Hex(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

bool MakeLobbyStub(const QString& folder)
{
    const QString program = QDir(folder).filePath(QStringLiteral("Lobby"));
    // Each run replaces lobby-ran.txt in one step by writing a .part file and renaming it, so
    // LobbyRecord never reads a half-written record.
    if (!WriteFile(program, "#!/bin/sh\n"
                            "out=\"$(dirname \"$0\")/lobby-ran.txt\"\n"
                            "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; pwd; } > \"$out.part\"\n"
                            "mv \"$out.part\" \"$out\"\n"))
        return false;
    // The execute bits are added to whatever permissions the new file got, leaving its read and
    // write bits as they are.
    return QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QString LobbyRecord(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("lobby-ran.txt")));
    // An empty string means the stub has not run, or its record could not be opened.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QMap<QString, QByteArray> Tree(const QString& root, TreeEntries entries)
{
    const bool all = entries == TreeEntries::All;
    // Relative to an absolute root: QDir::relativeFilePath returns relative paths unchanged.
    const QDir rootDir(QFileInfo(root).absoluteFilePath());
    const QDir::Filters filter = all ? QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot
                                     : QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot;
    QMap<QString, QByteArray> files;
    QDirIterator it(rootDir.path(), filter, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = rootDir.relativeFilePath(path);
        // Folder keys end in '/', so a folder and a file of the same name never share a key; in
        // Files mode no folders are listed at all.
        if (info.isDir())
            files.insert(relative + QLatin1Char('/'), QByteArrayLiteral("<folder>"));
        else if (info.isFile())
            files.insert(relative, ReadFile(path));
        else // opening a FIFO would block
            files.insert(relative, QByteArrayLiteral("<special>"));
    }
    return files;
}

bool BuildTree(const QStringList& leaves)
{
    for (const QString& leaf : leaves) {
        const QString path = LeafPath(leaf);
        if (path.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        // Content is everything after the first '=', so it may itself contain '='; without '=' the
        // file holds its own path. Paths, cut by LeafPath at the first '=', cannot contain one.
        const QString content = leaf.contains(QLatin1Char('=')) ? leaf.section(QLatin1Char('='), 1) : path;
        if (!WriteFile(path, content.toUtf8()))
            return false;
    }
    return true;
}

QString LeafPath(const QString& leaf)
{
    return leaf.section(QLatin1Char('='), 0, 0);
}

QString Leaf(const QString& path, const QByteArray& content)
{
    // A file holding its own path prints as the bare path, the same form BuildTree reads as that
    // content, so snapshots of built trees round-trip; an empty file gives "path=".
    if (content == path.toUtf8())
        return path;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(content);
    // Example: a 100-byte text file becomes "a.bin=<100 bytes, md5 …>", and so does a 3-byte file
    // that is not valid UTF-8.
    if (content.size() > 64 || decoder.hasError())
        return QStringLiteral("%1=<%2 bytes, md5 %3>").arg(path).arg(content.size()).arg(Md5Hex(content));
    return path + QLatin1Char('=') + text;
}

QStringList Leaves(QStringList leaves)
{
    // Sorting makes equal leaves adjacent and puts every "a/..." entry right after "a/". Example:
    // {"b", "a/", "a/x=1", "a/"} sorts to {"a/", "a/", "a/x=1", "b"}, dedupes to {"a/", "a/x=1",
    // "b"} and yields {"a/x=1", "b"}.
    leaves.sort();
    leaves.removeDuplicates();
    QStringList result;
    for (int i = 0; i < leaves.size(); ++i) {
        const QString& leaf = leaves.at(i);
        // Sorted, whatever lies below a folder follows it directly.
        if (leaf.endsWith(QLatin1Char('/')) && i + 1 < leaves.size() && leaves.at(i + 1).startsWith(leaf))
            continue;
        result << leaf;
    }
    return result;
}

QStringList Snapshot(const QString& root)
{
    const QDir rootDir(QFileInfo(root).absoluteFilePath()); // see Tree
    QStringList leaves;
    QDirIterator it(rootDir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString path = rootDir.relativeFilePath(info.filePath());
        if (info.isDir()) {
            leaves << path + QLatin1Char('/');
            continue;
        }
        // Anything that is neither a folder nor a regular file, such as a FIFO, socket or dangling
        // link, is recorded without being opened.
        if (!info.isFile()) {
            leaves << path + QStringLiteral("=<special>");
            continue;
        }
        QFile file(info.filePath());
        leaves << (file.open(QIODevice::ReadOnly) ? Leaf(path, file.readAll())
                                                   : path + QStringLiteral("=<unreadable>"));
    }
    // Passing through Leaves drops the folder entries that have children, so only empty folders
    // remain, and the order no longer depends on the iterator.
    return Leaves(leaves);
}

} // namespace Fixture

// m_previous is filled before the switch because it is declared first; m_bOk records whether the
// switch happened.
ScopedCurrentDir::ScopedCurrentDir(const QString& path)
    : m_previous(QDir::currentPath())
    , m_bOk(QDir::setCurrent(path))
{
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    // Restores unconditionally, even when the constructor's switch failed.
    QDir::setCurrent(m_previous);
}
