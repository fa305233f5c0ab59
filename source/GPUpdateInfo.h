#pragma once

#include <QMap>
#include <QString>

class QDomElement;

// Process-wide holder of the update information values (element name -> text) for this
// launcher's platform, site and brand.
class GPUpdateInfo
{
public:
    static GPUpdateInfo* GetInstance();

    // This launcher's platform and site key, as selected in the document.
    static QString Platform() { return QStringLiteral("WINDOWS"); }
    static QString SiteKey() { return QStringLiteral("MIT"); }

    bool Load(const QString& text);

    QString GetVersion() const;
    QString GetHostName() const;
    QString GetHostPort() const;
    QString GetBrandPath() const;

    // The brand key compared with BRANDNAME's name; the build's value by default.
    void SetBrandKey(const QString& brandKey) { m_brandKey = brandKey; }
    QString GetBrandKey() const { return m_brandKey; }

    GPUpdateInfo();

private:
    bool FindBrand(const QDomElement& element);
    bool ReadValues(const QDomElement& element);
    QString Value(const QString& key) const;

    QMap<QString, QString> m_values;
    QString m_brandKey;
};
