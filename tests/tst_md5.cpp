/*
 * Checks MD5 in two forms: the context functions (Md5Start, any number of Md5Update calls, then
 * Md5Finish writing 16 bytes) and GPFileUtil::GetFileMd5, which returns 32 lower-case hex digits.
 * References are fixed vectors, the system's md5sum on pseudo-random files of chosen sizes, and
 * the one-piece digest of the same data fed in random pieces. A run past 4 GiB checks the
 * context's byte counter. Paths that cannot be read must give a null string.
 */
#include "GPFileUtil.h"
#include "Md5.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The 16 digest bytes become 32 lower-case hex characters, the form GetFileMd5 and md5sum print.
QString HexOf(const unsigned char digest[16])
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex());
}

QString DigestInOnePiece(const QByteArray& data)
{
    Md5Context ctx;
    Md5Start(&ctx);
    Md5Update(&ctx, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    unsigned char digest[16];
    Md5Finish(&ctx, digest);
    return HexOf(digest);
}

// The generator is seeded, so the same size and seed give the same bytes on every run;
// bounded(256) covers all byte values 0 to 255.
QByteArray PseudoRandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

// True only when the open succeeds and every byte is written.
bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The system's own md5sum is the independent reference for file digests.
QString SystemMd5(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("md5sum"), { path });
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    // md5sum prints the digest followed by the file name, and left(32) keeps the digest. Any
    // failure gives an empty string, which the caller's size check reports.
    return QString::fromLatin1(process.readAllStandardOutput().left(32));
}

} // namespace

class TestMd5 : public QObject
{
    Q_OBJECT

private slots:
    void rfcSuite_data();
    void rfcSuite();
    void filesMatchSystemDigest_data();
    void filesMatchSystemDigest();
    void anyDivisionGivesSameDigest_data();
    void anyDivisionGivesSameDigest();
    void beyondFourGiB();
    void unreadableGivesEmpty_data();
    void unreadableGivesEmpty();

private:
    // One folder serves the whole test object across functions; every row writes its file before
    // hashing it, so a reused name like "rfc.bin" is freshly written.
    QTemporaryDir m_dir;
};

void TestMd5::rfcSuite_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("digest");

    // The empty message yields a block of padding and length only.
    QTest::newRow("empty") << QByteArray("") << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("a") << QByteArray("a") << "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest") << QByteArray("message digest") << "f96b697d7cb7938d525a2f31aaf161d0";
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << "c3fcd3d76192e4007dfb496cca67e13b";
    QTest::newRow("alphanumerics")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << "d174ab98d277d9f5a5611c2c9f419d9f";
    QTest::newRow("8 x 1234567890") << QByteArray("1234567890").repeated(8)
                                    << "57edf4a22be3c955ac49da2e2107b67a";
}

// The RFC 1321 test suite, in memory and through the file checksum (which must give the same
// lower-case text, including the digest of an empty file rather than an empty string).
void TestMd5::rfcSuite()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, digest);

    QCOMPARE(DigestInOnePiece(message), digest);

    const QString path = m_dir.filePath(QStringLiteral("rfc.bin"));
    QVERIFY(WriteFile(path, message));
    QCOMPARE(GPFileUtil::GetInstance()->GetFileMd5(path), digest);
}

void TestMd5::filesMatchSystemDigest_data()
{
    // 55 bytes is the most that fits one block with padding (55 + 1 marker byte + 8 length bytes =
    // 64); 56 needs a second block.
    QTest::addColumn<qsizetype>("size");

    // Around the 56-byte padding limit, the 64-byte block and the 1024-byte read.
    for (qsizetype size : { 0, 1, 55, 56, 63, 64, 65, 1023, 1024, 1025 })
        QTest::addRow("%lld bytes", static_cast<long long>(size)) << size;
    // 3 MiB + 17 bytes leaves 17 bytes for the last 1024-byte read, so the final read is partial.
    QTest::newRow("about 3 MiB") << qsizetype(3 * 1024 * 1024 + 17);
}

void TestMd5::filesMatchSystemDigest()
{
    QFETCH(qsizetype, size);

    const QString path = m_dir.filePath(QStringLiteral("sized-%1.bin").arg(size));
    // Seeding with size + 1 ties each row's data to its size.
    const QByteArray data = PseudoRandomBytes(size, quint32(size) + 1);
    QVERIFY(WriteFile(path, data));

    const QString expected = SystemMd5(path);
    QCOMPARE(expected.size(), 32);

    const QString ours = GPFileUtil::GetInstance()->GetFileMd5(path);
    // The format check runs first so a wrong case or length is reported along with the digest
    // itself.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(ours).hasMatch(), qPrintable(ours));
    QCOMPARE(ours, expected);
    // The in-memory digest of the same bytes must match too, tying both paths to one reference.
    QCOMPARE(DigestInOnePiece(data), expected);
}

void TestMd5::anyDivisionGivesSameDigest_data()
{
    QTest::addColumn<int>("maxPiece"); // 0: one byte at a time
    QTest::addColumn<quint32>("seed");

    QTest::newRow("one byte at a time") << 0 << 1u;
    QTest::newRow("small pieces with empty ones") << 9 << 2u;
    QTest::newRow("pieces around a block") << 130 << 3u;
    QTest::newRow("large pieces") << 5000 << 4u;
}

void TestMd5::anyDivisionGivesSameDigest()
{
    QFETCH(int, maxPiece);
    QFETCH(quint32, seed);

    // 20000 + seed gives 20001 to 20004 bytes across the rows.
    const QByteArray data = PseudoRandomBytes(20000 + seed, seed);
    const QString whole = DigestInOnePiece(data);

    // A seed different from the data's, so piece sizes do not follow the data bytes.
    QRandomGenerator gen(seed * 7919u);
    Md5Context ctx;
    Md5Start(&ctx);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    qsizetype offset = 0;
    while (offset < data.size()) {
        // bounded(maxPiece + 1) yields 0 to maxPiece, so empty updates occur; with maxPiece 9
        // about one call in ten passes no bytes.
        qsizetype piece = maxPiece == 0 ? 1 : qsizetype(gen.bounded(maxPiece + 1)); // may be 0
        // The last piece is clipped to what is left, so the loop ends exactly at the data size.
        piece = qMin(piece, data.size() - offset);
        Md5Update(&ctx, bytes + offset, size_t(piece));
        offset += piece;
    }
    unsigned char digest[16];
    Md5Finish(&ctx, digest);
    QCOMPARE(HexOf(digest), whole);
}

// The byte count must carry into its high word, and the bit length must take the top bits of the
// low word as well: 4609 MiB (0x1_2010_0000 bytes) of zeros, fed from one reused 1 MiB buffer so
// the message never exists in memory as a whole.
void TestMd5::beyondFourGiB()
{
    const size_t chunk = 1024 * 1024;
    const int chunks = 4609;
    const std::vector<unsigned char> zeros(chunk, 0);

    Md5Context ctx;
    Md5Start(&ctx);
    for (int i = 0; i < chunks; ++i)
        Md5Update(&ctx, zeros.data(), chunk);

    // 4609 MiB is 4096 MiB plus 513 MiB: the high word holds the 1 carried past 2^32, and the low
    // word holds 513 × 0x100000 = 0x20100000.
    QCOMPARE(ctx.count[1], 1u);
    QCOMPARE(ctx.count[0], 0x20100000u);

    unsigned char digest[16];
    Md5Finish(&ctx, digest);
    // Reference taken once with: head -c 4832886784 /dev/zero | md5sum
    QCOMPARE(HexOf(digest), QStringLiteral("de410f7acfc71e443cc255cc1603971f"));
}

void TestMd5::unreadableGivesEmpty_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("missing file") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("file without read permission") << "unreadable";
}

void TestMd5::unreadableGivesEmpty()
{
    QFETCH(QString, kind);

    QString path = m_dir.filePath(QStringLiteral("no-such-file.bin"));
    if (kind == QLatin1String("folder")) {
        path = m_dir.filePath(QStringLiteral("a-folder"));
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("unreadable")) {
#ifdef Q_OS_UNIX
        if (::geteuid() == 0)
            QSKIP("Running as root: file permissions do not stop reading, so this case cannot be built.");
#endif
        path = m_dir.filePath(QStringLiteral("locked.bin"));
        QVERIFY(WriteFile(path, "content"));
        // Clearing every permission bit makes the open fail for a non-root user.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    }

    const QString result = GPFileUtil::GetInstance()->GetFileMd5(path);
    // isNull separates failure from any text; the digest of an empty file is non-empty, as
    // rfcSuite checks.
    QVERIFY2(result.isNull(), qPrintable(result));
}

// No GUI application object is needed, since only files and a child process are used.
QTEST_GUILESS_MAIN(TestMd5)
#include "tst_md5.moc"
