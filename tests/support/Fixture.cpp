#include "Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace Fixture {

bool WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(content) == content.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

bool MakeLobbyStub(const QString& folder)
{
    const QString program = QDir(folder).filePath(QStringLiteral("Lobby"));
    if (!WriteFile(program, "#!/bin/sh\n"
                            "out=\"$(dirname \"$0\")/lobby-ran.txt\"\n"
                            "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; pwd; } > \"$out.part\"\n"
                            "mv \"$out.part\" \"$out\"\n"))
        return false;
    return QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QString LobbyRecord(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("lobby-ran.txt")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), ReadFile(path));
    }
    return files;
}

} // namespace Fixture

ScopedCurrentDir::ScopedCurrentDir(const QString& path)
    : m_previous(QDir::currentPath())
    , m_bOk(QDir::setCurrent(path))
{
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    QDir::setCurrent(m_previous);
}
