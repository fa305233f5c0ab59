/*
 * Tests the recursive folder delete of GPFileUtil and the folder copy of GPUpdaterQ against small
 * trees built afresh for each case. Each data row names a tree, an optional folder made read-only
 * to force a refusal, the paths to pass, the expected boolean and the tree that must remain. The
 * whole temporary folder is then snapshotted and compared, so stray changes outside the named
 * paths also fail a case. init creates the folder and makes it the working directory before any
 * row runs, and cleanup restores write permission before the folder is removed.
 */
#include "Fixture.h"
#include "GPFileUtil.h"
#include "GPUpdaterQ.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Fixture trees are the leaves of Fixture::BuildTree, relative to a fresh temporary folder that
// is also the working directory; snapshots use the same notation.
namespace {

// What a copy should leave: the fixture with the given leaves added or replaced.
QStringList Applied(const QStringList& tree, const QStringList& changes)
{
    // Builds the expected tree: every fixture leaf whose path matches no change is kept, then the
    // changes are appended and normalised with Fixture::Leaves, the same way deleteDirectory
    // normalises its expected tree.
    QStringList result;
    for (const QString& leaf : tree) {
        bool replaced = false;
        // A leaf is dropped if any change has the same path, so "dst/a.txt=old" gives way to
        // "dst/a.txt=new" rather than both being expected.
        for (const QString& change : changes)
            replaced = replaced || Fixture::LeafPath(change) == Fixture::LeafPath(leaf);
        if (!replaced)
            result << leaf;
    }
    return Fixture::Leaves(result + changes);
}

// Uses the effective user id, since that is what permission checks use; elsewhere this is false,
// so read-only cases always run there.
bool RunningAsRoot()
{
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

const char* const kRootSkip =
    "Running as root: a read-only folder does not stop deletions, so this case cannot be built.";

} // namespace

// One temporary folder per case holds both the source and the target of every operation, and
// relative paths in the rows resolve against it.
class TestFileUtil : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deleteDirectory_data();
    void deleteDirectory();
    void copyDirectory_data();
    void copyDirectory();
    void stopsAtFirstFailingSubFolder_data();
    void stopsAtFirstFailingSubFolder();

private:
    // "@/" at the start of a path column stands for the temporary folder's absolute path.
    QString Resolve(const QString& path) const;
    // Drops write permission on one folder so that entries inside it can be neither created nor
    // removed, while it can still be listed and entered.
    bool LockFolder(const QString& folder);

    QTemporaryDir* m_pDir = nullptr;
    // Deleted before m_pDir in cleanup, so the working directory is released first.
    ScopedCurrentDir* m_pCwd = nullptr;
    // Remembered so cleanup can make the folder writable again; otherwise its contents could not
    // be removed along with the temporary folder.
    QString m_lockedFolder;
};

// Each case gets a new empty folder, so leftovers from an earlier row cannot change a snapshot.
void TestFileUtil::init()
{
    m_pDir = new QTemporaryDir;
    QVERIFY(m_pDir->isValid());
    m_pCwd = new ScopedCurrentDir(m_pDir->path());
    QVERIFY(m_pCwd->ok());
}

void TestFileUtil::cleanup()
{
    // This must come first: while the folder lacks owner write permission, the files inside it
    // cannot be removed.
    if (!m_lockedFolder.isEmpty()) {
        QFile::setPermissions(m_lockedFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_lockedFolder.clear();
    }
    delete m_pCwd;
    m_pCwd = nullptr;
    delete m_pDir;
    m_pDir = nullptr;
}

QString TestFileUtil::Resolve(const QString& path) const
{
    // mid(1) keeps the slash, so "@/download" becomes the folder path followed by "/download".
    if (path.startsWith(QLatin1String("@/")))
        return m_pDir->path() + path.mid(1);
    return path;
}

bool TestFileUtil::LockFolder(const QString& folder)
{
    // An empty name means the row locks nothing, and that counts as success.
    if (folder.isEmpty())
        return true;
    // Recorded before the call, so cleanup restores the folder even when the call itself failed.
    m_lockedFolder = folder;
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

void TestFileUtil::deleteDirectory_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("readOnlyFolder");
    QTest::addColumn<QString>("dirPath");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("after");

    // Returns true when there is nothing to delete, and a file whose name only begins with the
    // folder's name is left alone.
    QTest::newRow("missing folder changes nothing")
        << QStringList{ "other/keep.txt", "download_temp.txt" } << QString() << "download_temp" << true
        << QStringList{ "download_temp.txt", "other/keep.txt" };

    QTest::newRow("hidden files and two levels of sub-folders")
        << QStringList{ "download/a.txt", "download/.hidden", "download/sub/b.txt", "download/sub/.h2",
                        "download/sub/deeper/c.txt", "download/sub/deeper/empty/", "keep.txt" }
        << QString() << "download" << true << QStringList{ "keep.txt" };

    QTest::newRow("absolute path")
        << QStringList{ "download/a.txt", "download/sub/b.txt", "keep.txt" } << QString() << "@/download" << true
        << QStringList{ "keep.txt" };

    // Hidden folders are not listed, so they and the folders above them stay.
    QTest::newRow("hidden sub-folder stays")
        << QStringList{ "download/a.txt", "download/.cache/config", "download/sub/b.txt" } << QString()
        << "download" << false << QStringList{ "download/.cache/config" };

    // The removal walks up through the named path, but only over folders it emptied.
    QTest::newRow("emptied parent within the path goes too")
        << QStringList{ "outer/download/x.txt" } << QString() << "outer/download" << true << QStringList{};
    // The walk up stops at the first parent that still holds something, here outer.
    QTest::newRow("non-empty parent within the path stays")
        << QStringList{ "outer/download/x.txt", "outer/keep.txt" } << QString() << "outer/download" << true
        << QStringList{ "outer/keep.txt" };

    // A file with the folder's name is not treated as a folder: the call fails and the file stays.
    QTest::newRow("a plain file of that name is not removed")
        << QStringList{ "download" } << QString() << "download" << false << QStringList{ "download" };

    // The first refusal stops the walk: the locked folder's own sub-folder is never visited.
    QTest::newRow("file that cannot be deleted")
        << QStringList{ "download/a.txt", "download/locked/x.txt", "download/locked/inner/y.txt" }
        << "download/locked" << "download" << false
        << QStringList{ "download/locked/inner/y.txt", "download/locked/x.txt" };
}

void TestFileUtil::deleteDirectory()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, readOnlyFolder);
    QFETCH(QString, dirPath);
    QFETCH(bool, result);
    QFETCH(QStringList, after);

    // Skipped before anything is built, because root ignores the lock and the expected refusal
    // would never happen.
    if (!readOnlyFolder.isEmpty() && RunningAsRoot())
        QSKIP(kRootSkip);
    QVERIFY(Fixture::BuildTree(tree));
    // Locked only after the tree is built, since building inside a read-only folder would fail.
    QVERIFY(LockFolder(readOnlyFolder));

    QCOMPARE(GPFileUtil::GetInstance()->DeleteDirectory(Resolve(dirPath)), result);
    // Compares the whole temporary folder, not just dirPath, so a deletion outside the named path
    // also fails the case.
    QCOMPARE(Fixture::Snapshot(m_pDir->path()), Fixture::Leaves(after));
}

void TestFileUtil::copyDirectory_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("readOnlyFolder");
    QTest::addColumn<QString>("srcPath");
    QTest::addColumn<QString>("dstPath");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("changes"); // leaves added or replaced; the source must stay as built

    // A missing source is treated as success, and no target entries are created for it.
    QTest::newRow("missing source creates nothing")
        << QStringList{ "dst/" } << QString() << "download" << "dst" << true << QStringList{};

    QTest::newRow("launcher gets .temp, sub-folder copied")
        << QStringList{ "download/KavrenPoker.exe", "download/data/cards.png", "dst/" } << QString() << "download"
        << "dst" << true
        << QStringList{ "dst/KavrenPoker.exe.temp=download/KavrenPoker.exe",
                        "dst/data/cards.png=download/data/cards.png" };

    // The word in a folder name marks every file below it, in any case; the folder keeps its name.
    QTest::newRow("files below a folder naming the launcher")
        << QStringList{ "download/kavrenpoker_skin/a.png", "download/kavrenpoker_skin/deep/b.dat", "dst/" }
        << QString() << "download" << "dst" << true
        << QStringList{ "dst/kavrenpoker_skin/a.png.temp=download/kavrenpoker_skin/a.png",
                        "dst/kavrenpoker_skin/deep/b.dat.temp=download/kavrenpoker_skin/deep/b.dat" };

    // Only the source path counts, not the target's.
    QTest::newRow("target folder naming the launcher")
        << QStringList{ "download/a.txt", "KavrenPokerHome/" } << QString() << "download" << "KavrenPokerHome"
        << true << QStringList{ "KavrenPokerHome/a.txt=download/a.txt" };

    // The existing launcher file stays untouched; only its .temp sibling is replaced, stale
    // content included.
    QTest::newRow("existing files replaced, running launcher untouched")
        << QStringList{ "download/a.txt=new", "download/KavrenPoker.exe=v2", "dst/a.txt=old and longer",
                        "dst/KavrenPoker.exe=v1", "dst/KavrenPoker.exe.temp=stale" }
        << QString() << "download" << "dst" << true
        << QStringList{ "dst/a.txt=new", "dst/KavrenPoker.exe.temp=v2" };

    // The program's own call: install into the working directory itself.
    QTest::newRow("into the working directory")
        << QStringList{ "download/a.txt", "download/sub/b.txt", "sub/old.txt" } << QString() << "download" << "."
        << true << QStringList{ "a.txt=download/a.txt", "sub/b.txt=download/sub/b.txt" };

    QTest::newRow("absolute paths")
        << QStringList{ "download/a.txt", "dst/" } << QString() << "@/download" << "@/dst" << true
        << QStringList{ "dst/a.txt=download/a.txt" };

    // Empty folders appear in the expected tree as leaves with a trailing slash.
    QTest::newRow("empty sub-folders created")
        << QStringList{ "download/empty/", "download/x/y/", "dst/" } << QString() << "download" << "dst" << true
        << QStringList{ "dst/empty/", "dst/x/y/" };

    QTest::newRow("hidden file and hidden folder not copied")
        << QStringList{ "download/.hidden", "download/.cache/c.txt", "download/v.txt", "dst/" } << QString()
        << "download" << "dst" << true << QStringList{ "dst/v.txt=download/v.txt" };

    // One file per folder keeps the outcome independent of the file system's listing order;
    // the sub-folder comes after the files, so it must not be reached.
    QTest::newRow("folder in the way of a file")
        << QStringList{ "download/a.txt", "download/sub/b.txt", "dst/a.txt/" } << QString() << "download"
        << "dst" << false << QStringList{};

    // Empty changes mean the tree must stay exactly as built: the copy fails before it writes
    // anything.
    QTest::newRow("file in the way of a sub-folder")
        << QStringList{ "download/sub/b.txt", "dst/sub" } << QString() << "download" << "dst" << false
        << QStringList{};

    // With the target folder read-only the old a.txt cannot be replaced, so the call fails and
    // nothing in the tree changes.
    QTest::newRow("target file that cannot be deleted")
        << QStringList{ "download/a.txt", "download/sub/b.txt", "dst/a.txt=old" } << "dst" << "download"
        << "dst" << false << QStringList{};
}

void TestFileUtil::copyDirectory()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, readOnlyFolder);
    QFETCH(QString, srcPath);
    QFETCH(QString, dstPath);
    QFETCH(bool, result);
    QFETCH(QStringList, changes);

    if (!readOnlyFolder.isEmpty() && RunningAsRoot())
        QSKIP(kRootSkip);
    QVERIFY(Fixture::BuildTree(tree));
    QVERIFY(LockFolder(readOnlyFolder));

    QCOMPARE(GPUpdaterQ::CopyDirectory(Resolve(srcPath), Resolve(dstPath)), result);
    // The built tree is part of the expectation, so this also checks that the source is left
    // unchanged.
    QCOMPARE(Fixture::Snapshot(m_pDir->path()), Applied(tree, changes));
}

void TestFileUtil::stopsAtFirstFailingSubFolder_data()
{
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("witnessA");
    QTest::addColumn<QString>("witnessB");
    // True for copy, where a reached sub-folder gains its witness file before failing; false for
    // delete, where a reached sub-folder loses its witness before meeting the hidden folder.
    QTest::addColumn<bool>("witnessesExistIfReached");

    // Two sub-folders that both fail after a visible first step. Which one the file system lists
    // first is not known, but only that one may show the step.
    QTest::newRow("delete: each sub-folder holds a hidden folder")
        << false
        << QStringList{ "download/a/f.txt", "download/a/.keep/", "download/b/f.txt", "download/b/.keep/" }
        << "download/a/f.txt" << "download/b/f.txt" << false;

    QTest::newRow("copy: each sub-folder meets a folder in the way further down")
        << true
        << QStringList{ "download/a/f.txt", "download/a/deep/y.txt", "download/b/f.txt", "download/b/deep/y.txt",
                        "dst/a/deep/y.txt/", "dst/b/deep/y.txt/" }
        << "dst/a/f.txt" << "dst/b/f.txt" << true;
}

void TestFileUtil::stopsAtFirstFailingSubFolder()
{
    QFETCH(bool, copy);
    QFETCH(QStringList, tree);
    QFETCH(QString, witnessA);
    QFETCH(QString, witnessB);
    QFETCH(bool, witnessesExistIfReached);

    QVERIFY(Fixture::BuildTree(tree));
    // The relative paths resolve inside the temporary folder, because init made it the working
    // directory.
    const bool result = copy ? GPUpdaterQ::CopyDirectory(QStringLiteral("download"), QStringLiteral("dst"))
                             : GPFileUtil::GetInstance()->DeleteDirectory(QStringLiteral("download"));
    QVERIFY(!result);

    // A witness counts as reached when its existence matches what a visit leaves, e.g. delete
    // reached a when download/a/f.txt is gone.
    const bool reachedA = QFile::exists(witnessA) == witnessesExistIfReached;
    const bool reachedB = QFile::exists(witnessB) == witnessesExistIfReached;
    // Exactly one sub-folder may show the step: reaching both means the walk went on after a
    // failure, reaching neither means the first step was not done; the snapshot is printed to show
    // which.
    QVERIFY2(reachedA != reachedB, qPrintable(Fixture::Snapshot(m_pDir->path()).join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestFileUtil)
#include "tst_fileutil.moc"
