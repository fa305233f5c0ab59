#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class QFileInfo;

// The client files of one release: every regular file below a folder, checked against what
// the launcher can install, before anything is written.
class SourceTree
{
public:
    // Walks the folder. True when it holds at least one file and every entry is publishable;
    // otherwise Problems() names each refused entry.
    bool Scan(const QString& folder);

    // Paths relative to the folder, "/"-separated, sorted.
    QStringList Files() const { return m_files; }
    QStringList Problems() const { return m_problems; }

    // Why the launcher could not install an entry of this name (empty when it can). topLevel:
    // the entry lies directly in the installation folder, among the launcher's own state files.
    static QString NameProblem(const QString& name, bool topLevel);

private:
    void Walk(const QString& folder, const QString& prefix);
    void CheckEntry(const QFileInfo& info, const QString& prefix);
    void Refuse(const QString& path, const QString& reason);

    QStringList m_files;
    QStringList m_problems;
    // Folder path + "/" + case-folded name -> the name first seen there.
    QHash<QString, QString> m_foldedNames;
};
