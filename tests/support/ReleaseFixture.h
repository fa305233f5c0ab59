#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Writes what an update server serves for one release into a folder, the way the publisher
// lays it out: the update information document, the version's file list and the payloads.
class ReleaseFixture
{
public:
    ReleaseFixture(const QString& root, const QString& brandPath, const QString& host, int port);

    // path -> content of every client file, and path -> revision (default: the version).
    void Publish(const QString& version, const QMap<QString, QByteArray>& files,
                 const QMap<QString, QString>& stamps = {});
    // A document that names no version: no update due.
    void PublishNoVersion();
    // Overwrites one payload on the server (e.g. with garbage).
    void ReplacePayload(const QString& version, const QString& path, const QByteArray& payload);

    QString ListPath(const QString& version) const; // server path of the file list
    QString PayloadPath(const QString& version, const QString& path) const;
    static QString InformationPath();
    // A varied release: nested folders, the launcher's own file, an empty file, a few MiB.
    static QMap<QString, QByteArray> SampleFiles();

private:
    void WriteDocument(const QString& versionElement);

    QString m_root;
    QString m_brandPath;
    QString m_host;
    int m_nPort;
};
