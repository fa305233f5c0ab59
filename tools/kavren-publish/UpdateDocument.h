#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QPair>
#include <QString>

// The update information document, edited in place: one platform/site/brand entry is set and
// everything else in the document is kept. Entries are found by the launcher's own rules.
class UpdateDocument
{
public:
    // Where the document lies below the served root.
    static QString RelativePath();

    // The document as stored (empty: start a new one). False, with *error, when it is not
    // well-formed: the launcher could not read it either, and guessing would lose entries.
    bool Load(const QByteArray& bytes, QString* error);

    // The value the launcher of that platform, site and brand reads for key; null when none.
    QString Value(const QString& platform, const QString& siteKey, const QString& brandKey,
                  const QString& key) const;

    // Makes the launcher of that platform, site and brand read exactly these values, creating
    // the platform, site and brand elements that are missing.
    void SetValues(const QString& platform, const QString& siteKey, const QString& brandKey,
                   const QList<QPair<QString, QString>>& values);

    // The bytes to store, as the launcher decodes them: Latin-1, anything beyond it as a
    // character reference.
    QByteArray ToBytes() const;

private:
    // The BRANDNAME the launcher reads (null when none). *platformElement receives the platform
    // element it walked into and *container the element where its walk ended: the place for a
    // missing brand.
    QDomElement FindBrand(const QString& platform, const QString& siteKey, const QString& brandKey,
                          QDomElement* platformElement, QDomElement* container) const;

    QDomDocument m_document;
};
