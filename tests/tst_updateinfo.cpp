/*
 * Exercises how GPUpdateInfo::Load picks values out of an update document. It looks for a FLATFORM
 * named WINDOWS in either letter case, may step through SITEKEY elements named exactly "MIT", and
 * reads the values of the BRANDNAME whose name equals the brand key exactly. Doc, Brand and Values
 * compose the documents. In load each row follows a successful load of a document whose version is
 * "old", so the rows also show which loads clear earlier values and which keep them.
 * failedLoadKeepsEarlierValues shows that unreadable input leaves all of them.
 */
#include "GPUpdateInfo.h"

#include <QtTest>

// Reading the update information document: platform, site key and brand selection.
class TestUpdateInfo : public QObject
{
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void failedLoadKeepsEarlierValues_data();
    void failedLoadKeepsEarlierValues();
};

namespace {
// Set with SetBrandKey before each load; BRANDNAME elements are matched against it exactly.
const QString kBrand = QStringLiteral("7_brand.example");

QString Doc(const QString& inner)
{
    return QStringLiteral("<?xml version=\"1.0\"?><UPDATE>%1</UPDATE>").arg(inner);
}
QString Brand(const QString& values, const QString& name = kBrand)
{
    return QStringLiteral("<BRANDNAME name=\"%1\">%2</BRANDNAME>").arg(name, values);
}
// Host port 81 and brand path bp are what failedLoadKeepsEarlierValues expects to survive a failed
// load.
QString Values(const QString& version)
{
    return QStringLiteral("<VERSION>%1</VERSION><HOSTNAME>h</HOSTNAME><HOSTPORT>81</HOSTPORT><BRANDPATH>bp</BRANDPATH>")
        .arg(version);
}
} // namespace

void TestUpdateInfo::load_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("version"); // "<null>" for a missing value
    QTest::addColumn<QString>("hostName");

    // The one site key name the rows treat as matching.
    const QString site = QStringLiteral("<SITEKEY name=\"MIT\">%1</SITEKEY>");

    QTest::newRow("platform, site, brand")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>").arg(site.arg(Brand(Values("1.0")))))
        << true << "1.0" << "h";
    QTest::newRow("platform tag and name in lower case")
        << Doc(QStringLiteral("<flatform name=\"windows\">%1</flatform>").arg(site.arg(Brand(Values("1.1")))))
        << true << "1.1" << "h";
    // A site key in another letter case matches nothing. Load still returns true, and the values
    // of the earlier document are gone.
    QTest::newRow("site key compared exactly")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\"><SITEKEY name=\"mit\">%1</SITEKEY></FLATFORM>")
                   .arg(Brand(Values("1.0"))))
        << true << "<null>" << "<null>";
    QTest::newRow("brand key compared exactly")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>").arg(Brand(Values("1.0"), kBrand.toUpper())))
        << true << "<null>" << "<null>";
    QTest::newRow("brand straight under the platform")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>").arg(Brand(Values("2.0"))))
        << true << "2.0" << "h";
    // A SITEKEY with another name is skipped whole, brand included, and the brand after it at the
    // platform level is read.
    QTest::newRow("other site skipped, later brand at that level found")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\"><SITEKEY name=\"X\">%1</SITEKEY>%2</FLATFORM>")
                   .arg(Brand(Values("9")), Brand(Values("3.0"))))
        << true << "3.0" << "h";
    // LINUX is passed over. The first WINDOWS platform, though empty, is the only one read, so the
    // second WINDOWS brand gives no values.
    QTest::newRow("only the first matching platform is read")
        << Doc(QStringLiteral("<FLATFORM name=\"LINUX\">%1</FLATFORM><FLATFORM name=\"WINDOWS\"></FLATFORM>"
                              "<FLATFORM name=\"WINDOWS\">%2</FLATFORM>")
                   .arg(Brand(Values("8")), Brand(Values("9"))))
        << true << "<null>" << "<null>";
    // Once inside the matching site key the search stays there: its empty contents give no values,
    // and the brand beside it is not reached.
    QTest::newRow("after descending into the site key its sibling brand is not read")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\"><SITEKEY name=\"MIT\"></SITEKEY>%1</FLATFORM>")
                   .arg(Brand(Values("4.0"))))
        << true << "<null>" << "<null>";
    QTest::newRow("nested site keys")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\"><SITEKEY name=\"MIT\"><SITEKEY name=\"MIT\">%1</SITEKEY>"
                              "</SITEKEY></FLATFORM>")
                   .arg(Brand(Values("5.0"))))
        << true << "5.0" << "h";
    // Each occurrence overwrites the last, giving 2; with no HOSTNAME the host name is null, not
    // the earlier "h".
    QTest::newRow("repeated VERSION: the later wins")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>")
                   .arg(Brand(QStringLiteral("<VERSION>1</VERSION><VERSION>2</VERSION>"))))
        << true << "2" << "<null>";
    // VERSION takes all the text inside it, nested element included ("v" + "inner" + "x"), and the
    // nested HOSTNAME is stored as well.
    QTest::newRow("nested value elements stored under each name")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>")
                   .arg(Brand(QStringLiteral("<VERSION>v<HOSTNAME>inner</HOSTNAME>x</VERSION>"))))
        << true << "vinnerx" << "inner";
    QTest::newRow("spaces kept")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>").arg(Brand(Values(" 6.0 "))))
        << true << " 6.0 " << "h";
    // Stray text and comments beside the values are passed over.
    QTest::newRow("text and comments under the brand skipped")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>")
                   .arg(Brand(QStringLiteral("stray<!-- c --><VERSION>7</VERSION>"))))
        << true << "7" << "<null>";
    // A brand with no values makes Load return false, yet unlike the unreadable documents it still
    // empties the earlier values.
    QTest::newRow("empty brand element: false, values emptied")
        << Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>").arg(Brand(QString())))
        << false << "<null>" << "<null>";
    // Nesting is bounded (64 levels): deeper documents are refused as unreadable.
    auto nested = [](int siteKeys) {
        // Levels count UPDATE, FLATFORM, each SITEKEY, BRANDNAME and a value element: 60 site keys
        // make 64 levels, 61 make 65.
        return Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1%2%3</FLATFORM>")
                       .arg(QStringLiteral("<SITEKEY name=\"MIT\">").repeated(siteKeys), Brand(Values("9.9")),
                            QStringLiteral("</SITEKEY>").repeated(siteKeys)));
    };
    QTest::newRow("nested 64 levels deep: read") << nested(60) << true << "9.9" << "h";
    // A refused deep document keeps "old" and "h" from the earlier load.
    QTest::newRow("nested 65 levels deep: refused") << nested(61) << false << "old" << "h";
    // No platform matches, but the document is readable: Load returns true and the values are
    // emptied.
    QTest::newRow("no matching platform: true, no values")
        << Doc(QStringLiteral("<FLATFORM name=\"MAC\">%1</FLATFORM>").arg(Brand(Values("1"))))
        << true << "<null>" << "<null>";
}

void TestUpdateInfo::load()
{
    QFETCH(QString, document);
    QFETCH(bool, result);
    QFETCH(QString, version);
    QFETCH(QString, hostName);

    GPUpdateInfo info;
    info.SetBrandKey(kBrand);
    // Values of an earlier document must not leak into this one.
    QVERIFY(info.Load(Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>").arg(Brand(Values("old"))))));

    QCOMPARE(info.Load(document), result);
    // Maps null to "<null>" so a missing value is told apart from an empty string.
    auto shown = [](const QString& value) { return value.isNull() ? QStringLiteral("<null>") : value; };
    QCOMPARE(shown(info.GetVersion()), version);
    QCOMPARE(shown(info.GetHostName()), hostName);
}

void TestUpdateInfo::failedLoadKeepsEarlierValues_data()
{
    QTest::addColumn<QString>("document");
    // Empty input, a document that is not well-formed and plain text all make Load fail.
    QTest::newRow("empty") << QString();
    QTest::newRow("not well-formed") << QStringLiteral("<UPDATE><FLATFORM></UPDATE>");
    QTest::newRow("not XML at all") << QStringLiteral("HTTP error page");
}

void TestUpdateInfo::failedLoadKeepsEarlierValues()
{
    QFETCH(QString, document);
    GPUpdateInfo info;
    info.SetBrandKey(kBrand);
    QVERIFY(info.Load(Doc(QStringLiteral("<FLATFORM name=\"WINDOWS\">%1</FLATFORM>").arg(Brand(Values("1.5"))))));
    // The earlier version, host port and brand path must all still be there after the refusal.
    QVERIFY(!info.Load(document));
    QCOMPARE(info.GetVersion(), QStringLiteral("1.5"));
    QCOMPARE(info.GetHostPort(), QStringLiteral("81"));
    QCOMPARE(info.GetBrandPath(), QStringLiteral("bp"));
}

QTEST_GUILESS_MAIN(TestUpdateInfo)
#include "tst_updateinfo.moc"
