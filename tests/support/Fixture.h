#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

class QTemporaryDir;

// Small helpers for tests that work in a throw-away application folder.
namespace Fixture {

// Writes a file (creating its folders) below base; returns false on failure.
bool WriteFile(const QString& path, const QByteArray& content);
// The whole file, or ifAbsent when it cannot be read (pass an empty array where a missing file
// must read like an empty one).
QByteArray ReadFile(const QString& path, const QByteArray& ifAbsent = QByteArrayLiteral("<absent>"));
// Lower-case hex MD5 of content.
QString Md5Hex(const QByteArray& content);
// A stand-in client program "Lobby" in folder: records its argument count, its arguments
// (one per line) and its working directory into "lobby-ran.txt" there.
bool MakeLobbyStub(const QString& folder);
QString LobbyRecord(const QString& folder);

// What Tree lists besides the regular files.
enum class TreeEntries {
    Files, // hidden files included, nothing else
    All,   // also each folder as "relative/path/" -> "<folder>" and anything else (FIFOs, sockets,
           // dangling links) as "<special>", so equal trees mean nothing was added or left behind
};
// Every file below root as "relative/path" -> content, for comparing whole trees.
QMap<QString, QByteArray> Tree(const QString& root, TreeEntries entries = TreeEntries::Files);

// Trees as lists of leaves, for table-driven cases: "a/b.txt=text" is a file holding "text"
// (UTF-8), "a/b.txt" a file whose content is its own path (so a copied file shows where it came
// from), "a/empty/" an empty folder. Folders above a leaf exist implicitly.
//
// Creates the leaves relative to the working directory.
bool BuildTree(const QStringList& leaves);
// The path part of a leaf.
QString LeafPath(const QString& leaf);
// The leaf of one file; contents over 64 bytes, or not UTF-8, as "<size bytes, md5 hex>" to keep
// failure output readable.
QString Leaf(const QString& path, const QByteArray& content);
// Leaves in the form Snapshot gives: sorted, without duplicates, and without folder entries that
// have something below them.
QStringList Leaves(QStringList leaves);
// Everything below root (hidden and system entries included) as leaves relative to it; a folder
// appears only when empty. A missing root gives no leaves.
QStringList Snapshot(const QString& root);

} // namespace Fixture

// Makes a folder the working directory for the lifetime of the object.
class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const QString& path);
    ~ScopedCurrentDir();
    bool ok() const { return m_bOk; }

private:
    QString m_previous;
    bool m_bOk = false;
};
