/*
 * A table-driven Qt test checks IsSafeRelativePath against one expected verdict per path. The data
 * slot declares a path column and a bool column, then adds named rows. QTest runs the test slot
 * once for each row, fetching both values and comparing them with the function's result. Accepted
 * rows cover either separator, spaces, non-ASCII names and dots that are not a parent segment.
 * Refused rows cover rooted, drive, share and scheme forms, parent segments, folder-only paths and
 * control characters.
 */
#include "PathCheck.h"

#include <QTest>

// Server-list paths end up below "download" and then in the application folder, so anything
// that could name a place outside it must be refused, while odd but harmless names pass.
class TestPathCheck : public QObject
{
    Q_OBJECT

private slots:
    void isSafeRelativePath_data();
    void isSafeRelativePath();
};

void TestPathCheck::isSafeRelativePath_data()
{
    // The column order here must match the order of the values streamed into each row below.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");

    QTest::newRow("plain name") << "a.dat" << true;
    QTest::newRow("sub-folders") << "data/skin/a.png" << true;
    QTest::newRow("backslash sub-folders") << "data\\skin\\a.png" << true;
    QTest::newRow("space in a name") << "my data/a b.dat" << true;
    QTest::newRow("non-ASCII name") << QStringLiteral("donn\u00e9es/\u043a\u043b\u044e\u0447.dat") << true;
    // Dots that only look like a parent reference.
    QTest::newRow("two dots inside a name") << "a..b.dat" << true;
    QTest::newRow("name starting with two dots") << "..data" << true;
    QTest::newRow("folder ending with two dots") << "data../a.dat" << true;
    // Compare this with the drive-relative row, where a colon in the first segment is refused.
    QTest::newRow("colon below the first segment") << "data/v1:2.dat" << true;
    QTest::newRow("current folder first") << "./a.dat" << true;
    QTest::newRow("hidden file name") << "data/.a" << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("root of the drive") << "\\x.dat" << false;
    QTest::newRow("network share") << "\\\\server\\share\\x.dat" << false;
    QTest::newRow("drive with backslash") << "C:\\Windows\\x.dat" << false;
    QTest::newRow("drive with slash") << "c:/x.dat" << false;
    QTest::newRow("drive-relative") << "c:x.dat" << false;
    QTest::newRow("scheme") << "file:///etc/passwd" << false;
    QTest::newRow("only a parent") << ".." << false;
    QTest::newRow("parent first") << "../x.dat" << false;
    QTest::newRow("parent first, backslash") << "..\\x.dat" << false;
    QTest::newRow("climbing out from a sub-folder") << "a/../../x.dat" << false;
    QTest::newRow("climbing out, backslashes") << "a\\..\\..\\x.dat" << false;
    QTest::newRow("climbing out, mixed separators") << "a/b\\..\\../..\\x.dat" << false;
    QTest::newRow("parent last") << "a/.." << false;
    QTest::newRow("three dots (a parent on Windows)") << ".../x.dat" << false;
    QTest::newRow("parent with a trailing space") << "a/.. /../x.dat" << false;
    QTest::newRow("parent with a trailing dot and space, backslash") << "a\\. .\\x.dat" << false;
    // Unlike the ". ." row above, this segment is not read as a parent. Like "./a.dat" above, it
    // may stand in a non-final position.
    QTest::newRow("dot and space alone stays a plain folder") << ". /x.dat" << true;
    // A parent that stays inside is still refused: the rule is about the segment, not the result.
    QTest::newRow("parent that stays inside") << "a/../b.dat" << false;
    // Such paths name a folder, possibly "download" itself, not a file.
    QTest::newRow("trailing slash") << "data/" << false;
    QTest::newRow("trailing backslash") << "data\\" << false;
    QTest::newRow("current folder") << "." << false;
    QTest::newRow("current folder last") << "data/." << false;
    QTest::newRow("tab") << "a\tb.dat" << false;
    QTest::newRow("line feed") << "a\nb.dat" << false;
    QTest::newRow("carriage return at the end") << "a.dat\r" << false;
    // The string is built by concatenation because a plain "a\0b.dat" literal is read only up to
    // the zero, which would leave just "a".
    QTest::newRow("zero character") << QString(QLatin1String("a")) + QChar(0) + QLatin1String("b.dat") << false;
    QTest::newRow("delete character") << "a\x7f.dat" << false;
    // U+0085 is a C1 control character, so it is refused like the ASCII controls above.
    QTest::newRow("C1 control character") << QStringLiteral("a\u0085b.dat") << false;
}

void TestPathCheck::isSafeRelativePath()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);

    // When this fails, QCOMPARE reports the name of the row, so each case is identified on its
    // own.
    QCOMPARE(IsSafeRelativePath(path), safe);
}

QTEST_APPLESS_MAIN(TestPathCheck)
#include "tst_pathcheck.moc"
