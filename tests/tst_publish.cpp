// The release publisher, run as the real program: the tree it writes is read back with the
// launcher's own readers (file list, payloads, update information document, signatures).
#include "FileLines.h"
#include "Fixture.h"
#include "GPUpdateInfo.h"
#include "Payload.h"
#include "ReleaseSignature.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Brand key passed as --brand-key on every run; GPUpdateInfo is given the same key to pick this
// brand's entry from the document, and the document tests match it against the name attribute with
// exact letter case.
const QString kBrand = QStringLiteral("5_brand.example");
// Brand path passed as --brand-path; VersionFolder puts each release at m_root/kavren/<version>,
// and the launcher is expected to read this value back as the brand path.
const QString kBrandPath = QStringLiteral("kavren");
// The three bytes ReadList requires at the start of every published liveupdate.ini.
const QByteArray kBom("\xEF\xBB\xBF");

// Outcome of one publisher run; exitCode stays -1 when the process did not finish in time or did
// not exit normally, so any comparison with 0, 1 or 2 then fails.
struct RunResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Compressible text with some variety, so packing is not trivial.
QByteArray Text(int lines, const char* seed)
{
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += QByteArray(seed) + ' ' + QByteArray::number(i * 7919 % 1000) + "\r\n";
    return text;
}

// Deterministic pseudo-random bytes, so the same size and seed always give the same content and
// compare equal across publishes.
QByteArray Binary(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        // Linear congruential step in 32-bit unsigned arithmetic (wraps modulo 2^32); only the top
        // byte is kept. With seed 1: 1 * 1664525 + 1013904223 = 1015568748, and 1015568748 >> 24 =
        // 60, so the first byte is 60.
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// The VERSION of one entry, found by plain element names: platform, then site (none when
// empty), then brand. Independent of the launcher's walk, to see that other entries survive.
QString VersionAt(const QByteArray& document, const QString& platform, const QString& site, const QString& brand)
{
    // Parse failure returns "<unreadable>" instead of failing, so QCOMPARE in document() prints a
    // readable mismatch.
    QDomDocument dom;
    if (!dom.setContent(FileLines::BytesToText(document)))
        return QStringLiteral("<unreadable>");
    // First direct child whose tag matches case-insensitively and whose name attribute matches
    // exactly; later matching siblings are never looked at. On a null parent firstChildElement
    // gives a null element, so a missing level falls through to "<missing>".
    auto child = [](const QDomElement& parent, const QString& tag, const QString& name) {
        for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.tagName().compare(tag, Qt::CaseInsensitive) == 0 && e.attribute(QStringLiteral("name")) == name)
                return e;
        }
        return QDomElement();
    };
    // Walk platform, then site, then brand; if any level is absent the brand lookup starts from a
    // null element and ends null.
    QDomElement level = child(dom.documentElement(), QStringLiteral("FLATFORM"), platform);
    // An empty site skips the SITEKEY level, for a brand placed straight under the platform.
    if (!site.isEmpty())
        level = child(level, QStringLiteral("SITEKEY"), site);
    const QDomElement brandElement = child(level, QStringLiteral("BRANDNAME"), brand);
    // A found brand with no VERSION child yields an empty string rather than "<missing>".
    return brandElement.isNull() ? QStringLiteral("<missing>")
                                 : brandElement.firstChildElement(QStringLiteral("VERSION")).text();
}

// Counts BRANDNAME elements named brand at any depth below parent, including ones nested inside
// another match, since the recursion runs on every child, matching or not.
int CountBrandElements(const QDomElement& parent, const QString& brand)
{
    int count = 0;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName().compare(QLatin1String("BRANDNAME"), Qt::CaseInsensitive) == 0
            && e.attribute(QStringLiteral("name")) == brand)
            ++count;
        // Recursing into each child whatever its tag lets a brand hidden under an unexpected
        // element still be counted.
        count += CountBrandElements(e, brand);
    }
    return count;
}

// Document-level entry point: -1 marks a document that does not parse, which no expected count in
// document_data equals.
int CountBrandElements(const QByteArray& document, const QString& brand)
{
    QDomDocument dom;
    // Decoded with the launcher's own BytesToText so the count sees the same text the launcher
    // would.
    return dom.setContent(FileLines::BytesToText(document)) ? CountBrandElements(dom.documentElement(), brand) : -1;
}

} // namespace

// Runs the built publisher as a separate process against a fresh temporary tree per test and
// checks both its exit code and stderr wording and the bytes it leaves on disk.
class tst_Publish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void publishesTree();
    void revisions();
    void document_data();
    void document();
    void refusedSource_data();
    void refusedSource();
    void refusedByOutput_data();
    void refusedByOutput();
    void forceReplacesVersion();
    void concurrentPublishRefused();
    void signing();
    void failingSignerPublishesNothing();
    void usageErrors_data();
    void usageErrors();
    void help();

private:
    // Runs the publisher with exactly these arguments; tests for usage errors call it directly so
    // they control every option.
    RunResult Publish(const QStringList& arguments);
    // Adds the standard source, output, version, brand path and brand key options, with extra
    // appended last.
    RunResult PublishVersion(const QString& version, const QStringList& extra = {});
    // Replaces the whole source tree with files, keyed by relative path with '/' separators.
    bool MakeSource(const QMap<QString, QByteArray>& files);
    // Fixed location of the update information document under the output root, independent of
    // brand path and version.
    QString DocumentPath() const;
    QString VersionFolder(const QString& version) const { return m_root + '/' + kBrandPath + '/' + version; }
    // The list of a published version, checked for the byte-order mark and CRLF line ends.
    QVector<GPFileEntry> ReadList(const QString& version);
    // Path to stamp map of a published list; goes through ReadList, so the BOM and line-end checks
    // run as well.
    QMap<QString, QString> Stamps(const QString& version);

    // Publisher executable path, taken from the build; initTestCase skips everything when it is
    // absent.
    QString m_program;
    // Empty when minisign is not on PATH, which makes the two signing tests skip.
    QString m_minisign;
    // Recreated by init for every test function and data row, so no run sees another's output.
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_source;
    // Output root; some tests repoint it, which lasts only until the next init.
    QString m_root;
    QString m_secretKey;
    QString m_publicKey;
};

// Returns a default RunResult (exitCode -1) on timeout or crash, after killing and reaping the
// process.
RunResult tst_Publish::Publish(const QStringList& arguments)
{
    RunResult result;
    QProcess process;
    // Standard input is the null device so a publisher that tries to read input gets end-of-file
    // instead of hanging until the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(m_program, arguments);
    // Two-minute limit per run; a crash counts the same as a timeout.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // Output is read only after the process ended, from the buffers QProcess filled while it ran.
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// extra comes after the fixed options, so passing an option that is already present, as in
// usageErrors, would repeat it.
RunResult tst_Publish::PublishVersion(const QString& version, const QStringList& extra)
{
    return Publish(QStringList{QStringLiteral("--source"), m_source, QStringLiteral("--output"), m_root,
                               QStringLiteral("--version"), version, QStringLiteral("--brand-path"), kBrandPath,
                               QStringLiteral("--brand-key"), kBrand}
                   + extra);
}

// removeRecursively also returns true when the folder is already gone, so the first call after
// init succeeds; mkpath then recreates it empty.
bool tst_Publish::MakeSource(const QMap<QString, QByteArray>& files)
{
    // Clearing first matters for revision tests: files dropped from the map must disappear from
    // the source, not linger from the last call.
    if (!QDir(m_source).removeRecursively() || !QDir().mkpath(m_source))
        return false;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!Fixture::WriteFile(m_source + '/' + it.key(), it.value()))
            return false;
    }
    return true;
}

// usageErrors relies on this layout: brand path "poker/pokerclient_4_0_0" with version
// "liveupdate" names exactly the document's folder.
QString tst_Publish::DocumentPath() const
{
    return m_root + QStringLiteral("/poker/pokerclient_4_0_0/liveupdate/updateinformations.xml");
}

// Reads the list the publisher wrote for version and parses it with the launcher's parser.
QVector<GPFileEntry> tst_Publish::ReadList(const QString& version)
{
    const QByteArray list = Fixture::ReadFile(VersionFolder(version) + QStringLiteral("/liveupdate.ini"));
    // QVERIFY and QCOMPARE return from the enclosing function on failure, which needs a void
    // function; the lambda gives them one, so a failure is recorded and ReadList still returns the
    // parse.
    [&] {
        QVERIFY2(list.startsWith(kBom), "the list must start with a UTF-8 byte-order mark");
        QVERIFY(list.endsWith("\r\n"));
        // Equal counts mean every LF belongs to a CRLF pair, so there is no bare LF line end.
        QCOMPARE(list.count('\n'), list.count("\r\n"));
    }();
    return FileLines::ParseFileList(list);
}

// QMap insert keeps the last stamp if a path were listed twice, and the map comes out ordered by
// path, so it compares directly with a literal map.
QMap<QString, QString> tst_Publish::Stamps(const QString& version)
{
    QMap<QString, QString> stamps;
    for (const GPFileEntry& entry : ReadList(version))
        stamps.insert(entry.path, entry.stamp);
    return stamps;
}

void tst_Publish::initTestCase()
{
#ifdef KAVREN_PUBLISH
    // Build-provided path of the publisher; a skip in initTestCase skips every test in the class.
    m_program = QStringLiteral(KAVREN_PUBLISH);
#else
    QSKIP("kavren-publish is not built (KAVREN_BUILD_TOOLS=OFF)");
#endif
    // Looked up once for the whole class; an empty result is checked by signing and
    // failingSignerPublishesNothing.
    m_minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
}

void tst_Publish::init()
{
    // Resetting deletes the previous temporary folder and everything the previous run wrote.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_source = m_dir->filePath(QStringLiteral("client"));
    m_root = m_dir->filePath(QStringLiteral("www"));
    // Only the source folder is made; the output root is left absent, which usageErrors checks
    // afterwards.
    QVERIFY(QDir().mkpath(m_source));
}

// Checks that one fresh publish lists every source file in order, packs each into a .gzi payload
// that unpacks to the same bytes, writes the document and leaves nothing else in the output.
void tst_Publish::publishesTree()
{
    // The set covers a binary with zero and 0xff bytes, a large text, an empty file, a name with a
    // non-ASCII letter and a space, and a launcher file name nested below the top level.
    const QMap<QString, QByteArray> files = {
        {QStringLiteral("Lobby.exe"), Binary(70000, 1) + QByteArray("\0\xff\0", 3)},
        {QStringLiteral("res/big.txt"), Text(5000, "line")},
        {QStringLiteral("res/sub/empty.bin"), QByteArray()},
        {QStringLiteral("caf\u00e9 menu.txt"), "Latin-1 name, sent as UTF-8 in the list"},
        // The launcher's own names are taken only at the top level.
        {QStringLiteral("res/download/processing.liv"), "not the launcher's"},
    };
    QVERIFY(MakeSource(files));

    // Explicit host and port, both of which must come back from the document.
    const RunResult run = PublishVersion(QStringLiteral("1.0"), {QStringLiteral("--host"), QStringLiteral("files.test"),
                                                                 QStringLiteral("--port"), QStringLiteral("8080")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QVector<GPFileEntry> list = ReadList(QStringLiteral("1.0"));
    QStringList paths;
    for (const GPFileEntry& entry : list)
        paths.append(entry.path);
    // The list must hold exactly the source files in plain QString order; processing.liv under
    // res/download is among them because only top-level launcher names are refused.
    QStringList sorted = files.keys();
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(paths, sorted);

    // On a first publish every entry's stamp is the version itself, and the three columns the
    // launcher ignores hold "1", 0 and "file".
    for (const GPFileEntry& entry : list) {
        const QByteArray content = files.value(entry.path);
        QCOMPARE(entry.column1, QStringLiteral("1"));
        QCOMPARE(entry.column2, 0);
        QCOMPARE(entry.column3, QStringLiteral("file"));
        QCOMPARE(entry.stamp, QStringLiteral("1.0"));
        QCOMPARE(entry.size, qint64(content.size()));
        QCOMPARE(entry.md5, Fixture::Md5Hex(content));

        // Each payload sits beside the list under the file's relative path plus ".gzi".
        const QByteArray payload = Fixture::ReadFile(VersionFolder(QStringLiteral("1.0")) + '/' + entry.path + ".gzi");
        // Payload size is bounded by what Payload allows for the content size, so incompressible
        // binary data may not grow past that.
        QVERIFY(payload.size() <= Payload::MaxPayloadSize(content.size()));
        QByteArray unpacked;
        QCOMPARE(Payload::Unpack(payload, &unpacked), Payload::Result::Ok);
        QCOMPARE(unpacked, content);
    }

    // What the launcher reads from the document, decoded the way it decodes it.
    GPUpdateInfo info;
    // The brand key must be set before Load, so the launcher reader picks this brand's values.
    info.SetBrandKey(kBrand);
    QVERIFY(info.Load(FileLines::BytesToText(Fixture::ReadFile(DocumentPath()))));
    QCOMPARE(info.GetVersion(), QStringLiteral("1.0"));
    QCOMPARE(info.GetHostName(), QStringLiteral("files.test"));
    QCOMPARE(info.GetHostPort(), QStringLiteral("8080"));
    QCOMPARE(info.GetBrandPath(), kBrandPath);

    // Nothing half-written or locked is left beside what clients fetch.
    QCOMPARE(QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({kBrandPath, QStringLiteral("poker")}));
    // Only the published version folder is under the brand path: no staging or backup folder
    // remains after success.
    QCOMPARE(QDir(m_root + '/' + kBrandPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("1.0")}));
}

// Checks that a new version reuses unchanged files from the previous release: stamps and payload
// bytes carry over, changed and new files get the new stamp, and a payload that no longer unpacks
// is replaced.
void tst_Publish::revisions()
{
    const QByteArray alpha = "alpha";
    // 300000 bytes make a payload big enough that a byte flipped in its middle lands inside packed
    // data.
    const QByteArray big = Binary(300000, 7);
    QMap<QString, QByteArray> files = {
        {QStringLiteral("a.txt"), alpha},
        {QStringLiteral("b.txt"), "beta"},
        {QStringLiteral("c.txt"), "gamma"},
        {QStringLiteral("sub/big.bin"), big},
    };
    QVERIFY(MakeSource(files));
    QCOMPARE(PublishVersion(QStringLiteral("1.0")).exitCode, 0);

    // A valid payload that packing would never produce: if 1.1 serves these bytes, it copied them.
    const QByteArray storedAlpha = Payload::Pack(alpha, 0);
    // Compares against default packing, so storedAlpha is proof of copying only if the two differ.
    QVERIFY(storedAlpha != Payload::Pack(alpha));
    QVERIFY(Fixture::WriteFile(VersionFolder(QStringLiteral("1.0")) + QStringLiteral("/a.txt.gzi"), storedAlpha));

    // Same length as "beta", so only the content, not the size, shows the file changed; its stamp
    // must become 1.1.
    files[QStringLiteral("b.txt")] = "BETA"; // same size, other content
    files.remove(QStringLiteral("c.txt"));
    files[QStringLiteral("e.txt")] = "epsilon";
    QVERIFY(MakeSource(files));
    // Previous release here is 1.0: c.txt is dropped, e.txt is new, a.txt and sub/big.bin are
    // unchanged.
    RunResult run = PublishVersion(QStringLiteral("1.1"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    // a.txt and sub/big.bin keep their 1.0 stamps; b.txt and e.txt carry 1.1; c.txt must not
    // appear at all.
    const QMap<QString, QString> expected11 = {
        {QStringLiteral("a.txt"), QStringLiteral("1.0")},
        {QStringLiteral("b.txt"), QStringLiteral("1.1")},
        {QStringLiteral("e.txt"), QStringLiteral("1.1")},
        {QStringLiteral("sub/big.bin"), QStringLiteral("1.0")},
    };
    QCOMPARE(Stamps(QStringLiteral("1.1")), expected11);
    // Byte-for-byte equal to the hand-written payload, which default packing would not produce, so
    // 1.1 copied it from 1.0.
    QCOMPARE(Fixture::ReadFile(VersionFolder(QStringLiteral("1.1")) + QStringLiteral("/a.txt.gzi")), storedAlpha);
    QCOMPARE(Fixture::ReadFile(VersionFolder(QStringLiteral("1.1")) + QStringLiteral("/sub/big.bin.gzi")),
             Fixture::ReadFile(VersionFolder(QStringLiteral("1.0")) + QStringLiteral("/sub/big.bin.gzi")));

    // A damaged payload of an unchanged file keeps the revision but is not passed on.
    const QString damagedFile = VersionFolder(QStringLiteral("1.1")) + QStringLiteral("/sub/big.bin.gzi");
    // The damage goes into 1.1, the release 1.2 will build on.
    QByteArray damaged = Fixture::ReadFile(damagedFile);
    // XOR with 0x55 changes the byte whatever its value, since x ^ 0x55 never equals x.
    damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x55);
    QVERIFY(Fixture::WriteFile(damagedFile, damaged));
    run = PublishVersion(QStringLiteral("1.2"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Stamps equal those of 1.1: content is unchanged, so sub/big.bin keeps revision 1.0 even
    // though its old payload is broken.
    QCOMPARE(Stamps(QStringLiteral("1.2")), expected11);
    QByteArray unpacked;
    // The 1.2 payload must unpack to the source bytes, so the broken one was not copied forward.
    QCOMPARE(
        Payload::Unpack(Fixture::ReadFile(VersionFolder(QStringLiteral("1.2")) + QStringLiteral("/sub/big.bin.gzi")),
                        &unpacked),
        Payload::Result::Ok);
    QCOMPARE(unpacked, big);

    // The previous release is the one the document names, looked for under this brand path only.
    run = Publish({QStringLiteral("--source"), m_source, QStringLiteral("--output"), m_root,
                   QStringLiteral("--version"), QStringLiteral("1.3"), QStringLiteral("--brand-path"),
                   QStringLiteral("moved"), QStringLiteral("--brand-key"), kBrand});
    // Under the brand path "moved" there is no earlier release, so nothing is reused even though
    // the document names one under kavren.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QVector<GPFileEntry> moved =
        FileLines::ParseFileList(Fixture::ReadFile(m_root + QStringLiteral("/moved/1.3/liveupdate.ini")));
    // All four current source files are listed, each stamped with the new version 1.3.
    QCOMPARE(moved.size(), 4);
    for (const GPFileEntry& entry : moved)
        QCOMPARE(entry.stamp, QStringLiteral("1.3"));
}

// Each row starts from a given document, publishes 1.0 for kBrand and checks what the launcher
// reads and which other entries survive.
void tst_Publish::document_data()
{
    // Existing document bytes written before the run; an empty value writes none.
    QTest::addColumn<QByteArray>("existing");     // empty: no document yet
    QTest::addColumn<QStringList>("kept");        // "platform|site|brand|version" that must survive
    QTest::addColumn<int>("brandElements");       // BRANDNAME elements named kBrand afterwards

    // Latin-1 bytes of the brand key, to splice into the raw document bytes.
    const QByteArray brand = kBrand.toLatin1();
    // Values the launcher reads for a brand, with an old version, host "old.test", port "1" and
    // brand path "old"; the run must replace all four.
    auto values = [](const QByteArray& version) {
        return "<VERSION>" + version + "</VERSION><HOSTNAME>old.test</HOSTNAME><HOSTPORT>1</HOSTPORT>"
                                       "<BRANDPATH>old</BRANDPATH>";
    };

    // Without a document the publisher creates one holding exactly one entry for the brand.
    QTest::newRow("no document yet") << QByteArray() << QStringList() << 1;
    // Count 1 afterwards: the brand's old 0.9 entry is replaced rather than a second one added,
    // and the sibling brand 2_other keeps 7.7.
    QTest::newRow("other brand of the same site")
        << "<UPDATEINFORMATIONS><FLATFORM name=\"WINDOWS\"><SITEKEY name=\"MIT\">"
           "<BRANDNAME name=\"2_other\">" + values("7.7") + "</BRANDNAME>"
           "<BRANDNAME name=\"" + brand + "\">" + values("0.9") + "</BRANDNAME>"
           "</SITEKEY></FLATFORM></UPDATEINFORMATIONS>"
        << QStringList{QStringLiteral("WINDOWS|MIT|2_other|7.7")} << 1;
    // Count 3: both existing entries of kBrand stay with their versions and the run's own entry is
    // one more.
    QTest::newRow("same brand on other platforms and sites")
        << "<UPDATEINFORMATIONS><FLATFORM name=\"LINUX\"><SITEKEY name=\"MIT\">"
           "<BRANDNAME name=\"" + brand + "\">" + values("5.5") + "</BRANDNAME></SITEKEY></FLATFORM>"
           "<FLATFORM name=\"WINDOWS\"><SITEKEY name=\"OTHER\">"
           "<BRANDNAME name=\"" + brand + "\">" + values("6.6") + "</BRANDNAME></SITEKEY></FLATFORM>"
           "</UPDATEINFORMATIONS>"
        << QStringList{QStringLiteral("LINUX|MIT|%1|5.5").arg(kBrand),
                       QStringLiteral("WINDOWS|OTHER|%1|6.6").arg(kBrand)}
        << 3;
    // Lower-case tags and no SITEKEY level; count 1 means this entry is taken as the brand's and
    // replaced, not duplicated.
    QTest::newRow("lower-case tags, brand straight under the platform")
        << "<updateinformations><flatform name=\"windows\"><brandname name=\"" + brand + "\">" + values("0.9")
               + "</brandname></flatform></updateinformations>"
        << QStringList() << 1;
    // The upper-cased key is another brand and keeps 3.3, while kBrand gets an entry of its own,
    // counted as 1.
    QTest::newRow("brand key in other letter case is another brand")
        << "<UPDATEINFORMATIONS><FLATFORM name=\"WINDOWS\"><SITEKEY name=\"MIT\">"
           "<BRANDNAME name=\"" + brand.toUpper() + "\">" + values("3.3") + "</BRANDNAME>"
           "</SITEKEY></FLATFORM></UPDATEINFORMATIONS>"
        << QStringList{QStringLiteral("WINDOWS|MIT|%1|3.3").arg(kBrand.toUpper())} << 1;
    // The launcher keeps the last value of a name anywhere below the brand.
    QTest::newRow("values repeated and nested")
        << "<UPDATEINFORMATIONS><FLATFORM name=\"WINDOWS\"><SITEKEY name=\"MIT\">"
           "<BRANDNAME name=\"" + brand + "\">" + values("0.8") + "<VERSION>0.9</VERSION>"
           "<EXTRA><HOSTNAME>nested.test</HOSTNAME><BRANDPATH>nested</BRANDPATH></EXTRA></BRANDNAME>"
           "</SITEKEY></FLATFORM></UPDATEINFORMATIONS>"
        << QStringList() << 1;
    // Nested site keys with no brand in them; the count of 1 is the run's own entry.
    QTest::newRow("site key nested in a site key")
        << QByteArray("<UPDATEINFORMATIONS><FLATFORM name=\"WINDOWS\"><SITEKEY name=\"MIT\"><SITEKEY name=\"MIT\">"
                      "</SITEKEY></SITEKEY></FLATFORM></UPDATEINFORMATIONS>")
        << QStringList() << 1;
    // Latin-1 bytes and a reference beyond Latin-1 in a kept entry read back the same.
    QTest::newRow("other entry with non-ASCII text")
        << "<?xml version=\"1.0\"?>\n<UPDATEINFORMATIONS><FLATFORM name=\"WINDOWS\"><SITEKEY name=\"MIT\">"
           "<BRANDNAME name=\"2_caf\xe9\">" + values("7.7-\xe9-&#x20AC;") + "</BRANDNAME>"
           "</SITEKEY></FLATFORM></UPDATEINFORMATIONS>"
        << QStringList{QStringLiteral("WINDOWS|MIT|2_caf\u00e9|7.7-\u00e9-\u20ac")} << 1;
}

// Publishes over the row's document with a new host and no port, then reads it back as the
// launcher and by plain element walk.
void tst_Publish::document()
{
    QFETCH(QByteArray, existing);
    QFETCH(QStringList, kept);
    QFETCH(int, brandElements);

    // An empty row value leaves no document, so the run starts from none.
    if (!existing.isEmpty())
        QVERIFY(Fixture::WriteFile(DocumentPath(), existing));
    // A single-file source is enough; this test looks only at the document.
    QVERIFY(MakeSource({{QStringLiteral("Lobby.exe"), "lobby"}}));
    // No --port is given, so the port read back must be the publisher's default.
    const RunResult run = PublishVersion(QStringLiteral("1.0"), {QStringLiteral("--host"), QStringLiteral("new.test")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QByteArray written = Fixture::ReadFile(DocumentPath());
    GPUpdateInfo info;
    info.SetBrandKey(kBrand);
    QVERIFY(info.Load(FileLines::BytesToText(written)));
    QCOMPARE(info.GetVersion(), QStringLiteral("1.0"));
    QCOMPARE(info.GetHostName(), QStringLiteral("new.test"));
    // "8021" is what the launcher reads when no port was passed, replacing the old "1".
    QCOMPARE(info.GetHostPort(), QStringLiteral("8021"));
    QCOMPARE(info.GetBrandPath(), kBrandPath);

    // Counts BRANDNAME elements with exactly kBrand as their name, at any depth, to see that no
    // stale copy of this brand remains.
    QCOMPARE(CountBrandElements(written, kBrand), brandElements);
    // Each kept entry is "platform|site|brand|version"; its version must be unchanged after the
    // run.
    for (const QString& entry : kept) {
        const QStringList parts = entry.split(QLatin1Char('|'));
        QCOMPARE(VersionAt(written, parts.at(0), parts.at(1), parts.at(2)), parts.at(3));
    }
}

// Source trees the publisher must refuse; each row also names a string the error text must
// contain.
void tst_Publish::refusedSource_data()
{
    QTest::addColumn<QStringList>("files"); // a trailing "/" makes an empty folder
    QTest::addColumn<QString>("link");      // a symbolic link to make, or empty
    QTest::addColumn<QString>("named");     // what the error must name

    const QString good = QStringLiteral("Lobby.exe");
    QTest::newRow("semicolon") << QStringList{good, QStringLiteral("a;b.txt")} << QString() << "a;b.txt";
    QTest::newRow("euro sign") << QStringList{good, QStringLiteral("\u20ac.txt")} << QString() << "\u20ac.txt";
    QTest::newRow("CJK in a folder name") << QStringList{good, QStringLiteral("res/\u540d/a.txt")} << QString()
                                          << "res/\u540d";
    QTest::newRow("hidden file") << QStringList{good, QStringLiteral(".hidden")} << QString() << ".hidden";
    QTest::newRow("hidden file in a folder") << QStringList{good, QStringLiteral("res/.keep")} << QString()
                                             << "res/.keep";
    QTest::newRow("hidden folder") << QStringList{good, QStringLiteral(".git/config")} << QString() << ".git";
    QTest::newRow("launcher journal at the top") << QStringList{good, QStringLiteral("processing.liv")} << QString()
                                                 << "processing.liv";
    QTest::newRow("launcher ledger in other case") << QStringList{good, QStringLiteral("LiveUpdate.INI")}
                                                   << QString() << "LiveUpdate.INI";
    QTest::newRow("launcher work folder at the top") << QStringList{good, QStringLiteral("download/x.txt")}
                                                     << QString() << "download";
    // Two names equal apart from letter case would clash on a case-insensitive file system, so the
    // pair is refused.
    QTest::newRow("files differing only in case")
        << QStringList{good, QStringLiteral("res/Readme.txt"), QStringLiteral("res/README.txt")} << QString()
        << "res/Readme.txt";
    QTest::newRow("folders differing only in case")
        << QStringList{good, QStringLiteral("Res/a.txt"), QStringLiteral("res/b.txt")} << QString() << "Res";
    QTest::newRow("backslash in a name") << QStringList{good, QStringLiteral("a\\b.txt")} << QString() << "a\\b.txt";
    QTest::newRow("Windows device name") << QStringList{good, QStringLiteral("res/aux.txt")} << QString()
                                         << "res/aux.txt";
    // Only a link, pointing at Lobby.exe, is added; the good file itself is still a plain file.
    QTest::newRow("symbolic link") << QStringList{good} << QStringLiteral("res/link.exe") << "res/link.exe";
    // An existing but empty source folder.
    QTest::newRow("empty source") << QStringList() << QString() << "no files";
    // Folders alone give no files, so this is treated like the empty source.
    QTest::newRow("only an empty folder") << QStringList{QStringLiteral("res/")} << QString() << "no files";
}

// Refusal of the source must come with exit code 1, a message naming the cause and "nothing was
// published", and an untouched output.
void tst_Publish::refusedSource()
{
    QFETCH(QStringList, files);
    QFETCH(QString, link);
    QFETCH(QString, named);

    // An earlier release is in place: a refused run must leave every byte of it as it was.
    QVERIFY(MakeSource({{QStringLiteral("Lobby.exe"), "lobby 1.0"}}));
    // The 1.0 release must succeed first, giving refused runs something to damage.
    QCOMPARE(PublishVersion(QStringLiteral("1.0")).exitCode, 0);
    // Snapshot of every entry under the output root, compared byte for byte after the refused run.
    const QMap<QString, QByteArray> before = Fixture::Tree(m_root, Fixture::TreeEntries::All);

    // Replaces the source by hand rather than with MakeSource, since rows need empty folders and
    // links.
    QVERIFY(QDir(m_source).removeRecursively() && QDir().mkpath(m_source));
    // A trailing '/' makes only the folder, as in the "only an empty folder" row.
    for (const QString& file : files) {
        if (file.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(m_source + '/' + file));
        else
            QVERIFY(Fixture::WriteFile(m_source + '/' + file, "content"));
    }
    if (!link.isEmpty()) {
        // The link's parent folder is created first, since making the link does not create
        // folders.
        QVERIFY(QDir().mkpath(QFileInfo(m_source + '/' + link).absolutePath()));
        QVERIFY(QFile::link(m_source + QStringLiteral("/Lobby.exe"), m_source + '/' + link));
    }

    // Publishing 1.1 is a new version, so the refusal can only come from the source tree.
    const RunResult run = PublishVersion(QStringLiteral("1.1"));
    // Exit code 1 marks a refused publish, unlike 2 for bad arguments in usageErrors.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(named), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("nothing was published")), qPrintable(run.err));
    // Nothing in the output root was created, changed or removed by the refused run.
    QCOMPARE(Fixture::Tree(m_root, Fixture::TreeEntries::All), before);
}

// States of the output that make the publisher refuse, with extra options and the text the error
// must contain.
void tst_Publish::refusedByOutput_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("message");

    // Republishing an existing version without --force; the message must point to that option.
    QTest::newRow("version already published") << "published" << QStringList() << "--force";
    // A document that does not parse is not overwritten.
    QTest::newRow("document not well-formed") << "broken document" << QStringList() << "cannot be read";
    // Even with --force, an existing version folder that is not a published release is left alone.
    QTest::newRow("forced over a folder that is no release")
        << "foreign folder" << QStringList{QStringLiteral("--force")} << "holds no published version";
    // An output root inside the source folder.
    QTest::newRow("output inside the source") << "output in source" << QStringList() << "inside the source";
}

// Refusal must give exit code 1 and leave the whole temporary folder, source included, unchanged.
void tst_Publish::refusedByOutput()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, extra);
    QFETCH(QString, message);

    QVERIFY(MakeSource({{QStringLiteral("Lobby.exe"), "lobby"}}));
    if (setup == QLatin1String("published")) {
        QCOMPARE(PublishVersion(QStringLiteral("1.0")).exitCode, 0);
        // The source changes after 1.0, so the refusal comes from the version existing, not from
        // identical content.
        QVERIFY(Fixture::WriteFile(m_source + QStringLiteral("/Lobby.exe"), "lobby, changed"));
    } else if (setup == QLatin1String("broken document")) {
        // Unclosed elements: the document is not well-formed.
        QVERIFY(Fixture::WriteFile(DocumentPath(), "<UPDATEINFORMATIONS><FLATFORM name=\"WINDOWS\">"));
    } else if (setup == QLatin1String("foreign folder")) {
        // The version folder exists but holds only an unrelated file, with no list beside it.
        QVERIFY(Fixture::WriteFile(VersionFolder(QStringLiteral("1.0")) + QStringLiteral("/index.html"), "not ours"));
    } else if (setup == QLatin1String("output in source")) {
        // Moving the output root under the source changes only this row; init sets m_root again
        // for the next one.
        m_root = m_source + QStringLiteral("/www");
        QVERIFY(QDir().mkpath(m_root));
    }
    // Snapshot of the whole temporary folder, not just the output, so changes to the source would
    // also be caught.
    const QMap<QString, QByteArray> before = Fixture::Tree(m_dir->path(), Fixture::TreeEntries::All);

    const RunResult run = PublishVersion(QStringLiteral("1.0"), extra);
    // Every row publishes 1.0, some with the extra options.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // The snapshot must match entry for entry and byte for byte.
    QCOMPARE(Fixture::Tree(m_dir->path(), Fixture::TreeEntries::All), before);
}

// Checks that --force over an existing version swaps in a fresh release instead of merging with
// the old folder.
void tst_Publish::forceReplacesVersion()
{
    // gone/c.txt gives the first release a subfolder the second source lacks.
    QVERIFY(MakeSource({{QStringLiteral("a.txt"), "alpha"},
                        {QStringLiteral("b.txt"), "beta"},
                        {QStringLiteral("gone/c.txt"), "gamma"}}));
    QCOMPARE(PublishVersion(QStringLiteral("1.0")).exitCode, 0);

    // a.txt is unchanged, b.txt gets new content, gone/c.txt is dropped.
    QVERIFY(MakeSource({{QStringLiteral("a.txt"), "alpha"}, {QStringLiteral("b.txt"), "beta, second cut"}}));
    const RunResult run = PublishVersion(QStringLiteral("1.0"), {QStringLiteral("--force")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    // Replaced, not merged: the dropped file and its folder are gone with the old release.
    const QString folder = VersionFolder(QStringLiteral("1.0"));
    // Only the two payloads and the list remain: gone/ and its payload left with the old release.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("a.txt.gzi"), QStringLiteral("b.txt.gzi"), QStringLiteral("liveupdate.ini")}));
    const QVector<GPFileEntry> list = ReadList(QStringLiteral("1.0"));
    QCOMPARE(list.size(), 2);
    // Entries are sorted by path, so index 1 is b.txt, which must have the new content's MD5.
    QCOMPARE(list.at(1).md5, Fixture::Md5Hex("beta, second cut"));
    QByteArray unpacked;
    QCOMPARE(Payload::Unpack(Fixture::ReadFile(folder + QStringLiteral("/b.txt.gzi")), &unpacked), Payload::Result::Ok);
    QCOMPARE(unpacked, QByteArray("beta, second cut"));
    // No leftover copy of the old 1.0 folder beside the new one.
    QCOMPARE(QDir(m_root + '/' + kBrandPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("1.0")}));
}

// A held lock file in the output root must stop the publisher before it writes anything.
void tst_Publish::concurrentPublishRefused()
{
    QVERIFY(MakeSource({{QStringLiteral("Lobby.exe"), "lobby"}}));
    // The lock file's folder must exist before QLockFile can create it.
    QVERIFY(QDir().mkpath(m_root));
    // Same lock path the publisher uses, so this object stands in for a second publisher.
    QLockFile other(m_root + QStringLiteral("/.kavren-publish.lock"));
    // Timeout 0: try once and return at once, so the test does not wait.
    QVERIFY(other.tryLock(0));

    // While the lock is held the run must fail with code 1 and mention another kavren-publish.
    RunResult run = PublishVersion(QStringLiteral("1.0"));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("another kavren-publish")), qPrintable(run.err));
    // Neither the brand folder nor the document may exist after the refused run.
    QVERIFY(!QFileInfo::exists(m_root + '/' + kBrandPath));
    QVERIFY(!QFileInfo::exists(DocumentPath()));

    // With the lock released the same command succeeds, so the lock was the only obstacle.
    other.unlock();
    run = PublishVersion(QStringLiteral("1.0"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
}

// Signs three publishes in turn with a freshly made minisign key and checks each signature and its
// trusted comment.
void tst_Publish::signing()
{
    if (m_minisign.isEmpty())
        QSKIP("minisign is not installed");
    const QString key = m_dir->filePath(QStringLiteral("release.key"));
    const QString pub = m_dir->filePath(QStringLiteral("release.pub"));
    // -G makes a key pair and -W skips the password, so generation runs without input; stdout is
    // discarded.
    QProcess generate;
    generate.setStandardInputFile(QProcess::nullDevice());
    generate.setStandardOutputFile(QProcess::nullDevice());
    generate.start(m_minisign, {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
                                QStringLiteral("-s"), key});
    QVERIFY(generate.waitForFinished(60000));
    QCOMPARE(generate.exitCode(), 0);
    // The public key is read with the launcher's parser, which the later VerifySignature calls
    // need.
    MinisignPublicKey publicKey;
    QString error;
    QVERIFY2(ParsePublicKey(QString::fromLatin1(Fixture::ReadFile(pub)), &publicKey, &error), qPrintable(error));

    // One publish: version, extra options, expected serial, and expiry in days.
    struct Step
    {
        const char* version;
        QStringList extra;
        qint64 serial;
        // expiresInDays doubles as the flag for whether the trusted comment must carry an expiry.
        int expiresInDays; // 0: none
    };
    // The serial grows per brand path; a forced republish gets a new one too.
    const Step steps[] = {
        {"1.0", {}, 1, 0},
        {"1.1", {QStringLiteral("--expires-in"), QStringLiteral("30")}, 2, 30},
        {"1.1", {QStringLiteral("--force")}, 3, 0},
    };
    // The source stays the same for all steps; only version and options change.
    QVERIFY(MakeSource({{QStringLiteral("Lobby.exe"), "lobby"}}));
    // Steps run in order in one temporary folder, so each sees the releases the earlier steps
    // wrote.
    for (const Step& step : steps) {
        const QString version = QString::fromLatin1(step.version);
        // Taken before the run, as the lower bound for the expiry check.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // --sign and the key come before the step's options.
        const RunResult run = PublishVersion(version, QStringList{QStringLiteral("--sign"), key} + step.extra);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

        // The signature is a .minisig file beside the list and covers the list's exact bytes.
        const QByteArray list = Fixture::ReadFile(VersionFolder(version) + QStringLiteral("/liveupdate.ini"));
        const QByteArray signature =
            Fixture::ReadFile(VersionFolder(version) + QStringLiteral("/liveupdate.ini.minisig"));
        QString comment;
        // Verification fills comment with the trusted comment, which is then parsed.
        QVERIFY2(VerifySignature(list, signature, publicKey, &comment, &error), qPrintable(error));
        TrustedComment parsed;
        QVERIFY2(ParseTrustedComment(comment, &parsed), qPrintable(comment));
        QCOMPARE(parsed.version, version);
        QCOMPARE(parsed.brandPath, kBrandPath);
        // Serials 1, 2, 3 across 1.0, 1.1 and the forced 1.1, so even republishing a version moves
        // the serial on.
        QCOMPARE(parsed.serial, step.serial);
        // Only the step with --expires-in has an expiry; the forced step after it has none.
        QCOMPARE(parsed.hasExpiry, step.expiresInDays > 0);
        if (parsed.hasExpiry) {
            // Whole seconds: the expiry may fall up to one second before the run started plus the days.
            QVERIFY(parsed.expires >= before.addDays(step.expiresInDays).addSecs(-1));
            // The expiry may not lie beyond now plus the days, since it was computed during the
            // run.
            QVERIFY(parsed.expires <= QDateTime::currentDateTimeUtc().addDays(step.expiresInDays));
        }
    }
}

// A signer that fails must undo the whole publish, both over an existing release and into an
// output that did not exist.
void tst_Publish::failingSignerPublishesNothing()
{
    if (m_minisign.isEmpty())
        QSKIP("minisign is not installed");
    QVERIFY(MakeSource({{QStringLiteral("Lobby.exe"), "lobby"}}));
    // An unsigned 1.0 gives the first refused run a tree to leave alone.
    QCOMPARE(PublishVersion(QStringLiteral("1.0")).exitCode, 0);
    // Snapshot taken before the failing run, for comparison after it.
    const QMap<QString, QByteArray> before = Fixture::Tree(m_root, Fixture::TreeEntries::All);

    // Not a usable key, so the minisign step fails.
    const QString key = m_dir->filePath(QStringLiteral("garbage.key"));
    QVERIFY(Fixture::WriteFile(key, "untrusted comment: not a key\nAAAA\n"));
    // A new version 1.1, so the failure can only come from signing.
    RunResult run = PublishVersion(QStringLiteral("1.1"), {QStringLiteral("--sign"), key});
    QCOMPARE(run.exitCode, 1);
    // The error must mention minisign.
    QVERIFY2(run.err.contains(QStringLiteral("minisign")), qPrintable(run.err));
    // The output root after the failure equals the snapshot, so the unsigned list and payloads of
    // 1.1 are not left.
    QCOMPARE(Fixture::Tree(m_root, Fixture::TreeEntries::All), before);

    // Into a fresh output, the folders the run made are gone again too.
    m_root = m_dir->filePath(QStringLiteral("fresh/www"));
    // Neither fresh nor fresh/www exists yet, so the publisher has to create both.
    run = PublishVersion(QStringLiteral("1.0"), {QStringLiteral("--sign"), key});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("fresh"))));
}

// Bad command lines, each with the text the error must contain.
void tst_Publish::usageErrors_data()
{
    // "%S" and "%O" are placeholders, replaced in usageErrors with the per-test source and output
    // paths.
    QTest::addColumn<QStringList>("arguments"); // "%S" source, "%O" output
    QTest::addColumn<QString>("message");

    // base has no --version and no --brand-key.
    const QStringList base = {QStringLiteral("--source"), QStringLiteral("%S"), QStringLiteral("--output"),
                              QStringLiteral("%O"), QStringLiteral("--brand-path"), kBrandPath};
    // Adds --version and then extra; rows needing another order spell out the whole list.
    auto withVersion = [&base](const QString& version, const QStringList& extra = {}) {
        return base + QStringList{QStringLiteral("--version"), version} + extra;
    };

    // With nothing given, the message must name --source.
    QTest::newRow("no arguments") << QStringList() << "--source";
    QTest::newRow("no version") << base << "--version";
    QTest::newRow("port out of range") << withVersion("1.0", {"--port", "70000"}) << "--port";
    QTest::newRow("port not a number") << withVersion("1.0", {"--port", "80a"}) << "--port";
    QTest::newRow("version climbing out") << withVersion("../1.0") << "--version";
    QTest::newRow("version with a space") << withVersion("1 0") << "--version";
    QTest::newRow("hidden version") << withVersion(".1") << "--version";
    QTest::newRow("version with a semicolon") << withVersion("1;0") << "--version";
    QTest::newRow("absolute brand path")
        << QStringList{"--source", "%S", "--output", "%O", "--brand-path", "/kavren", "--version", "1.0"}
        << "--brand-path";
    QTest::newRow("brand path climbing out")
        << QStringList{"--source", "%S", "--output", "%O", "--brand-path", "a/../b", "--version", "1.0"}
        << "--brand-path";
    // The brand path and version together give the folder that holds the document, which the
    // publisher must detect.
    QTest::newRow("release over the document's folder")
        << QStringList{"--source", "%S", "--output", "%O", "--brand-path", "poker/pokerclient_4_0_0",
                       "--version", "liveupdate"}
        << "overlaps";
    QTest::newRow("expiry without signing") << withVersion("1.0", {"--expires-in", "3"}) << "--sign";
    // The key file does not exist, yet the error must be about the zero expiry.
    QTest::newRow("expiry of zero days") << withVersion("1.0", {"--sign", "%S/key", "--expires-in", "0"})
                                         << "--expires-in";
    // An empty value is an error, not the absence of the option.
    QTest::newRow("empty brand key") << withVersion("1.0", {"--brand-key", ""}) << "--brand-key";
    QTest::newRow("unknown option") << withVersion("1.0", {"--colour"}) << "colour";
    QTest::newRow("stray argument") << withVersion("1.0", {"extra"}) << "extra";
    // withVersion already passed --version, so this second one is a repeat.
    QTest::newRow("option given twice") << withVersion("1.0", {"--version", "1.1"}) << "more than once";
}

// Each bad command line must give exit code 2, the row's message on stderr, and no output root.
void tst_Publish::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QVERIFY(MakeSource({{QStringLiteral("Lobby.exe"), "lobby"}}));
    // replace returns the string itself, so the second replace chains on the result of the first;
    // the loop edits the list in place.
    for (QString& argument : arguments)
        argument.replace(QLatin1String("%S"), m_source).replace(QLatin1String("%O"), m_root);
    const RunResult run = Publish(arguments);
    // Exit code 2 marks a usage error, apart from 1 for refusals.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // init did not create the output root, so any root now present was made by this run.
    QVERIFY(!QFileInfo::exists(m_root));
}

// --help alone must succeed and document the options on standard output.
void tst_Publish::help()
{
    // Only --help is given, with no source or output.
    const RunResult run = Publish({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains(QStringLiteral("--brand-path")));
    // The three columns the launcher does not read are documented with their values.
    QVERIFY2(run.out.contains(QStringLiteral("\"1\", 0 and \"file\"")), qPrintable(run.out));
}

// Builds main with QCoreApplication, so no GUI is needed; the .moc include after it is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_Publish)
#include "tst_publish.moc"
