#include "UpdateDocument.h"

#include "FileLines.h"

#include <QDomNodeList>

namespace {

const QString kPlatformTag = QStringLiteral("FLATFORM");
const QString kSiteTag = QStringLiteral("SITEKEY");
const QString kBrandTag = QStringLiteral("BRANDNAME");
const QString kName = QStringLiteral("name");

bool IsTag(const QDomElement& element, const QString& tag)
{
    return element.tagName().compare(tag, Qt::CaseInsensitive) == 0;
}

// Every element below root in document order: the order in which the launcher stores values,
// so the last one of a name is the one it keeps.
void CollectElements(const QDomElement& root, QList<QDomElement>* out)
{
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        out->append(child);
        CollectElements(child, out);
    }
}

} // namespace

QString UpdateDocument::RelativePath()
{
    return QStringLiteral("poker/pokerclient_4_0_0/liveupdate/updateinformations.xml");
}

bool UpdateDocument::Load(const QByteArray& bytes, QString* error)
{
    m_document = QDomDocument();
    if (bytes.isEmpty()) {
        m_document.appendChild(m_document.createElement(QStringLiteral("UPDATEINFORMATIONS")));
        return true;
    }
    // Decoded as the launcher decodes it, so both see the same text.
    QString message;
    int line = 0;
    int column = 0;
    if (!m_document.setContent(FileLines::BytesToText(bytes), false, &message, &line, &column)) {
        *error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(message);
        return false;
    }
    return true;
}

QDomElement UpdateDocument::FindBrand(const QString& platform, const QString& siteKey, const QString& brandKey,
                                      QDomElement* platformElement, QDomElement* container) const
{
    *platformElement = QDomElement();
    *container = QDomElement();
    const QDomElement root = m_document.documentElement();
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (IsTag(child, kPlatformTag) && child.attribute(kName).compare(platform, Qt::CaseInsensitive) == 0) {
            *platformElement = child;
            break;
        }
    }
    if (platformElement->isNull())
        return QDomElement();

    // The first matching site key is entered and its later siblings are never looked at; a brand
    // is taken from whichever level the walk has reached.
    QDomElement level = *platformElement;
    for (;;) {
        QDomElement next;
        for (QDomElement child = level.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            if (IsTag(child, kSiteTag)) {
                if (child.attribute(kName) == siteKey) {
                    next = child;
                    break;
                }
            } else if (IsTag(child, kBrandTag) && child.attribute(kName) == brandKey) {
                *container = level;
                return child;
            }
        }
        if (next.isNull()) {
            *container = level;
            return QDomElement();
        }
        level = next;
    }
}

QString UpdateDocument::Value(const QString& platform, const QString& siteKey, const QString& brandKey,
                              const QString& key) const
{
    QDomElement platformElement;
    QDomElement container;
    const QDomElement brand = FindBrand(platform, siteKey, brandKey, &platformElement, &container);
    if (brand.isNull())
        return QString();
    QList<QDomElement> elements;
    CollectElements(brand, &elements);
    QString value;
    for (const QDomElement& element : elements) {
        if (element.nodeName() == key)
            value = element.text();
    }
    return value;
}

void UpdateDocument::SetValues(const QString& platform, const QString& siteKey, const QString& brandKey,
                               const QList<QPair<QString, QString>>& values)
{
    QDomElement platformElement;
    QDomElement container;
    QDomElement brand = FindBrand(platform, siteKey, brandKey, &platformElement, &container);
    if (brand.isNull()) {
        if (platformElement.isNull()) {
            platformElement = m_document.createElement(kPlatformTag);
            platformElement.setAttribute(kName, platform);
            m_document.documentElement().appendChild(platformElement);
            container = platformElement;
        }
        if (container == platformElement) {
            // No site of that key on this platform yet: the brand goes into a new one.
            QDomElement site = m_document.createElement(kSiteTag);
            site.setAttribute(kName, siteKey);
            platformElement.appendChild(site);
            container = site;
        }
        brand = m_document.createElement(kBrandTag);
        brand.setAttribute(kName, brandKey);
        container.appendChild(brand);
    }

    for (const auto& value : values) {
        // The launcher keeps the last element of a name anywhere below the brand: leave exactly one.
        QList<QDomElement> elements;
        CollectElements(brand, &elements);
        QDomElement kept;
        for (QDomElement& element : elements) {
            if (element.nodeName() != value.first)
                continue;
            if (kept.isNull() && element.parentNode() == brand)
                kept = element;
            else
                element.parentNode().removeChild(element);
        }
        if (kept.isNull()) {
            kept = m_document.createElement(value.first);
            brand.appendChild(kept);
        }
        while (kept.hasChildNodes())
            kept.removeChild(kept.firstChild());
        kept.appendChild(m_document.createTextNode(value.second));
    }
}

QByteArray UpdateDocument::ToBytes() const
{
    // The launcher reads the bytes as Latin-1; the declaration says so, so that every other
    // reader sees the same text.
    QDomDocument document = m_document.cloneNode(true).toDocument();
    for (QDomNode node = document.firstChild(); !node.isNull();) {
        const QDomNode next = node.nextSibling();
        if (node.isProcessingInstruction() && node.nodeName() == QLatin1String("xml"))
            document.removeChild(node);
        node = next;
    }
    document.insertBefore(document.createProcessingInstruction(
                              QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"ISO-8859-1\"")),
                          document.firstChild());

    // Characters beyond Latin-1 can only sit in text or attribute values (the document was
    // read as Latin-1; new names are the caller's values), where a reference stands for them.
    QString text;
    const QString serialized = document.toString(4);
    const QList<uint> codePoints = serialized.toUcs4();
    for (uint codePoint : codePoints) {
        if (codePoint > 0xff)
            text += QStringLiteral("&#x%1;").arg(codePoint, 0, 16);
        else
            text += QChar(char16_t(codePoint));
    }
    return text.toLatin1();
}
