#pragma once

#include "GPFileEntry.h"
#include "PublishOptions.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// Publishes one release: checks every client file first, writes the version folder (payloads,
// file list, signature) beside its final place and renames it in, and replaces the update
// information document last, so a client never sees a document naming a half-written version.
class ReleasePublisher
{
public:
    explicit ReleasePublisher(const PublishOptions& options);

    // True when the release and the document are in place. Otherwise *errors holds one line
    // per problem and, unless a line says otherwise, nothing was published.
    bool Publish(QStringList* errors);

    // Notes worth showing that did not stop the run.
    QStringList Warnings() const { return m_warnings; }
    // One line saying what was published.
    QString Summary() const;

private:
    bool PublishLocked(QStringList* errors);
    bool CheckOutputPlace(QString* error) const;
    bool CheckSigning(QString* error) const;
    bool PrepareDocument(QString* error);
    bool CheckDocumentReadsBack(const QByteArray& bytes, QString* error) const;
    void ReadPreviousList();
    void RemoveStaleFolders(const QString& brandFolder);
    bool WriteVersionFolder(const QString& folder, QString* error);
    bool WriteFile(const QString& relativePath, const QString& folder, GPFileEntry* entry, QString* error);
    bool ReadReusablePayload(const QString& payloadFile, const GPFileEntry& entry, QByteArray* payload) const;
    bool PutInPlace(const QString& partial, const QString& target, QString* error);
    bool WriteDocument(QString* error) const;

    QString BrandFolder() const;
    QString VersionFolder() const;

    PublishOptions m_options;
    QStringList m_files;
    QStringList m_warnings;

    QByteArray m_documentBytes;
    QString m_previousVersion;                  // empty: no earlier release to compare with
    QHash<QString, GPFileEntry> m_previousList; // path -> entry of the previous version's list
    qint64 m_serial = 0;                        // 0: unsigned
    QString m_comment;

    int m_changed = 0;
    int m_unchanged = 0;
};
