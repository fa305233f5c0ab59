/*
 * Exercises the choice of version for a run. CheckCompulsoryVersion reads complusionVer.ini and,
 * when it exists, takes its trimmed content as the version and may load updateinformations.xml in
 * place of the server's values. Otherwise CheckCurrentVersion compares the announced version with
 * currentVer.ini and rewrites that file when they differ. Each row runs in a fresh temporary
 * folder made current and loads the server document into the shared GPUpdateInfo instance. It then
 * writes or removes the three files and calls both checks in the dispatch order.
 */
#include "GPUpdateInfo.h"
#include "GPUpdaterQ.h"

#include <QtTest>

// Choosing the version of the run from the version files in the application folder.
class TestVersionCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void check_data();
    void check();

private:
    QString m_startDir;
};

namespace {
const QString kBrand = QStringLiteral("7_brand.example");
// Marks a file that must not exist, both when writing a row's files and when reading
// currentVer.ini back.
const QByteArray kAbsent = "<absent>";

QString InfoDocument(const QString& version, const QString& host)
{
    return QStringLiteral("<U><FLATFORM name=\"WINDOWS\"><BRANDNAME name=\"%1\"><VERSION>%2</VERSION>"
                          "<HOSTNAME>%3</HOSTNAME></BRANDNAME></FLATFORM></U>")
        .arg(kBrand, version, host);
}

void WriteOrRemove(const QString& name, const QByteArray& content)
{
    // Removed first, so nothing from an earlier row survives; an empty QByteArray writes an empty
    // file, which is not the same as absent.
    QFile::remove(name);
    if (content == kAbsent)
        return;
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray ReadOrAbsent(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : kAbsent;
}
} // namespace

void TestVersionCheck::initTestCase()
{
    // The brand key is set once on the shared instance, which every row then reloads.
    GPUpdateInfo::GetInstance()->SetBrandKey(kBrand);
}

void TestVersionCheck::check_data()
{
    QTest::addColumn<QString>("serverVersion"); // empty: no VERSION element
    QTest::addColumn<QByteArray>("currentBefore");
    QTest::addColumn<QByteArray>("compulsory");
    QTest::addColumn<QByteArray>("localDocument");
    QTest::addColumn<bool>("expectFileList");
    QTest::addColumn<QString>("expectVersion");
    QTest::addColumn<QByteArray>("currentAfter");
    QTest::addColumn<QString>("expectHost");

    const QByteArray goodLocal = InfoDocument("9.9", "local-host").toLatin1();

    QTest::newRow("no currentVer.ini: created with the bare version")
        << "2.0" << kAbsent << kAbsent << kAbsent << true << "2.0" << QByteArray("2.0") << "server-host";
    // A trailing CRLF does not count as another version, so the file keeps its bytes.
    QTest::newRow("same version plus CRLF: unchanged")
        << "2.0" << QByteArray("2.0\r\n") << kAbsent << kAbsent << true << "2.0" << QByteArray("2.0\r\n") << "server-host";
    // Neither does a difference in letter case.
    QTest::newRow("other letter case: unchanged")
        << "1.0a" << QByteArray("1.0A") << kAbsent << kAbsent << true << "1.0a" << QByteArray("1.0A") << "server-host";
    // Any difference is written, an older version as well, and without a line ending.
    QTest::newRow("older announced version is written too")
        << "1.0" << QByteArray("2.0") << kAbsent << kAbsent << true << "1.0" << QByteArray("1.0") << "server-host";
    // The file's content is compared trimmed while the announced version keeps its space. They
    // never match, so the file is written again each run.
    QTest::newRow("version with a trailing space is rewritten every run")
        << "2.0 " << QByteArray("2.0 \r\n") << kAbsent << kAbsent << true << "2.0 " << QByteArray("2.0 ") << "server-host";
    // With no VERSION element, neither check asks for the file list and no currentVer.ini is
    // created.
    QTest::newRow("no VERSION: no update, no file")
        << "" << kAbsent << kAbsent << kAbsent << false << "" << kAbsent << "server-host";
    // An empty compulsory file still counts: it yields an empty version and currentVer.ini is not
    // created.
    QTest::newRow("empty complusionVer.ini: compulsory with an empty version")
        << "2.0" << kAbsent << QByteArray() << kAbsent << true << "" << kAbsent << "server-host";
    QTest::newRow("compulsory version trimmed, currentVer.ini untouched")
        << "2.0" << QByteArray("1.0") << QByteArray(" 3.1\r\n") << kAbsent << true << "3.1" << QByteArray("1.0")
        << "server-host";
    QTest::newRow("local document without complusionVer.ini is never read")
        << "2.0" << kAbsent << kAbsent << goodLocal << true << "2.0" << QByteArray("2.0") << "server-host";
    QTest::newRow("compulsory: malformed local document ignored")
        << "2.0" << kAbsent << QByteArray("3.0") << QByteArray("<U><broken") << true << "3.0" << kAbsent
        << "server-host";
    // A readable local document replaces the server's values in the shared instance, which the
    // host name shows.
    QTest::newRow("compulsory: good local document replaces the server's values")
        << "2.0" << kAbsent << QByteArray("3.0") << goodLocal << true << "3.0" << kAbsent << "local-host";
}

void TestVersionCheck::check()
{
    QFETCH(QString, serverVersion);
    QFETCH(QByteArray, currentBefore);
    QFETCH(QByteArray, compulsory);
    QFETCH(QByteArray, localDocument);
    QFETCH(bool, expectFileList);
    QFETCH(QString, expectVersion);
    QFETCH(QByteArray, currentAfter);
    QFETCH(QString, expectHost);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Restores the working folder even when a QVERIFY leaves the function early.
    auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

    // An empty server version builds a document with no VERSION element at all.
    const QString document = serverVersion.isEmpty()
        ? QStringLiteral("<U><FLATFORM name=\"WINDOWS\"><BRANDNAME name=\"%1\"><HOSTNAME>server-host</HOSTNAME>"
                         "</BRANDNAME></FLATFORM></U>").arg(kBrand)
        : InfoDocument(serverVersion, "server-host");
    QVERIFY(GPUpdateInfo::GetInstance()->Load(document));

    WriteOrRemove("currentVer.ini", currentBefore);
    WriteOrRemove("complusionVer.ini", compulsory);
    WriteOrRemove("updateinformations.xml", localDocument);

    GPUpdaterQ window;
    // The order the dispatch uses: the compulsory check first.
    const bool fileList = window.CheckCompulsoryVersion() || window.CheckCurrentVersion();
    QCOMPARE(fileList, expectFileList);
    QCOMPARE(window.GetVersionString(), expectVersion);
    QCOMPARE(ReadOrAbsent("currentVer.ini"), currentAfter);
    // The host name tells whose values the shared instance holds at the end.
    QCOMPARE(GPUpdateInfo::GetInstance()->GetHostName(), expectHost);
}

QTEST_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
