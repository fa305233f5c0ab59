#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class QTemporaryDir;

// Small helpers for tests that work in a throw-away application folder.
namespace Fixture {

// Writes a file (creating its folders) below base; returns false on failure.
bool WriteFile(const QString& path, const QByteArray& content);
// The whole file, or "<absent>" when it cannot be read.
QByteArray ReadFile(const QString& path);
// A stand-in client program "Lobby" in folder: records its argument count, its arguments
// (one per line) and its working directory into "lobby-ran.txt" there.
bool MakeLobbyStub(const QString& folder);
QString LobbyRecord(const QString& folder);
// Every file below root as "relative/path" -> content, for comparing whole trees.
QMap<QString, QByteArray> Tree(const QString& root);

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
