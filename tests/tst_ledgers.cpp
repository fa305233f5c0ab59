/*
 * Round-trips the updater window's two line files through disk. Entries set as the current file
 * are appended to the new ledger, and prepared lines are appended to the journal. The written
 * bytes are checked before the file is moved to where ReadInstalledList or ReadJournal looks for
 * it. Each row runs inside a fresh temporary folder that init makes current, so the window's
 * relative names land there and nothing carries over between rows. Entries are compared as
 * pipe-joined text so a mismatch shows every field, and an empty list stands for lines the reader
 * skipped.
 */
#include "FileLines.h"
#include "Fixture.h"
#include "GPFileEntry.h"
#include "GPUpdaterQ.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Registers the entry type with the meta-type system so QTest::addColumn<GPFileEntry> and QFETCH
// can carry whole entries through data rows.
Q_DECLARE_METATYPE(GPFileEntry)

// The new ledger and the journal are written one line at a time and read back by the next run's
// planning. Each case writes through the window's append members, moves the file to where the
// next run reads it (as the finish or the abandon step would) and reads it back.
namespace {

// Fills the five fields directly, without parsing, so rows can hold white space, separators and
// characters that a server line would not produce.
GPFileEntry Entry(const QString& column1, int column2, const QString& column3, const QString& path,
                  const QString& stamp)
{
    GPFileEntry entry;
    entry.column1 = column1;
    entry.column2 = column2;
    entry.column3 = column3;
    entry.path = path;
    entry.stamp = stamp;
    return entry;
}

// The entry as planning gets it from one line of the server's list.
GPFileEntry FromServerLine(const QString& line)
{
    GPFileEntry entry;
    // The parser's return value is ignored and the entry keeps whatever the parser stored; for
    // "12ab" in the second column the row below expects 0.
    FileLines::ParseFileListLine(line, &entry);
    return entry;
}

// Joins the fields with '|' rather than the files' ';', so a field that kept a separator stays
// visible. A QStringList comparison then reports whole entries in order, e.g.
// "core|7|win|data/skin/a.png|r12".
QStringList DescribeLedger(const QVector<GPFileEntry>& entries)
{
    QStringList lines;
    for (const GPFileEntry& entry : entries) {
        // The multi-argument arg() substitutes all placeholders in one pass, so a field holding
        // "%2" is not replaced again by a later field; the placeholder rows rely on this.
        lines << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(entry.column1, QString::number(entry.column2), entry.column3, entry.path, entry.stamp);
    }
    return lines;
}

// Only path and stamp are shown because journal entries are compared on those two fields; paths
// read back carry the "download_temp/" prefix.
QStringList DescribeJournal(const QVector<GPFileEntry>& entries)
{
    QStringList lines;
    for (const GPFileEntry& entry : entries)
        lines << QStringLiteral("%1|%2").arg(entry.path, entry.stamp);
    return lines;
}

} // namespace

class TestLedgers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ledgerRoundTrip_data();
    void ledgerRoundTrip();
    void journalRoundTrip_data();
    void journalRoundTrip();
    void readInstalledList_data();
    void readInstalledList();
    void readJournal_data();
    void readJournal();
    void appendKeepsEarlierLines();
    void launcherFlag_data();
    void launcherFlag();

private:
    // Both are owned by the fixture and recreated for every data row; cleanup deletes them in
    // reverse order of creation.
    QTemporaryDir* m_pDir = nullptr;
    ScopedCurrentDir* m_pCwd = nullptr;
};

// QTest calls init before each row of a data-driven test, so every row starts in an empty current
// folder where "liveupdate.ini", "download" and their siblings do not yet exist.
void TestLedgers::init()
{
    m_pDir = new QTemporaryDir;
    QVERIFY(m_pDir->isValid());
    m_pCwd = new ScopedCurrentDir(m_pDir->path());
    QVERIFY(m_pCwd->ok());
}

void TestLedgers::cleanup()
{
    delete m_pCwd;
    m_pCwd = nullptr;
    delete m_pDir;
    m_pDir = nullptr;
}

void TestLedgers::ledgerRoundTrip_data()
{
    QTest::addColumn<GPFileEntry>("entry");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QStringList>("readBack");

    QTest::newRow("plain line")
        << Entry("core", 7, "win", "data/skin/a.png", "r12") << QByteArray("core;7;win;data/skin/a.png;r12\r\n")
        << QStringList{ "core|7|win|data/skin/a.png|r12" };
    // The entry comes through the list parser: a second column that is not a whole number is
    // written as 0, and the server line's trailing extra fields do not reach the ledger.
    QTest::newRow("second column no number in the list")
        << FromServerLine("core;12ab;win;a.dat;r1;3;") << QByteArray("core;0;win;a.dat;r1\r\n")
        << QStringList{ "core|0|win|a.dat|r1" };
    QTest::newRow("negative second column")
        << Entry("core", -5, "win", "a.dat", "r1") << QByteArray("core;-5;win;a.dat;r1\r\n")
        << QStringList{ "core|-5|win|a.dat|r1" };
    // Six fields are written unchanged, and the reader skips six-field lines just as it skips
    // short ones, so the entry is lost on the next run; the empty read-back list records that.
    QTest::newRow("separator inside the path")
        << Entry("core", 1, "win", "a;b.dat", "r1") << QByteArray("core;1;win;a;b.dat;r1\r\n") << QStringList{};
    QTest::newRow("separator inside the stamp")
        << Entry("core", 1, "win", "a.dat", "r;1") << QByteArray("core;1;win;a.dat;r;1\r\n") << QStringList{};
    // The ledger is written as Latin-1, so the accented letter becomes a single byte and reads
    // back as the same character.
    QTest::newRow("Latin-1 character is one byte")
        << Entry("core", 1, "win", QStringLiteral("caf\u00e9.dat"), "r1") << QByteArray("core;1;win;caf\xe9.dat;r1\r\n")
        << QStringList{ QStringLiteral("core|1|win|caf\u00e9.dat|r1") };
    QTest::newRow("character outside Latin-1 becomes ?")
        << Entry("core", 1, "win", QStringLiteral("\u20ac/\u043a\u043b\u044e\u0447.dat"), "r1")
        << QByteArray("core;1;win;?/????.dat;r1\r\n") << QStringList{ "core|1|win|?/????.dat|r1" };
    // The whole line is trimmed when read, the fields are not.
    QTest::newRow("white space around the line and next to separators")
        << Entry(" \tcore", 1, " win ", " a.dat", "r1 \t") << QByteArray(" \tcore;1; win ; a.dat;r1 \t\r\n")
        << QStringList{ "core|1| win | a.dat|r1" };
    // Placeholder-like text ("%1", "%2", "%5") must come back verbatim in both the written bytes
    // and the read-back fields.
    QTest::newRow("placeholders inside fields stay text")
        << Entry("%2", 1, "%1", "a%1b%2.dat", "%5") << QByteArray("%2;1;%1;a%1b%2.dat;%5\r\n")
        << QStringList{ "%2|1|%1|a%1b%2.dat|%5" };
}

// Writes one ledger line and checks its exact bytes, including the CRLF ending. It then renames
// the temporary ledger onto the installed name and reads it back as the next run would.
void TestLedgers::ledgerRoundTrip()
{
    QFETCH(GPFileEntry, entry);
    QFETCH(QByteArray, written);
    QFETCH(QStringList, readBack);

    GPUpdaterQ window;
    // AppendLedgerLine takes its line from the entry set here, not from an argument.
    window.SetCurrentFile(entry);
    QVERIFY(window.AppendLedgerLine());
    QCOMPARE(Fixture::ReadFile("liveupdate.ini.temp"), written);

    // The finish puts the new ledger in place; the next run reads it there.
    QVERIFY(QFile::rename("liveupdate.ini.temp", "liveupdate.ini"));
    QCOMPARE(DescribeLedger(window.ReadInstalledList()), readBack);
}

void TestLedgers::journalRoundTrip_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QStringList>("readBack");

    // The journal stores the path as given; the reader prefixes it with "download_temp/", the name
    // the download folder is renamed to.
    QTest::newRow("file in sub-folders")
        << "data/skin/a.png" << "r12" << QByteArray("data/skin/a.png;r12\r\n")
        << QStringList{ "download_temp/data/skin/a.png|r12" };
    // A ';' in either field gives three fields, which the reader skips, so nothing comes back.
    QTest::newRow("separator inside the path gives three fields")
        << "a;b.dat" << "r1" << QByteArray("a;b.dat;r1\r\n") << QStringList{};
    QTest::newRow("separator inside the stamp gives three fields")
        << "a.dat" << "r;1" << QByteArray("a.dat;r;1\r\n") << QStringList{};
    QTest::newRow("character outside Latin-1 becomes ?")
        << QStringLiteral("\u20ac.dat") << "r1" << QByteArray("?.dat;r1\r\n")
        << QStringList{ "download_temp/?.dat|r1" };
    // The journal line is not trimmed: white space stays in the path, only the stamp is trimmed.
    QTest::newRow("white space around the fields")
        << " a.dat " << " r1 " << QByteArray(" a.dat ; r1 \r\n") << QStringList{ "download_temp/ a.dat |r1" };
    QTest::newRow("placeholders inside fields stay text")
        << "a%2.dat" << "%1" << QByteArray("a%2.dat;%1\r\n") << QStringList{ "download_temp/a%2.dat|%1" };
}

// The line is built by FileLines::FormatJournalLine and passed to the append, so the written bytes
// check both the formatting and the append.
void TestLedgers::journalRoundTrip()
{
    QFETCH(QString, path);
    QFETCH(QString, stamp);
    QFETCH(QByteArray, written);
    QFETCH(QStringList, readBack);

    GPUpdaterQ window;
    // No "download" yet: the append creates it.
    QVERIFY(window.AppendJournalLine(FileLines::FormatJournalLine(path, stamp)));
    QCOMPARE(Fixture::ReadFile("download/processing.liv"), written);

    // Abandoning the run moves the folder, journal included, to where the next planning reads it.
    QVERIFY(QDir().rename("download", "download_temp"));
    QCOMPARE(DescribeJournal(window.ReadJournal()), readBack);
}

void TestLedgers::readInstalledList_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no ledger at all
    QTest::addColumn<QStringList>("entries");

    // A null array means no file is written at all, which is not the same as an empty file.
    QTest::newRow("no ledger") << QByteArray() << QStringList{};
    // Both lines are read although one ends in a bare line feed and the other in nothing, so the
    // reader does not need CRLF endings.
    QTest::newRow("line feeds only, last line without one")
        << QByteArray("c;1;w;a.dat;r1\nc;2;w;b.dat;r2") << QStringList{ "c|1|w|a.dat|r1", "c|2|w|b.dat|r2" };
    // Skipped here: an empty line, the one-field "[ledger]", a four-field line, a six-field line
    // and a line of spaces that trims to nothing. The two five-field lines keep their file order.
    QTest::newRow("empty, short and long lines skipped, order kept")
        << QByteArray("\r\nc;1;w;b.dat;r1\r\n[ledger]\r\nc;1;w;x.dat\r\nc;1;w;y.dat;r1;5\r\n   \r\nc;2;w;a.dat;r2\r\n")
        << QStringList{ "c|1|w|b.dat|r1", "c|2|w|a.dat|r2" };
    QTest::newRow("second column no number") << QByteArray("c;x1;w;a.dat;r1\r\n") << QStringList{ "c|0|w|a.dat|r1" };
    // The explicit length 21 keeps the zero byte and what follows it, which the char* constructor
    // would cut off. The path field ends at the zero byte, and "junk" up to the next ';' is
    // dropped.
    QTest::newRow("zero byte ends the text of its field")
        << QByteArray("c;1;w;a.dat\0junk;r1\r\n", 21) << QStringList{ "c|1|w|a.dat|r1" };
    // The stamp must not keep white space that the zero byte hid from the line's trimming.
    QTest::newRow("zero byte in the stamp after white space")
        << QByteArray("c;1;w;a.dat;r1 \0junk\r\n", 22) << QStringList{ "c|1|w|a.dat|r1" };
}

// Reads "liveupdate.ini" from the fresh current folder; with no file written the result must be an
// empty list.
void TestLedgers::readInstalledList()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, entries);

    if (!content.isNull())
        QVERIFY(Fixture::WriteFile("liveupdate.ini", content));
    GPUpdaterQ window;
    QCOMPARE(DescribeLedger(window.ReadInstalledList()), entries);
}

void TestLedgers::readJournal_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no journal at all
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("no journal") << QByteArray() << QStringList{};
    QTest::newRow("line feeds only, last line without one")
        << QByteArray("a.dat;r1\nsub/b.dat;r2")
        << QStringList{ "download_temp/a.dat|r1", "download_temp/sub/b.dat|r2" };
    // "header" has one field and "a.dat;r1;x" has three; only the two-field line is kept.
    QTest::newRow("empty, one-field and three-field lines ignored")
        << QByteArray("\r\nheader\r\na.dat;r1;x\r\nb.dat;r2\r\n") << QStringList{ "download_temp/b.dat|r2" };
    // An empty stamp after the separator still makes two fields, so the entry is kept with an
    // empty stamp.
    QTest::newRow("empty stamp") << QByteArray("a.dat;\r\n") << QStringList{ "download_temp/a.dat|" };
    // Length 16 keeps the bytes after the zero byte; the stamp is cut at the zero byte and its
    // trailing space is trimmed, giving "r1".
    QTest::newRow("zero byte in the stamp after white space")
        << QByteArray("a.dat;r1 \0junk\r\n", 16) << QStringList{ "download_temp/a.dat|r1" };
}

void TestLedgers::readJournal()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, entries);

    // The folder is made even for "no journal", so that row checks a missing file inside an
    // existing folder.
    QVERIFY(QDir().mkdir("download_temp"));
    if (!content.isNull())
        QVERIFY(Fixture::WriteFile("download_temp/processing.liv", content));
    GPUpdaterQ window;
    QCOMPARE(DescribeJournal(window.ReadJournal()), entries);
}

// Nothing empties the files between lines or between runs: a left-over new ledger grows.
void TestLedgers::appendKeepsEarlierLines()
{
    const QByteArray leftOver("old;1;w;a.dat;r0\r\n");
    QVERIFY(Fixture::WriteFile("liveupdate.ini.temp", leftOver));

    GPUpdaterQ window;
    window.SetCurrentFile(Entry("c", 1, "w", "a.dat", "r1"));
    // Each call appends to the left-over file rather than replacing it, giving the old line
    // followed by both new lines in call order.
    QVERIFY(window.AppendLedgerLine());
    window.SetCurrentFile(Entry("c", 2, "w", "b.dat", "r2"));
    QVERIFY(window.AppendLedgerLine());
    QCOMPARE(Fixture::ReadFile("liveupdate.ini.temp"), leftOver + "c;1;w;a.dat;r1\r\nc;2;w;b.dat;r2\r\n");

    // The journal takes ready-made lines; its "download" folder is created by the first append.
    QVERIFY(window.AppendJournalLine("a.dat;r1\r\n"));
    QVERIFY(window.AppendJournalLine("b.dat;r2\r\n"));
    QCOMPARE(Fixture::ReadFile("download/processing.liv"), QByteArray("a.dat;r1\r\nb.dat;r2\r\n"));
}

void TestLedgers::launcherFlag_data()
{
    QTest::addColumn<QStringList>("paths"); // one ledger line each, in turn
    QTest::addColumn<bool>("ledgerBlocked");
    QTest::addColumn<bool>("flag");

    // In these rows the flag follows whether a written path contains the launcher's name in any
    // letter case, whether as the file, a folder or part of a longer name. A split, spaced or
    // shortened name does not count.
    QTest::newRow("launcher program") << QStringList{ "KavrenPoker.exe" } << false << true;
    QTest::newRow("file below a lower-case folder") << QStringList{ "kavrenpoker/skin/a.png" } << false << true;
    QTest::newRow("upper-case word inside a name") << QStringList{ "help/KAVRENPOKER_faq.txt" } << false << true;
    QTest::newRow("other files")
        << QStringList{ "Lobby.exe", "kavren/poker.dat", "Kavren Poker.exe", "KavrenPoke.exe" } << false << false;
    // Once set, the flag stays set when a later line names another file.
    QTest::newRow("never cleared by later lines") << QStringList{ "KavrenPoker.exe", "Lobby.exe" } << false << true;
    // With the ledger unwritable every append fails and the flag stays clear, so only lines that
    // reached the ledger raise it.
    QTest::newRow("new ledger cannot be opened") << QStringList{ "KavrenPoker.exe" } << true << false;
}

void TestLedgers::launcherFlag()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, ledgerBlocked);
    QFETCH(bool, flag);

    // A folder in place of the new ledger makes every open fail.
    if (ledgerBlocked)
        QVERIFY(QDir().mkdir("liveupdate.ini.temp"));

    GPUpdaterQ window;
    for (const QString& path : paths) {
        window.SetCurrentFile(Entry("c", 1, "w", path, "r1"));
        // Every append fails when the ledger is blocked and succeeds otherwise.
        QCOMPARE(window.AppendLedgerLine(), !ledgerBlocked);
    }
    QCOMPARE(window.IsLauncherUpdated(), flag);
    // The blocking folder stays empty, so a failed open leaves nothing inside it.
    if (ledgerBlocked)
        QVERIFY(QDir("liveupdate.ini.temp").isEmpty());
}

QTEST_MAIN(TestLedgers)
#include "tst_ledgers.moc"
