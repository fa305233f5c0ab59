// The executable's Windows resources: the .rc must compile with the MinGW resource compiler, and
// what ends up in the object (icon group, version block, manifest) is read back and checked the
// way Windows reads it. The manifest itself is checked as XML everywhere.

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

const char* const kWindres = "x86_64-w64-mingw32-windres";
const char* const kAsmV1 = "urn:schemas-microsoft-com:asm.v1";
const char* const kAsmV3 = "urn:schemas-microsoft-com:asm.v3";

// Resource types as numbered by Windows.
const int kRtIcon = 3;
const int kRtVersion = 16;
const int kRtGroupIcon = 14;
const int kRtManifest = 24;

QString winDir()
{
    return QStringLiteral(KAVREN_SOURCE_DIR "/source/win");
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

quint16 word(const QByteArray& data, int offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

quint32 dword(const QByteArray& data, int offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

int align4(int offset)
{
    return (offset + 3) & ~3;
}

// One resource of a .res file. Numbered types and names are kept as "#<n>", as Windows spells them.
struct Resource
{
    QString type;
    QString name;
    quint16 language = 0;
    QByteArray data;
};

QString resourceId(int n)
{
    return QStringLiteral("#%1").arg(n);
}

// A type or name field of a resource header: 0xFFFF and a number, or a NUL-terminated UTF-16 text.
bool readId(const QByteArray& data, int* pOffset, int end, QString* pId)
{
    if (*pOffset + 2 > end)
        return false;
    if (word(data, *pOffset) == 0xFFFF) {
        if (*pOffset + 4 > end)
            return false;
        *pId = resourceId(word(data, *pOffset + 2));
        *pOffset += 4;
        return true;
    }
    QString text;
    for (;;) {
        if (*pOffset + 2 > end)
            return false;
        const quint16 c = word(data, *pOffset);
        *pOffset += 2;
        if (c == 0)
            break;
        text.append(QChar(c));
    }
    *pId = text;
    return true;
}

bool parseRes(const QByteArray& data, QList<Resource>* pResources, QString* pError)
{
    int offset = 0;
    while (offset + 8 <= data.size()) {
        const quint32 dataSize = dword(data, offset);
        const quint32 headerSize = dword(data, offset + 4);
        const qint64 dataStart = qint64(offset) + headerSize;
        const qint64 dataEnd = dataStart + dataSize;
        if (headerSize < 16 || dataEnd > data.size()) {
            *pError = QStringLiteral("resource header at %1 runs past the file").arg(offset);
            return false;
        }
        Resource resource;
        int field = offset + 8;
        if (!readId(data, &field, int(dataStart), &resource.type)
            || !readId(data, &field, int(dataStart), &resource.name)) {
            *pError = QStringLiteral("bad type or name at %1").arg(offset);
            return false;
        }
        field = align4(field);
        if (field + 16 > dataStart) {
            *pError = QStringLiteral("short resource header at %1").arg(offset);
            return false;
        }
        resource.language = word(data, field + 6);
        resource.data = data.mid(int(dataStart), int(dataSize));
        // A .res file opens with an empty entry that only marks the format.
        if (resource.type != resourceId(0))
            pResources->append(resource);
        offset = align4(int(dataEnd));
    }
    return true;
}

// The version block is a tree of nodes: length, value length, type (1 text, 0 binary), a UTF-16
// key, then the value and the children, each aligned to four bytes. Flattened here into
// "StringFileInfo/040904b0/ProductName" -> text; the root's binary value is kept under "".
void parseVersionNode(const QByteArray& data, int offset, int end, const QString& parentPath, bool bRoot,
                      QMap<QString, QByteArray>* pValues, QMap<QString, QString>* pTexts)
{
    while (offset + 6 <= end) {
        const int length = word(data, offset);
        const int valueLength = word(data, offset + 2);
        const int type = word(data, offset + 4);
        if (length < 6 || offset + length > end)
            return;
        const int nodeEnd = offset + length;
        QString key;
        int field = offset + 6;
        while (field + 2 <= nodeEnd) {
            const quint16 c = word(data, field);
            field += 2;
            if (c == 0)
                break;
            key.append(QChar(c));
        }
        field = align4(field);
        const QString path = bRoot ? QString() : parentPath.isEmpty() ? key : parentPath + QLatin1Char('/') + key;
        if (valueLength > 0 && type == 1) {
            // Read up to the NUL: tools disagree on whether the length counts bytes or characters.
            QString text;
            while (field + 2 <= nodeEnd) {
                const quint16 c = word(data, field);
                field += 2;
                if (c == 0)
                    break;
                text.append(QChar(c));
            }
            pTexts->insert(path, text);
            field = align4(field);
        } else if (valueLength > 0) {
            pValues->insert(path, data.mid(field, valueLength));
            field = align4(field + valueLength);
        }
        parseVersionNode(data, field, nodeEnd, path, false, pValues, pTexts);
        offset = align4(nodeEnd);
    }
}

} // namespace

class tst_WinResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void manifestRequestsAdministrator();
    void compilesToCoff();
    void iconGroupHoldsThreeSizes();
    void versionNumbers();
    void versionStrings_data();
    void versionStrings();
    void manifestIsProcessManifest();

private:
    const Resource* find(const QString& type, const QString& name) const;

    QTemporaryDir m_work;
    QString m_windres;
    QString m_skipReason;
    bool m_bCompiled = false;
    QString m_compileLog;
    QByteArray m_object;
    QList<Resource> m_resources;
    QMap<QString, QByteArray> m_versionValues;
    QMap<QString, QString> m_versionTexts;
};

void tst_WinResources::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_windres = QStandardPaths::findExecutable(QLatin1String(kWindres));
    if (m_windres.isEmpty()) {
        m_skipReason = QStringLiteral("%1 is not on PATH (apt-get install binutils-mingw-w64-x86-64)")
                           .arg(QLatin1String(kWindres));
        return;
    }

    // windres preprocesses with the MinGW compiler; where only the binutils are installed the
    // host's C preprocessor does the same job for a file without includes.
    QStringList preprocessor;
    if (QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-gcc")).isEmpty()) {
        const QString cpp = QStandardPaths::findExecutable(QStringLiteral("cpp"));
        if (cpp.isEmpty()) {
            m_skipReason = QStringLiteral("neither x86_64-w64-mingw32-gcc nor cpp is on PATH for windres");
            m_windres.clear();
            return;
        }
        preprocessor << QStringLiteral("--preprocessor=%1").arg(cpp);
    }

    // Run from an unrelated folder, as a build folder would: the icon and manifest named in the
    // .rc must be found beside the .rc itself.
    const QString object = m_work.filePath(QStringLiteral("KavrenPoker.rc.obj"));
    const QString res = m_work.filePath(QStringLiteral("KavrenPoker.res"));
    auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(m_work.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_windres, arguments);
        const bool finished = process.waitForFinished(120000);
        m_compileLog += QString::fromLocal8Bit(process.readAll());
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    m_bCompiled = run(preprocessor + QStringList{QStringLiteral("-i"), winDir() + QStringLiteral("/KavrenPoker.rc"),
                                                 QStringLiteral("-O"), QStringLiteral("coff"),
                                                 QStringLiteral("-o"), object});
    if (!m_bCompiled)
        return;
    m_object = readAll(object);

    // Read the resources back out of the object, not out of the .rc: this is what gets linked.
    if (!run({QStringLiteral("-J"), QStringLiteral("coff"), QStringLiteral("-i"), object,
              QStringLiteral("-O"), QStringLiteral("res"), QStringLiteral("-o"), res})) {
        m_compileLog += QStringLiteral("\ncould not convert the object back to .res");
        m_bCompiled = false;
        return;
    }
    QString error;
    if (!parseRes(readAll(res), &m_resources, &error)) {
        m_compileLog += QStringLiteral("\n") + error;
        m_bCompiled = false;
        return;
    }
    if (const Resource* version = find(resourceId(kRtVersion), resourceId(1)))
        parseVersionNode(version->data, 0, version->data.size(), QString(), true, &m_versionValues, &m_versionTexts);
}

const Resource* tst_WinResources::find(const QString& type, const QString& name) const
{
    for (const Resource& resource : m_resources) {
        if (resource.type == type && resource.name == name)
            return &resource;
    }
    return nullptr;
}

#define REQUIRE_RESOURCES()                                                       \
    do {                                                                          \
        if (m_windres.isEmpty())                                                  \
            QSKIP(qPrintable(m_skipReason));                                      \
        QVERIFY2(m_bCompiled, qPrintable(m_compileLog));                           \
    } while (false)

void tst_WinResources::manifestRequestsAdministrator()
{
    const QByteArray text = readAll(winDir() + QStringLiteral("/KavrenPoker.manifest"));
    QVERIFY(!text.isEmpty());

    QDomDocument document;
    QString error;
    int line = 0;
    QVERIFY2(document.setContent(text, true, &error, &line),
             qPrintable(QStringLiteral("line %1: %2").arg(line).arg(error)));

    const QDomElement assembly = document.documentElement();
    QCOMPARE(assembly.localName(), QStringLiteral("assembly"));
    QCOMPARE(assembly.namespaceURI(), QLatin1String(kAsmV1));
    QCOMPARE(assembly.attribute(QStringLiteral("manifestVersion")), QStringLiteral("1.0"));

    // Windows honours the request only at trustInfo/security/requestedPrivileges in the v3 namespace.
    const QDomNodeList levels = document.elementsByTagNameNS(QLatin1String(kAsmV3), QStringLiteral("requestedExecutionLevel"));
    QCOMPARE(levels.count(), 1);
    const QDomElement level = levels.at(0).toElement();
    QCOMPARE(level.attribute(QStringLiteral("level")), QStringLiteral("requireAdministrator"));
    QCOMPARE(level.attribute(QStringLiteral("uiAccess")), QStringLiteral("false"));

    QStringList ancestors;
    for (QDomNode node = level.parentNode(); node.isElement(); node = node.parentNode())
        ancestors.prepend(node.localName() + QLatin1Char('@') + node.namespaceURI());
    QCOMPARE(ancestors, (QStringList{QStringLiteral("assembly@") + QLatin1String(kAsmV1),
                                     QStringLiteral("trustInfo@") + QLatin1String(kAsmV3),
                                     QStringLiteral("security@") + QLatin1String(kAsmV3),
                                     QStringLiteral("requestedPrivileges@") + QLatin1String(kAsmV3)}));
}

void tst_WinResources::compilesToCoff()
{
    REQUIRE_RESOURCES();
    // An x86-64 COFF object (machine 0x8664) whose first section holds the resources.
    QVERIFY(m_object.size() > 20 + 40);
    QCOMPARE(word(m_object, 0), quint16(0x8664));
    QVERIFY(word(m_object, 2) >= 1);
    QCOMPARE(word(m_object, 16), quint16(0)); // no optional header in an object file
    QCOMPARE(m_object.mid(20, 8), QByteArray(".rsrc\0\0\0", 8));
    QVERIFY(!m_resources.isEmpty());
}

void tst_WinResources::iconGroupHoldsThreeSizes()
{
    REQUIRE_RESOURCES();
    QList<const Resource*> groups;
    for (const Resource& resource : m_resources) {
        if (resource.type == resourceId(kRtGroupIcon))
            groups.append(&resource);
    }
    QCOMPARE(groups.size(), 1);
    const QByteArray& group = groups.first()->data;
    QVERIFY(group.size() >= 6);
    QCOMPARE(word(group, 2), quint16(1)); // icons, not cursors
    const int count = word(group, 4);
    QCOMPARE(count, 3);
    QCOMPARE(group.size(), 6 + count * 14);

    QSet<int> sizes;
    for (int i = 0; i < count; ++i) {
        const int entry = 6 + i * 14;
        const int width = quint8(group.at(entry));
        const int height = quint8(group.at(entry + 1));
        const int bits = word(group, entry + 6);
        const quint32 bytes = dword(group, entry + 8);
        const int id = word(group, entry + 12);
        const QString where = QStringLiteral("icon %1 (%2 x %3)").arg(i).arg(width).arg(height);
        QVERIFY2(width == height, qPrintable(where));
        QVERIFY2(bits == 32, qPrintable(where + QStringLiteral(": %1 bits").arg(bits)));
        sizes.insert(width);

        // Each entry names an icon image of that size and depth: a DIB with the AND mask below
        // the colour rows (hence twice the height), or PNG data.
        const Resource* image = find(resourceId(kRtIcon), resourceId(id));
        QVERIFY2(image, qPrintable(where + QStringLiteral(": no icon image #%1").arg(id)));
        QCOMPARE(quint32(image->data.size()), bytes);
        if (image->data.startsWith("\x89PNG")) {
            const QImage png = QImage::fromData(image->data, "PNG");
            QCOMPARE(png.size(), QSize(width, height));
        } else {
            QVERIFY(image->data.size() >= 40);
            QCOMPARE(dword(image->data, 0), quint32(40));
            QCOMPARE(qint32(dword(image->data, 4)), qint32(width));
            QCOMPARE(qint32(dword(image->data, 8)), qint32(2 * height));
            QCOMPARE(word(image->data, 14), quint16(32));
        }
    }
    QCOMPARE(sizes, (QSet<int>{48, 32, 16}));
}

void tst_WinResources::versionNumbers()
{
    REQUIRE_RESOURCES();
    QVERIFY(find(resourceId(kRtVersion), resourceId(1)));

    // The fixed part, the numbers Explorer shows: 4.10.0.0 for file and product.
    const QByteArray fixed = m_versionValues.value(QString());
    QCOMPARE(fixed.size(), 52);
    QCOMPARE(dword(fixed, 0), quint32(0xFEEF04BD));
    QCOMPARE(dword(fixed, 8), quint32((4 << 16) | 10));  // file version, major.minor
    QCOMPARE(dword(fixed, 12), quint32(0));              // file version, build.revision
    QCOMPARE(dword(fixed, 16), quint32((4 << 16) | 10)); // product version
    QCOMPARE(dword(fixed, 20), quint32(0));
    QCOMPARE(dword(fixed, 36), quint32(1));              // an application

    // The language of the string table is announced in the translation list.
    const QByteArray translation = m_versionValues.value(QStringLiteral("VarFileInfo/Translation"));
    QCOMPARE(translation.size(), 4);
    QCOMPARE(word(translation, 0), quint16(0x0409));
    QCOMPARE(word(translation, 2), quint16(1200));
}

void tst_WinResources::versionStrings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file version") << QStringLiteral("FileVersion") << QStringLiteral("4, 10, 0, 0");
    QTest::newRow("product version") << QStringLiteral("ProductVersion") << QStringLiteral("4, 10, 0, 0");
    QTest::newRow("product name") << QStringLiteral("ProductName") << QStringLiteral("Poker Client");
    QTest::newRow("file name") << QStringLiteral("OriginalFilename") << QStringLiteral("KavrenPoker.exe");
    QTest::newRow("internal name") << QStringLiteral("InternalName") << QStringLiteral("KavrenPoker");
    QTest::newRow("company") << QStringLiteral("CompanyName") << QStringLiteral("Kavren");
}

void tst_WinResources::versionStrings()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    REQUIRE_RESOURCES();
    QVERIFY(find(resourceId(kRtVersion), resourceId(1)));
    // US English, Unicode: the table Windows falls back to when none matches the user's language.
    const QString path = QStringLiteral("StringFileInfo/040904b0/") + key;
    QVERIFY2(m_versionTexts.contains(path), qPrintable(QStringList(m_versionTexts.keys()).join(QLatin1String(", "))));
    QCOMPARE(m_versionTexts.value(path), expected);
}

void tst_WinResources::manifestIsProcessManifest()
{
    REQUIRE_RESOURCES();
    // Windows reads the process manifest from RT_MANIFEST resource 1 only.
    const Resource* manifest = find(resourceId(kRtManifest), resourceId(1));
    QVERIFY(manifest);
    QCOMPARE(manifest->data, readAll(winDir() + QStringLiteral("/KavrenPoker.manifest")));
    int manifests = 0;
    for (const Resource& resource : m_resources)
        manifests += resource.type == resourceId(kRtManifest) ? 1 : 0;
    QCOMPARE(manifests, 1);
}

QTEST_GUILESS_MAIN(tst_WinResources)
#include "tst_winresources.moc"
