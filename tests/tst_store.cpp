/*
 * Exercises the storing of one fetched payload under "download" and the unpacker it relies on,
 * with payloads in the qCompress layout: a 4-byte big-endian length field followed by a zlib
 * stream. storeReceivedFile builds a starting folder from a tree list and gives GPUpdaterQ a
 * current file entry with stamp "r3". It then stores each payload of the row in turn on the same
 * window and compares the results and a snapshot of the whole folder. unpack calls Payload::Unpack
 * with an output bound, where 0 means no bound, and checks the result code and the exact output
 * bytes. The helpers build payloads with a rewritten length field, a flipped byte, a huge zero
 * stream made in pieces and a stream that never ends.
 */
#include "Fixture.h"
#include "GPFileEntry.h"
#include "GPUpdaterQ.h"
#include "Payload.h"

#include <zlib.h>

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// Storing one fetched payload under "download": the file must be complete and journalled, or
// nothing may change at all. Payloads are built with qCompress, the format the server publishes.
namespace {

// Some hundreds of KiB that do not compress to nothing: more than one output step of the unpacker.
QByteArray Patterned(int size)
{
    // Byte i is (7i + i/251) mod 253, always in 0..252. For example, i=1 gives 7, and i=251 gives
    // (1757 + 1) mod 253 = 240. From there the i/251 term starts shifting the 253-byte cycle of
    // 7i.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) % 253);
    return data;
}

QByteArray WithLengthField(QByteArray payload, quint32 length)
{
    // Overwrites only the first 4 bytes, the length field, and leaves the zlib stream behind it as
    // it was; the payload must hold at least 4 bytes.
    qToBigEndian(length, payload.data());
    return payload;
}

QByteArray WithByteFlipped(QByteArray payload, qsizetype index)
{
    // XOR with the non-zero 0x5a always changes the byte, so the row truly carries a damaged byte.
    payload[index] = char(payload.at(index) ^ 0x5a);
    return payload;
}

// A payload of that many zero bytes, built in pieces so the test never holds them all.
QByteArray ZerosPayload(qint64 size)
{
    QByteArray payload(4, Qt::Uninitialized);
    // The length field is the size cut to 32 bits; 100 MiB (104857600) fits.
    qToBigEndian(quint32(size), payload.data());
    z_stream stream = {};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        return QByteArray();
    // The same 1 MiB of zeros is fed again and again. 100 MiB takes 100 rounds, and only the last,
    // when remaining reaches 0, asks for Z_FINISH.
    const QByteArray zeros(1 << 20, '\0');
    char out[64 * 1024];
    qint64 remaining = size;
    int status = Z_OK;
    do {
        const uInt piece = uInt(qMin<qint64>(remaining, zeros.size()));
        remaining -= piece;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = piece;
        const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Drains deflate until a call leaves room in the 64 KiB buffer, which means it has nothing
        // more to give for this input.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof(out);
            status = deflate(&stream, flush);
            payload.append(out, qsizetype(sizeof(out) - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (remaining > 0);
    deflateEnd(&stream);
    // The last call must have ended the stream; any other status yields an empty payload, which
    // unpack_data refuses with QVERIFY.
    return status == Z_STREAM_END ? payload : QByteArray();
}

// A payload whose stream stops right after a full flush: every byte so far decodes, but the stream
// never ends.
QByteArray CutAtFlush(const QByteArray& data)
{
    // Carries the full size in its length field, but deflate only ever gets Z_FULL_FLUSH and never
    // Z_FINISH. The stream therefore has no end marker and no trailing checksum.
    QByteArray payload(4, Qt::Uninitialized);
    qToBigEndian(quint32(data.size()), payload.data());
    z_stream stream = {};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    char out[64 * 1024];
    do {
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof(out);
        // Each call emits everything given so far up to a byte boundary; the loop stops once a
        // call leaves space in the buffer.
        deflate(&stream, Z_FULL_FLUSH);
        payload.append(out, qsizetype(sizeof(out) - stream.avail_out));
    } while (stream.avail_out == 0);
    deflateEnd(&stream);
    return payload;
}

QStringList Sorted(QStringList list)
{
    // The expected list is compared sorted, so rows may name their entries in any order.
    list.sort();
    return list;
}

} // namespace

class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storeReceivedFile_data();
    void storeReceivedFile();
    void unpack_data();
    void unpack();

private:
    QTemporaryDir* m_pDir = nullptr;
    // Deleted before m_pDir in cleanup, the reverse of the order init creates them. Cleanup also
    // runs after an init that failed, and deleting a null pointer there does nothing.
    ScopedCurrentDir* m_pCwd = nullptr;
};

void TestStore::init()
{
    m_pDir = new QTemporaryDir;
    QVERIFY(m_pDir->isValid());
    m_pCwd = new ScopedCurrentDir(m_pDir->path());
    QVERIFY(m_pCwd->ok());
}

void TestStore::cleanup()
{
    delete m_pCwd;
    m_pCwd = nullptr;
    delete m_pDir;
    m_pDir = nullptr;
}

void TestStore::storeReceivedFile_data()
{
    QTest::addColumn<QStringList>("tree");      // what the folder holds before
    QTest::addColumn<QString>("path");          // of m_currentFile, stamp "r3"
    QTest::addColumn<qint64>("size");           // of m_currentFile
    QTest::addColumn<QString>("md5");           // of m_currentFile
    QTest::addColumn<QByteArrayList>("payloads"); // stored in turn
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<QStringList>("after");     // the whole folder afterwards

    const QByteArray hello("hello");
    const QByteArray big = Patterned(600 * 1024);

    // The entry's sub-folders are created under download, and the journal download/processing.liv
    // gets one line "path;stamp" ending in CRLF.
    QTest::newRow("two sub-folders created, one journal line")
        << QStringList{} << "data/skin/a.png" << qint64(5) << Fixture::Md5Hex(hello)
        << QByteArrayList{ qCompress(hello) }
        << QList<bool>{ true }
        << QStringList{ "download/data/skin/a.png=hello", "download/processing.liv=data/skin/a.png;r3\r\n" };

    // A payload of just four zero bytes is an empty file: the earlier content is cut to nothing
    // and the entry is still journalled.
    QTest::newRow("four zero bytes store an empty file over an earlier one")
        << QStringList{ "download/e.dat=earlier" } << "e.dat" << qint64(0) << Fixture::Md5Hex(QByteArray())
        << QByteArrayList{ QByteArray(4, '\0') } << QList<bool>{ true }
        << QStringList{ "download/e.dat=", "download/processing.liv=e.dat;r3\r\n" };

    // The length field claims 1 byte, yet the 600 KiB that unpack are stored: only the entry's
    // size bounds the output.
    QTest::newRow("length field smaller than the file")
        << QStringList{} << "big.dat" << qint64(big.size()) << Fixture::Md5Hex(big)
        << QByteArrayList{ WithLengthField(qCompress(big), 1) } << QList<bool>{ true }
        << QStringList{ Fixture::Leaf("download/big.dat", big), "download/processing.liv=big.dat;r3\r\n" };

    QTest::newRow("length field larger than the file")
        << QStringList{} << "a.dat" << qint64(5) << Fixture::Md5Hex(hello)
        << QByteArrayList{ WithLengthField(qCompress(hello), 1u << 20) } << QList<bool>{ true }
        << QStringList{ "download/a.dat=hello", "download/processing.liv=a.dat;r3\r\n" };

    // A folder in the file's place is refused and left as it was, with no journal written.
    QTest::newRow("target is a folder")
        << QStringList{ "download/a.dat/" } << "a.dat" << qint64(5) << Fixture::Md5Hex(hello)
        << QByteArrayList{ qCompress(hello) }
        << QList<bool>{ false } << QStringList{ "download/a.dat/" };

    // The shorter second version shows that the first is truncated, not overwritten in place.
    QTest::newRow("same path twice")
        << QStringList{} << "a.dat" << qint64(0) << QString()
        << QByteArrayList{ qCompress("first version"), qCompress("v2") } << QList<bool>{ true, true }
        << QStringList{ "download/a.dat=v2", "download/processing.liv=a.dat;r3\r\na.dat;r3\r\n" };

    // The digest is compared without regard to letter case.
    QTest::newRow("upper-case digest accepted")
        << QStringList{} << "a.dat" << qint64(5) << Fixture::Md5Hex(hello).toUpper()
        << QByteArrayList{ qCompress(hello) }
        << QList<bool>{ true } << QStringList{ "download/a.dat=hello", "download/processing.liv=a.dat;r3\r\n" };

    // Only 32 hexadecimal characters count as a digest; here nothing is compared and the file is
    // stored.
    QTest::newRow("32 characters that are no digest are not checked")
        << QStringList{} << "a.dat" << qint64(5) << QString(32, QLatin1Char('z'))
        << QByteArrayList{ qCompress(hello) } << QList<bool>{ true }
        << QStringList{ "download/a.dat=hello", "download/processing.liv=a.dat;r3\r\n" };

    // With size 0 and no digest, the five unpacked bytes are stored as they come.
    QTest::newRow("size 0 sets no bound")
        << QStringList{} << "a.dat" << qint64(0) << QString() << QByteArrayList{ qCompress(hello) }
        << QList<bool>{ true } << QStringList{ "download/a.dat=hello", "download/processing.liv=a.dat;r3\r\n" };

    // On refusal not even the folders download and sub are left behind: the snapshot is empty.
    QTest::newRow("corrupt payload in a fresh folder creates nothing")
        << QStringList{} << "sub/a.dat" << qint64(5) << Fixture::Md5Hex(hello)
        << QByteArrayList{ qCompress(hello).chopped(4) } << QList<bool>{ false } << QStringList{};

    // Every refusal must leave the earlier file and the journal exactly as they were. Only the
    // mismatch row announces a digest, so the others show that the payload alone is refused.
    const QStringList earlier{ "download/a.dat=earlier", "download/processing.liv=a.dat;r2\r\n" };
    const QByteArray packedBig = qCompress(big);
    // Each row starts from an earlier file with stamp r2 and must leave it unchanged. A size of 4
    // against the five bytes of "hello" makes the last row overflow the entry's bound. The other
    // rows pass sizes their content would fit, so only the payload itself fails.
    const struct
    {
        const char* name;
        qint64 size;
        QString md5;
        QByteArray payload;
    } refused[] = {
        { "empty body", 5, QString(), QByteArray() },
        { "fewer than 4 bytes", 0, QString(), QByteArray(2, '\0') },
        { "4 bytes not all zero", 0, QString(), QByteArray("\0\0\0\5", 4) },
        { "no zlib stream", 5, QString(), QByteArray("\0\0\0\5hello", 9) },
        { "truncated stream", qint64(big.size()), QString(), packedBig.left(packedBig.size() / 2) },
        { "stream without its checksum", 5, QString(), qCompress(hello).chopped(4) },
        { "damaged checksum", 5, QString(), WithByteFlipped(qCompress(hello), qCompress(hello).size() - 1) },
        { "digest mismatch", 5, Fixture::Md5Hex("hellO"), qCompress(hello) },
        { "unpacks beyond the entry's size", 4, QString(), qCompress(hello) },
    };
    // One data row per refusal, each sharing the earlier tree as both start and expected end.
    for (const auto& row : refused) {
        QTest::newRow(row.name) << earlier << "a.dat" << row.size << row.md5 << QByteArrayList{ row.payload }
                                << QList<bool>{ false } << earlier;
    }
}

void TestStore::storeReceivedFile()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(QString, md5);
    QFETCH(QByteArrayList, payloads);
    QFETCH(QList<bool>, results);
    QFETCH(QStringList, after);

    QVERIFY(Fixture::BuildTree(tree));
    GPFileEntry entry;
    entry.path = path;
    entry.stamp = QStringLiteral("r3");
    entry.size = size;
    entry.md5 = md5;

    // One window serves every payload of the row, so a second store of the same entry appends a
    // second journal line to the same journal.
    GPUpdaterQ window;
    window.SetCurrentFile(entry);
    QList<bool> stored;
    for (const QByteArray& payload : payloads)
        stored << window.StoreReceivedFile(payload);
    // The list of results is compared whole, so a row fails if any store in the sequence answers
    // differently.
    QCOMPARE(stored, results);
    QCOMPARE(Fixture::Snapshot(m_pDir->path()), Sorted(after));
}

void TestStore::unpack_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("maxOutput");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("output");

    // Result codes are kept as int so they fit a test column.
    const int ok = int(Payload::Result::Ok);
    const int corrupt = int(Payload::Result::Corrupt);
    const int tooLarge = int(Payload::Result::TooLarge);
    const QByteArray hello("hello");
    const QByteArray big = Patterned(600 * 1024);
    const QByteArray packedBig = qCompress(big);
    // 100 MiB of zeros compresses to a small payload. The unpacker must refuse it against a 1 MiB
    // bound without the test ever holding the zeros.
    const QByteArray zeros = ZerosPayload(qint64(100) << 20);
    QVERIFY(!zeros.isEmpty());

    // Exactly four zero bytes are an empty file; maxOutput 0 means no bound, as the 600 KiB rows
    // below show.
    QTest::newRow("empty file") << QByteArray(4, '\0') << qint64(0) << ok << QByteArray();
    QTest::newRow("empty file under a bound") << QByteArray(4, '\0') << qint64(1) << ok << QByteArray();
    QTest::newRow("empty body") << QByteArray() << qint64(0) << corrupt << QByteArray();
    QTest::newRow("3 bytes") << QByteArray(3, '\0') << qint64(0) << corrupt << QByteArray();
    // A non-zero length field with no stream behind it is corrupt: only an all-zero length stands
    // for an empty file without a stream.
    QTest::newRow("4 bytes not all zero") << QByteArray("\1\0\0\0", 4) << qint64(0) << corrupt << QByteArray();
    QTest::newRow("small file") << qCompress(hello) << qint64(0) << ok << hello;
    QTest::newRow("several output steps") << packedBig << qint64(0) << ok << big;
    // The length field is a hint only.
    QTest::newRow("length field zero before a stream") << WithLengthField(qCompress(hello), 0) << qint64(0) << ok
                                                        << hello;
    QTest::newRow("length field of 4 GiB") << WithLengthField(qCompress(hello), 0xffffffffu) << qint64(0) << ok
                                           << hello;
    // The bound is inclusive: output of exactly maxOutput bytes is accepted, while a bound one
    // byte smaller gives TooLarge.
    QTest::newRow("exactly at the bound") << packedBig << qint64(big.size()) << ok << big;
    QTest::newRow("one byte over the bound") << packedBig << qint64(big.size() - 1) << tooLarge << QByteArray();
    QTest::newRow("100 MiB of zeros against a 1 MiB bound")
        << zeros << (qint64(1) << 20) << tooLarge << QByteArray();
    QTest::newRow("truncated stream") << packedBig.left(packedBig.size() / 2) << qint64(0) << corrupt << QByteArray();
    // The output fills the buffer exactly when the input runs out: still no complete stream.
    QTest::newRow("stream cut at a flush point after 1 MiB") << CutAtFlush(Patterned(1 << 20)) << qint64(0)
                                                             << corrupt << QByteArray();
    // Without its 4-byte trailing checksum the stream is incomplete and refused, even though all
    // data bytes decode.
    QTest::newRow("stream without its checksum") << qCompress(hello).chopped(4) << qint64(0) << corrupt
                                                 << QByteArray();
    QTest::newRow("damaged checksum") << WithByteFlipped(qCompress(hello), qCompress(hello).size() - 1) << qint64(0)
                                      << corrupt << QByteArray();
    // A flipped byte in the middle of the data must be caught, by the stream itself or by its
    // checksum.
    QTest::newRow("damaged data") << WithByteFlipped(packedBig, packedBig.size() / 2) << qint64(0) << corrupt
                                  << QByteArray();
}

void TestStore::unpack()
{
    QFETCH(QByteArray, payload);
    QFETCH(qint64, maxOutput);
    QFETCH(int, result);
    QFETCH(QByteArray, output);

    // Starts non-empty so every row shows the output is replaced. Success yields exactly the
    // unpacked bytes, and each failing row expects it emptied rather than left over.
    QByteArray unpacked("left over");
    QCOMPARE(int(Payload::Unpack(payload, &unpacked, maxOutput)), result);
    QCOMPARE(unpacked.size(), output.size());
    // Sizes are compared first, so a mismatch of the large outputs is reported as two numbers.
    QVERIFY(unpacked == output);
}

QTEST_MAIN(TestStore)
#include "tst_store.moc"
