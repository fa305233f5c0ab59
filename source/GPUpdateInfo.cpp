/*
 * Parses the update information XML and keeps the name and text of each element under the entry
 * for this build. Load refuses empty or too deeply nested text, builds a DOM and picks the
 * FLATFORM child whose name matches Platform(). FindBrand descends through SITEKEY elements named
 * SiteKey() to the BRANDNAME element named m_brandKey, and ReadValues flattens everything below it
 * into m_values. The getters look up fixed keys and give an empty string when a key is absent.
 * m_values is cleared only once the document parses, so a refused document keeps the values of the
 * previous load.
 */
#include "GPUpdateInfo.h"

#include "BuildConfig.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QXmlStreamReader>

namespace {
// Far deeper than any real document. The reading below recurses once per level, and Qt's own
// document building slows down sharply with depth: a hostile document nested some ten thousand
// levels deep would exhaust the stack or hold the launcher for minutes.
const int kMaxDepth = 64;

// A streaming pass counts open elements without building a tree and stops at the first one past
// the limit: 65 nested elements give true. Malformed text ends the loop through the reader's error
// and is refused later by setContent.
bool NestedTooDeeply(const QString& text)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxDepth)
            return true;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return false;
}
} // namespace

GPUpdateInfo::GPUpdateInfo()
    : m_brandKey(QStringLiteral(KAVREN_BRAND_KEY))
{
}

GPUpdateInfo* GPUpdateInfo::GetInstance()
{
    static GPUpdateInfo* s_pInstance = nullptr;
    if (!s_pInstance)
        s_pInstance = new GPUpdateInfo;
    return s_pInstance;
}

bool GPUpdateInfo::Load(const QString& text)
{
    if (text.isEmpty() || NestedTooDeeply(text))
        return false;

    QDomDocument document;
    // Parsed without namespace processing, so tag names compare as written.
    if (!document.setContent(text, false))
        return false;

    m_values.clear();

    const QDomElement root = document.documentElement();
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        // Only the first matching platform is used, and its result becomes Load's result; tag and
        // name compare case-insensitively.
        if (child.tagName().compare(QLatin1String("FLATFORM"), Qt::CaseInsensitive) == 0
            && child.attribute(QStringLiteral("name")).compare(Platform(), Qt::CaseInsensitive) == 0)
            return FindBrand(child);
    }
    // With no matching platform, the load succeeds with no values.
    return true;
}

bool GPUpdateInfo::FindBrand(const QDomElement& element)
{
    if (element.isNull())
        return false;

    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.tagName().compare(QLatin1String("SITEKEY"), Qt::CaseInsensitive) == 0) {
            // Unlike the platform name, the site key compares case-sensitively; the first match is
            // followed, and later siblings are not examined.
            if (child.attribute(QStringLiteral("name")) == SiteKey())
                return FindBrand(child);
        } else if (child.tagName().compare(QLatin1String("BRANDNAME"), Qt::CaseInsensitive) == 0
                   && child.attribute(QStringLiteral("name")) == m_brandKey) {
            return ReadValues(child);
        }
    }
    return true;
}

bool GPUpdateInfo::ReadValues(const QDomElement& element)
{
    // A brand element with no children counts as failure.
    if (element.isNull() || !element.hasChildNodes())
        return false;

    const QDomNodeList children = element.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement child = children.at(i).toElement();
        if (child.isNull())
            continue;
        // insert overwrites, so a later element with the same name wins; text() joins all
        // descendant text, so <A><B>x</B></A> gives A="x" and B="x".
        m_values.insert(child.nodeName(), child.text());
        if (child.hasChildNodes())
            ReadValues(child);
    }
    return true;
}

QString GPUpdateInfo::Value(const QString& key) const
{
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? QString() : it.value();
}

QString GPUpdateInfo::GetVersion() const { return Value(QStringLiteral("VERSION")); }
QString GPUpdateInfo::GetHostName() const { return Value(QStringLiteral("HOSTNAME")); }
QString GPUpdateInfo::GetHostPort() const { return Value(QStringLiteral("HOSTPORT")); }
QString GPUpdateInfo::GetBrandPath() const { return Value(QStringLiteral("BRANDPATH")); }
