#include "Fixture.h"
#include "GPFileEntry.h"
#include "GPUpdaterQ.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Each case is a small application folder (installed files, the ledger "liveupdate.ini", an
// abandoned run's "download_temp" with its journal) and a server list; planning must queue exactly
// the files that are neither current nor reusable, record the others, and clear the working folders.
namespace {

// A server-list line with explicit size and digest texts; the first three columns are the
// server's own, so a rewritten ledger line shows where its text came from.
QByteArray ListedAs(const QString& path, const QString& stamp, const QString& size, const QString& md5)
{
    return QStringLiteral("web;7;core;%1;%2;%3;%4\r\n").arg(path, stamp, size, md5).toUtf8();
}

// A server-list line announcing the true size and digest of the given content.
QByteArray Listed(const QString& path, const QString& stamp, const QByteArray& content)
{
    return ListedAs(path, stamp, QString::number(content.size()), Fixture::Md5Hex(content));
}

// The new-ledger line planning writes for an accepted entry of the list above.
QByteArray Recorded(const QString& path, const QString& stamp)
{
    return QStringLiteral("web;7;core;%1;%2\r\n").arg(path, stamp).toLatin1();
}

} // namespace

class TestPlanning : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void prepareDownloadList_data();
    void prepareDownloadList();

private:
    QTemporaryDir* m_pDir = nullptr;
    ScopedCurrentDir* m_pCwd = nullptr;
};

void TestPlanning::init()
{
    m_pDir = new QTemporaryDir;
    QVERIFY(m_pDir->isValid());
    m_pCwd = new ScopedCurrentDir(m_pDir->path());
    QVERIFY(m_pCwd->ok());
}

void TestPlanning::cleanup()
{
    delete m_pCwd;
    m_pCwd = nullptr;
    delete m_pDir;
    m_pDir = nullptr;
}

void TestPlanning::prepareDownloadList_data()
{
    QTest::addColumn<QStringList>("tree");       // installed files, "download", "download_temp"
    QTest::addColumn<QByteArray>("ledger");      // "liveupdate.ini"; null: none
    QTest::addColumn<QByteArray>("journal");     // "download_temp/processing.liv"; null: none
    QTest::addColumn<QByteArray>("list");        // the server's file list
    QTest::addColumn<QStringList>("queue");      // paths queued, in order
    QTest::addColumn<QByteArray>("newLedger");   // "liveupdate.ini.temp" afterwards
    QTest::addColumn<QStringList>("download");   // what "download" holds afterwards
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("abandonedKept");     // "download_temp" still there

    QTest::newRow("three valid lines among an empty line, a header and an 8-field line")
        << QStringList{} << QByteArray() << QByteArray()
        << QByteArray("\r\n[files]\r\n") + Listed("a.dat", "r1", "aaa") + "\r\n" + Listed("b.dat", "r1", "bbb")
               + "1;2;3;4;5;6;7;8\r\n" + Listed("c.dat", "r1", "ccc")
        << QStringList{ "a.dat", "b.dat", "c.dat" } << QByteArray() << QStringList{} << true << false;

    // The outer white space goes (else the ledger line would carry it); the inner space is part
    // of the path, which then matches no ledger line.
    QTest::newRow("line trimmed, space inside a field kept")
        << QStringList{ "a.dat=abc", "b.dat=abc" } << QByteArray("old;1;old;a.dat;r1\r\nold;1;old;b.dat;r1\r\n")
        << QByteArray()
        << QByteArray("  \tweb;7;core;a.dat;r1;3; \t\r\nweb;7;core; b.dat;r1;3;\r\n")
        << QStringList{ " b.dat" } << Recorded("a.dat", "r1") << QStringList{} << true << false;

    QTest::newRow("path and revision matched ignoring case, line rewritten with the server's text")
        << QStringList{ "Data/Cards.PNG=cards" } << QByteArray("old;1;old;Data/Cards.PNG;R7\r\n") << QByteArray()
        << Listed("DATA/cards.png", "r7", "cards") << QStringList{} << Recorded("DATA/cards.png", "r7")
        << QStringList{} << false << false;

    QTest::newRow("empty or short digest column: size alone")
        << QStringList{ "a.dat=abc", "b.dat=abc" } << QByteArray("old;1;old;a.dat;r1\r\nold;1;old;b.dat;r1\r\n")
        << QByteArray() << ListedAs("a.dat", "r1", "3", "") + ListedAs("b.dat", "r1", "3", "0123abcd")
        << QStringList{} << Recorded("a.dat", "r1") + Recorded("b.dat", "r1") << QStringList{} << false << false;

    QTest::newRow("upper-case digest never matches, other digest neither")
        << QStringList{ "a.dat=abc", "b.dat=abc" } << QByteArray("old;1;old;a.dat;r1\r\nold;1;old;b.dat;r1\r\n")
        << QByteArray()
        << ListedAs("a.dat", "r1", "3", Fixture::Md5Hex("abc").toUpper())
               + ListedAs("b.dat", "r1", "3", Fixture::Md5Hex("abd"))
        << QStringList{ "a.dat", "b.dat" } << QByteArray() << QStringList{} << true << false;

    // The journal is matched ignoring case too; the copy takes the server's name and text.
    QTest::newRow("size mismatch rescued by the journal copy")
        << QStringList{ "data/a.dat=old", "download_temp/Data/A.dat=fresh" }
        << QByteArray("old;1;old;data/a.dat;r2\r\n") << QByteArray("Data/A.dat;R2\r\n")
        << Listed("data/a.dat", "r2", "fresh") << QStringList{} << Recorded("data/a.dat", "r2")
        << QStringList{ "data/a.dat=fresh", "processing.liv=data/a.dat;r2\r\n" } << false << false;

    QTest::newRow("size mismatch and a journal copy that fails a check")
        << QStringList{ "a.dat=old", "download_temp/a.dat=stale", "download_temp/b.dat=fresh",
                        "download_temp/c.dat=fresh!" }
        << QByteArray("old;1;old;a.dat;r2\r\n") << QByteArray("a.dat;r2\r\nb.dat;r1\r\nc.dat;r2\r\n")
        << Listed("a.dat", "r2", "fresh") + Listed("b.dat", "r2", "fresh") + ListedAs("c.dat", "r2", "5", "")
        << QStringList{ "a.dat", "b.dat", "c.dat" } << QByteArray() << QStringList{} << true << false;

    // The second ledger line of each path would pass; it must not be tried.
    QTest::newRow("two ledger lines for one path: the first, then the journal")
        << QStringList{ "a.dat=abc", "b.dat=abc", "download_temp/a.dat=abc" }
        << QByteArray("old;1;old;a.dat;r1\r\nold;1;old;a.dat;r2\r\nold;1;old;b.dat;r1\r\nold;1;old;b.dat;r2\r\n")
        << QByteArray("a.dat;r2\r\n") << Listed("a.dat", "r2", "abc") + Listed("b.dat", "r2", "abc")
        << QStringList{ "b.dat" } << Recorded("a.dat", "r2")
        << QStringList{ "a.dat=abc", "processing.liv=a.dat;r2\r\n" } << true << false;

    QTest::newRow("journal line whose file is missing")
        << QStringList{ "download_temp/" } << QByteArray() << QByteArray("a.dat;r1\r\n")
        << Listed("a.dat", "r1", "abc") << QStringList{ "a.dat" } << QByteArray() << QStringList{} << true << false;

    // The new ledger follows the list's order, not the old ledger's.
    QTest::newRow("every file current")
        << QStringList{ "a.dat=one", "sub/deep/b.dat=two", "c.dat=" }
        << QByteArray("old;1;old;c.dat;r1\r\nold;1;old;a.dat;r1\r\nold;1;old;sub/deep/b.dat;r1\r\n") << QByteArray()
        << Listed("a.dat", "r1", "one") + Listed("sub/deep/b.dat", "r1", "two") + Listed("c.dat", "r1", "")
        << QStringList{} << Recorded("a.dat", "r1") + Recorded("sub/deep/b.dat", "r1") + Recorded("c.dat", "r1")
        << QStringList{} << false << false;

    // The first copy takes the target, so the second occurrence's copy fails and it is fetched.
    QTest::newRow("path listed twice and reused from the journal")
        << QStringList{ "download_temp/a.dat=abc" } << QByteArray() << QByteArray("a.dat;r1\r\n")
        << Listed("a.dat", "r1", "abc") + Listed("a.dat", "r1", "abc") << QStringList{ "a.dat" }
        << Recorded("a.dat", "r1") << QStringList{ "a.dat=abc", "processing.liv=a.dat;r1\r\n" } << true << false;

    // A hidden sub-folder is never listed for removal, so "download" stays: nothing else happens,
    // although one file is current and another reusable.
    QTest::newRow("download cannot be removed")
        << QStringList{ "download/.x/keep=k", "a.dat=abc", "download_temp/b.dat=abc" }
        << QByteArray("old;1;old;a.dat;r1\r\n") << QByteArray("b.dat;r1\r\n")
        << Listed("a.dat", "r1", "abc") + Listed("b.dat", "r1", "abc") + Listed("c.dat", "r1", "abc")
        << QStringList{} << QByteArray() << QStringList{ ".x/keep=k" } << false << true;

    QTest::newRow("no usable line: download cleared, abandoned run kept")
        << QStringList{ "download/old.dat=x", "a.dat=abc", "download_temp/a.dat=abc" }
        << QByteArray("old;1;old;a.dat;r1\r\n") << QByteArray("a.dat;r1\r\n") << QByteArray("[files]\r\n1;2;3\r\n")
        << QStringList{} << QByteArray() << QStringList{} << false << true;

    // The first two would be accepted from the installation and the journal if they were entries.
    QTest::newRow("unsafe paths skipped")
        << QStringList{ "sub/", "x.dat=abc", "download_temp/sub/", "download_temp/y.dat=abc" }
        << QByteArray("old;1;old;sub/../x.dat;r1\r\n") << QByteArray("sub/../y.dat;r1\r\n")
        << Listed("sub/../x.dat", "r1", "abc") + Listed("sub/../y.dat", "r1", "abc") + Listed("", "r1", "abc")
               + Listed("/etc/passwd", "r1", "abc") + Listed("\\\\server\\share\\x.dat", "r1", "abc")
               + Listed("C:\\x.dat", "r1", "abc") + Listed("file:x.dat", "r1", "abc")
               + Listed("../x.dat", "r1", "abc") + Listed("a\\..\\..\\x.dat", "r1", "abc")
               + Listed("..", "r1", "abc") + Listed("a\tb.dat", "r1", "abc") + Listed("a\x01" "b.dat", "r1", "abc")
               + Listed("a..b.dat", "r1", "abc") + Listed("..data", "r1", "abc")
        << QStringList{ "a..b.dat", "..data" } << QByteArray() << QStringList{} << true << false;

    // The ledger is Latin-1; the list is UTF-8 behind its byte-order mark.
    QTest::newRow("byte-order mark and non-ASCII names")
        << QStringList{ QStringLiteral("caf\u00e9.txt=abc") } << QByteArray("old;1;old;caf\xe9.txt;r1\r\n")
        << QByteArray()
        << QByteArray("\xef\xbb\xbf") + Listed(QStringLiteral("caf\u00e9.txt"), "r1", "abc")
               + Listed(QStringLiteral("\u043a\u043b\u044e\u0447.dat"), "r1", "xyz")
        << QStringList{ QStringLiteral("\u043a\u043b\u044e\u0447.dat") } << QByteArray("web;7;core;caf\xe9.txt;r1\r\n")
        << QStringList{} << true << false;
}

void TestPlanning::prepareDownloadList()
{
    QFETCH(QStringList, tree);
    QFETCH(QByteArray, ledger);
    QFETCH(QByteArray, journal);
    QFETCH(QByteArray, list);
    QFETCH(QStringList, queue);
    QFETCH(QByteArray, newLedger);
    QFETCH(QStringList, download);
    QFETCH(bool, result);
    QFETCH(bool, abandonedKept);

    QVERIFY(Fixture::BuildTree(tree));
    if (!ledger.isNull())
        QVERIFY(Fixture::WriteFile("liveupdate.ini", ledger));
    if (!journal.isNull())
        QVERIFY(Fixture::WriteFile("download_temp/processing.liv", journal));

    GPUpdaterQ window;
    QCOMPARE(window.PrepareDownloadList(list), result);

    QStringList queued;
    for (const GPFileEntry& entry : window.GetFileQueue())
        queued << entry.path;
    QCOMPARE(queued, queue);
    // No new ledger and an empty one both read as empty, which a null newLedger stands for.
    QCOMPARE(Fixture::ReadFile("liveupdate.ini.temp", QByteArray()), newLedger);
    QCOMPARE(Fixture::Snapshot("download"), download);
    QCOMPARE(QFileInfo::exists("download_temp"), abandonedKept);
    // Planning never writes the old ledger.
    QCOMPARE(Fixture::ReadFile("liveupdate.ini", QByteArray()), ledger.isNull() ? QByteArray() : ledger);
}

QTEST_MAIN(TestPlanning)
#include "tst_planning.moc"
