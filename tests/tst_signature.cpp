// Release signatures: real minisign key pairs and signatures made here, checked by our own
// verifier, plus the trusted-comment grammar the launcher relies on for release binding.
#include "ReleaseSignature.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <limits>

namespace {

const QString kComment = QStringLiteral("version=1.0 brandpath=b serial=3");
const QString kOtherComment = QStringLiteral("version=1.1 brandpath=b serial=4");

// The verifier's texts, so each refusal is known to happen for the right reason.
const QString kNotVerified = QStringLiteral("The update's signature could not be verified");
const QString kDetailsNotVerified = QStringLiteral("The update's release details could not be verified");
const QString kOtherKey = QStringLiteral("The update was signed with a different key");
const QString kDamaged = QStringLiteral("The update's signature is damaged");
const QString kUnknownMethod = QStringLiteral("The update's signature uses an unknown method");
const QString kEmpty = QStringLiteral("The update's signature is empty");
const QString kTooLarge = QStringLiteral("The update's signature is too large");

struct Modes
{
    QByteArray prehashed;
    QByteArray legacy;
};

// Line `index` (0-based) of a .minisig, without its line end.
QByteArray Line(const QByteArray& sig, int index)
{
    return sig.split('\n').value(index);
}

QByteArray ReplaceLine(const QByteArray& sig, int index, const QByteArray& text)
{
    QList<QByteArray> lines = sig.split('\n');
    lines[index] = text;
    return lines.join('\n');
}

// Decodes the signature line, lets `edit` change the raw bytes (alg, key id, signature), re-encodes.
template<typename Edit>
QByteArray EditSignatureBlock(const QByteArray& sig, Edit edit)
{
    QByteArray block = QByteArray::fromBase64(Line(sig, 1));
    edit(block);
    return ReplaceLine(sig, 1, block.toBase64());
}

// A .minisig whose (unsigned) untrusted comment is padded so the whole file has `size` bytes.
QByteArray PadToSize(const QByteArray& sig, qsizetype size)
{
    QByteArray padded = Line(sig, 0);
    padded.append(QByteArray(size - sig.size(), 'x'));
    return ReplaceLine(sig, 0, padded);
}

QByteArray FlipByte(QByteArray bytes, qsizetype index)
{
    bytes[index] = char(bytes.at(index) ^ 0x01);
    return bytes;
}

} // namespace

class tst_Signature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verify_data();
    void verify();
    void publicKey_data();
    void publicKey();
    void trustedComment_data();
    void trustedComment();

private:
    bool RunMinisign(const QStringList& arguments);
    bool MakeKeyPair(const QString& name, QByteArray* publicKeyFile);
    bool Sign(const QString& keyName, const QByteArray& data, bool legacy, const QString& comment,
              QByteArray* signature);
    bool SignBoth(const QString& keyName, const QByteArray& data, const QString& comment, Modes* signatures);

    // All key pairs, data files and signatures live here and are removed with the test object.
    QTemporaryDir m_dir;
    QString m_minisign;
    // Counter that gives each Sign call its own data file name (data1, data2, ...), so no signing
    // overwrites an earlier message or .minisig.
    int m_signed = 0;
    QByteArray m_data;         // a file list: CRLF lines, a zero byte and high bytes included
    QByteArray m_otherData;    // the list of another release
    QByteArray m_pub;          // .pub file of key A
    QByteArray m_secretKey;    // .key file of key A, never a valid public key
    Modes m_sigA;              // key A over m_data, kComment
    Modes m_sigB;              // key B over m_data, kComment
    Modes m_sigOtherRelease;   // key A over m_otherData, kOtherComment
    QByteArray m_sigEmptyData; // key A over no bytes at all, prehashed
};

bool tst_Signature::RunMinisign(const QStringList& arguments)
{
    QProcess process;
    // Merged channels, so a failure's warning shows minisign's error output as well as its normal
    // output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice()); // never wait on a password prompt
    process.start(m_minisign, arguments);
    // A hang of over 60 seconds, a crash or a nonzero exit code all count as failure.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning().noquote() << "minisign" << arguments.join(QLatin1Char(' ')) << "failed:"
                             << QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool tst_Signature::MakeKeyPair(const QString& name, QByteArray* publicKeyFile)
{
    const QString pub = m_dir.filePath(name + QStringLiteral(".pub"));
    // -W makes a key without a password, which together with the null standard input lets the run
    // finish unattended.
    if (!RunMinisign({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub, QStringLiteral("-s"),
                      m_dir.filePath(name + QStringLiteral(".key"))}))
        return false;
    QFile file(pub);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *publicKeyFile = file.readAll();
    // An empty .pub file counts as failure, so callers never go on with no key.
    return !publicKeyFile->isEmpty();
}

bool tst_Signature::Sign(const QString& keyName, const QByteArray& data, bool legacy, const QString& comment,
                         QByteArray* signature)
{
    const QString path = m_dir.filePath(QStringLiteral("data%1").arg(++m_signed));
    const QString sigPath = path + QStringLiteral(".minisig");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    file.close();

    // -t sets the trusted comment that the verifier later returns; -l asks for a legacy
    // (non-prehashed) signature.
    QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"), m_dir.filePath(keyName + QStringLiteral(".key")),
                          QStringLiteral("-m"), path, QStringLiteral("-x"), sigPath, QStringLiteral("-t"), comment};
    if (legacy)
        arguments << QStringLiteral("-l");
    if (!RunMinisign(arguments))
        return false;
    QFile sigFile(sigPath);
    if (!sigFile.open(QIODevice::ReadOnly))
        return false;
    *signature = sigFile.readAll();
    return !signature->isEmpty();
}

bool tst_Signature::SignBoth(const QString& keyName, const QByteArray& data, const QString& comment,
                             Modes* signatures)
{
    // Signs the same bytes with the same comment twice, so the two modes differ only in the
    // algorithm.
    return Sign(keyName, data, false, comment, &signatures->prehashed)
        && Sign(keyName, data, true, comment, &signatures->legacy);
}

void tst_Signature::initTestCase()
{
    // Away from UTC, so an expiry read as local time shows up as a different instant.
    qputenv("TZ", "KAV-5");
    // Runs before the minisign check, so the grammar tests also get a temporary directory.
    QVERIFY(m_dir.isValid());
    m_minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (m_minisign.isEmpty())
        return; // the tests that need it skip themselves; the comment grammar still runs

    // The explicit length 8 is needed because the tail starts with a zero byte: \0, \xff, \x80,
    // space and "tail" make 8 bytes, and a plain C-string constructor would stop at the zero.
    m_data = QByteArray("Lobby.exe;1;2;Lobby.exe;5f2b\r\nres/a.dat;3;4;res/a.dat;9c1e\r\n")
        + QByteArray("\0\xff\x80 tail", 8);
    // A different list than m_data, so any signature over m_data must fail on it.
    m_otherData = "Lobby.exe;1;2;Lobby.exe;0000\r\n";

    QVERIFY(MakeKeyPair(QStringLiteral("a"), &m_pub));
    QByteArray otherPub;
    QVERIFY(MakeKeyPair(QStringLiteral("b"), &otherPub));
    // Kept so publicKey_data can check that a secret key file is refused as a public key.
    QFile secret(m_dir.filePath(QStringLiteral("a.key")));
    QVERIFY(secret.open(QIODevice::ReadOnly));
    m_secretKey = secret.readAll();

    QVERIFY(SignBoth(QStringLiteral("a"), m_data, kComment, &m_sigA));
    QVERIFY(SignBoth(QStringLiteral("b"), m_data, kComment, &m_sigB));
    QVERIFY(SignBoth(QStringLiteral("a"), m_otherData, kOtherComment, &m_sigOtherRelease));
    // Empty data is signed only in prehashed mode; verify_data has just one row for it.
    QVERIFY(Sign(QStringLiteral("a"), QByteArray(), false, kComment, &m_sigEmptyData));

    // The tests below patch lines by index, so the tool's layout must be the one they assume.
    QVERIFY(Line(m_sigA.prehashed, 0).startsWith("untrusted comment:"));
    QCOMPARE(Line(m_sigA.prehashed, 2), QByteArray("trusted comment: ") + kComment.toLatin1());
    // Bytes 0-1 of the decoded signature line name the algorithm: "ED" for prehashed and "Ed" for
    // legacy. verify_data swaps and edits these bytes.
    QCOMPARE(QByteArray::fromBase64(Line(m_sigA.prehashed, 1)).left(2), QByteArray("ED"));
    QCOMPARE(QByteArray::fromBase64(Line(m_sigA.legacy, 1)).left(2), QByteArray("Ed"));
}

void tst_Signature::verify_data()
{
    // QSKIP in a _data function skips the whole verify test.
    if (m_minisign.isEmpty())
        QSKIP("minisign is not installed; it makes the key pairs and signatures for this test");

    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("error");   // empty: must verify
    QTest::addColumn<QString>("comment"); // returned when it verifies

    // For each mode, switchedAlgorithm is the other mode's marker. The legacy row gets "ED" and
    // the prehashed row gets "Ed", so that row claims the wrong algorithm.
    const struct
    {
        const char* name;
        QByteArray sig;
        QByteArray otherKeySig;
        QByteArray otherReleaseSig;
        QByteArray switchedAlgorithm;
    } modes[] = {
        {"prehashed", m_sigA.prehashed, m_sigB.prehashed, m_sigOtherRelease.prehashed, "Ed"},
        {"legacy", m_sigA.legacy, m_sigB.legacy, m_sigOtherRelease.legacy, "ED"},
    };

    for (const auto& mode : modes) {
        const QByteArray& sig = mode.sig;
        // Prefixes every row name with the mode, e.g. "legacy: good", so both modes can share one
        // set of cases.
        auto row = [&mode](const char* what) -> QTestData& {
            return QTest::addRow("%s: %s", mode.name, what);
        };

        row("good") << m_data << sig << QString() << kComment;
        QByteArray crlf = sig;
        // Every '\n' becomes "\r\n", so Line() would leave a '\r' on each line; the verifier must
        // still accept the file.
        crlf.replace("\n", "\r\n");
        row("good, CRLF line ends") << m_data << crlf << QString() << kComment;
        row("good, no final line end") << m_data << sig.trimmed() << QString() << kComment;

        // Byte 10 lies inside the first line of m_data, so even a one-bit change in the middle of
        // the list must fail.
        row("data byte changed") << FlipByte(m_data, 10) << sig << kNotVerified << QString();
        row("data grew") << m_data + "\n" << sig << kNotVerified << QString();
        row("signature byte changed")
            << m_data << EditSignatureBlock(sig, [](QByteArray& b) { b = FlipByte(b, 40); }) 
            << kNotVerified << QString();

        row("signed by another key") << m_data << mode.otherKeySig << kOtherKey << QString();
        // Bytes 2-9 of key A's decoded signature line: the key id that the forged row copies into
        // key B's signature.
        const QByteArray keyIdA = QByteArray::fromBase64(Line(sig, 1)).mid(2, 8);
        // Once the key id matches, key B's signature passes the key-id check and the cryptographic
        // check must fail. The test expects kNotVerified here, not kOtherKey.
        row("another key, key id forged to match")
            << m_data << EditSignatureBlock(mode.otherKeySig, [&](QByteArray& b) { b.replace(2, 8, keyIdA); })
            << kNotVerified << QString();

        // Claiming the other algorithm must change what is checked, not just pass through.
        row("algorithm bytes switched")
            << m_data
            << EditSignatureBlock(sig, [&](QByteArray& b) { b.replace(0, 2, mode.switchedAlgorithm); })
            << kNotVerified << QString();
        // Neither "ED" nor "Ed", so the test expects the unknown-method text instead of a failed
        // check.
        row("unknown algorithm")
            << m_data << EditSignatureBlock(sig, [](QByteArray& b) { b.replace(0, 2, "Ex"); }) 
            << kUnknownMethod << QString();

        row("trusted comment edited")
            << m_data << ReplaceLine(sig, 2, "trusted comment: version=1.0 brandpath=b serial=9") 
            << kDetailsNotVerified << QString();
        // A valid comment and global signature from another release, spliced onto this signature.
        row("trusted comment from another release")
            << m_data
            << ReplaceLine(ReplaceLine(sig, 2, Line(mode.otherReleaseSig, 2)), 3, Line(mode.otherReleaseSig, 3))
            << kDetailsNotVerified << QString();
        // Control row: the other release's list with its own signature verifies and returns its
        // own comment.
        row("another release's list, its own signature")
            << m_otherData << mode.otherReleaseSig << QString() << kOtherComment;
    }

    // The remaining cases do not depend on the mode, so they use only key A's prehashed signature.
    const QByteArray sig = m_sigA.prehashed;
    QTest::newRow("empty data, signed") << QByteArray() << m_sigEmptyData << QString() << kComment;
    QTest::newRow("untrusted comment is not signed")
        << m_data << ReplaceLine(sig, 0, "untrusted comment: anything at all") << QString() << kComment;
    // PadToSize makes the whole file exactly this size. At 65536 bytes it must verify; at 65537 it
    // must be refused as too large, so the limit is inclusive and counts the whole file.
    QTest::newRow("exactly 64 KiB") << m_data << PadToSize(sig, 64 * 1024) << QString() << kComment;
    QTest::newRow("one byte over 64 KiB") << m_data << PadToSize(sig, 64 * 1024 + 1) << kTooLarge << QString();

    QTest::newRow("empty file") << m_data << QByteArray() << kEmpty << QString();
    QTest::newRow("truncated mid trusted comment") << m_data << sig.left(Line(sig, 0).size() + Line(sig, 1).size() + 12)
                                                   << kDamaged << QString();
    // Drops the last 20 bytes. The final line holds the base64 global signature of 64 bytes (88
    // characters), so the cut falls inside it.
    QTest::newRow("truncated mid global signature") << m_data << sig.left(sig.size() - 20) << kDamaged << QString();
    QTest::newRow("garbage") << m_data << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << kDamaged << QString();
    // A valid .pub file has a different layout and must be rejected as damaged, not read as a
    // signature.
    QTest::newRow("public key file instead") << m_data << m_pub << kDamaged << QString();
    // Everything after the first '\n' shifts each line up by one, so no line is where the format
    // expects it.
    QTest::newRow("untrusted comment line missing") << m_data << sig.mid(sig.indexOf('\n') + 1) << kDamaged << QString();
    // mid(8) removes "trusted " and leaves "comment: ...", so the prefix must be matched in full.
    QTest::newRow("trusted comment prefix missing")
        << m_data << ReplaceLine(sig, 2, Line(sig, 2).mid(8)) << kDamaged << QString();
    // '!' is outside the base64 alphabet.
    QTest::newRow("signature line not base64") << m_data << ReplaceLine(sig, 1, "!!!!") << kDamaged << QString();
    // The decoded block is re-encoded one byte shorter, so the base64 stays valid but the length
    // check must fail.
    QTest::newRow("signature line one byte short")
        << m_data << ReplaceLine(sig, 1, QByteArray::fromBase64(Line(sig, 1)).chopped(1).toBase64()) 
        << kDamaged << QString();
    QTest::newRow("global signature line with a space")
        << m_data << ReplaceLine(sig, 3, Line(sig, 3) + ' ') << kDamaged << QString();
    // Any bytes after the final line end are refused.
    QTest::newRow("text after global signature") << m_data << sig + "extra\n" << kDamaged << QString();
}

void tst_Signature::verify()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, signature);
    QFETCH(QString, error);
    QFETCH(QString, comment);

    MinisignPublicKey key;
    // Key A's .pub must parse; the expected errors in verify_data assume this key.
    QVERIFY(ParsePublicKey(QString::fromLatin1(m_pub), &key, nullptr));

    // A sentinel: a refused signature must leave the caller's comment unchanged, and an accepted
    // one must replace it.
    const QString untouched = QStringLiteral("untouched");
    QString actualComment = untouched;
    QString actualError;
    const bool ok = VerifySignature(data, signature, key, &actualComment, &actualError);

    if (error.isEmpty()) {
        QVERIFY2(ok, qPrintable(actualError));
        QCOMPARE(actualComment, comment);
        // Every comment that verifies in these rows must also pass the trusted-comment grammar.
        QVERIFY(ParseTrustedComment(actualComment, nullptr));
    } else {
        QVERIFY(!ok);
        QCOMPARE(actualError, error);
        QCOMPARE(actualComment, untouched); // nothing from a refused signature leaks out
    }
}

void tst_Signature::publicKey_data()
{
    if (m_minisign.isEmpty())
        QSKIP("minisign is not installed; it makes the key pairs for this test");

    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");

    const QString pub = QString::fromLatin1(m_pub);
    const QString line = pub.section(QLatin1Char('\n'), 1, 1);
    QVERIFY(line.startsWith(QLatin1String("RW")));
    const QString comment = pub.section(QLatin1Char('\n'), 0, 0);
    const QByteArray raw = QByteArray::fromBase64(line.toLatin1());

    QTest::newRow(".pub file") << pub << true;
    QTest::newRow("bare base64 line") << line << true;
    QTest::newRow(".pub file, CRLF") << QString(pub).replace(QLatin1String("\n"), QLatin1String("\r\n")) << true;
    QTest::newRow("surrounding white space") << QStringLiteral("  %1 \n\n").arg(line) << true;

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("comment line only") << comment << false;
    QTest::newRow("secret key file") << QString::fromLatin1(m_secretKey) << false;
    // The test expects a public key carrying the prehashed signature marker to be refused.
    QTest::newRow("prehash algorithm bytes") << QString::fromLatin1(("ED" + raw.mid(2)).toBase64()) << false;
    // Byte-length checks: the decoded key must have exactly the length of a real key, neither
    // shorter nor longer.
    QTest::newRow("one byte short") << QString::fromLatin1(raw.chopped(1).toBase64()) << false;
    QTest::newRow("one byte long") << QString::fromLatin1((raw + 'x').toBase64()) << false;
    // '*' is not a base64 character, so this single change makes the line undecodable.
    QTest::newRow("not base64") << QString(line).replace(4, 1, QLatin1Char('*')) << false;
    // A blank line between comment and key is refused, unlike blank lines after the key, which the
    // "surrounding white space" row accepts.
    QTest::newRow("blank line inside") << QStringLiteral("%1\n\n%2").arg(comment, line) << false;
    // Two key lines: the first line of a two-line input must be a comment.
    QTest::newRow("first line not a comment") << QStringLiteral("%1\n%1").arg(line) << false;
    QTest::newRow("text after key") << QStringLiteral("%1\n%2\nmore").arg(comment, line) << false;
}

void tst_Signature::publicKey()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);

    MinisignPublicKey key;
    QString error;
    QCOMPARE(ParsePublicKey(text, &key, &error), ok);
    if (!ok) {
        QVERIFY(!error.isEmpty());
        return;
    }
    // The parsed key must be the one that checks this key's own signatures.
    QCOMPARE(key.keyId, QByteArray::fromBase64(Line(m_sigA.prehashed, 1)).mid(2, 8));
    // nullptr for the comment: the verifier is expected to accept no output location for it.
    QVERIFY2(VerifySignature(m_data, m_sigA.prehashed, key, nullptr, &error), qPrintable(error));
    QVERIFY2(VerifySignature(m_data, m_sigA.legacy, key, nullptr, &error), qPrintable(error));
}

void tst_Signature::trustedComment_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("brandPath");
    QTest::addColumn<qint64>("serial");
    // An invalid (default) QDateTime in this column means the parse must report no expiry.
    QTest::addColumn<QDateTime>("expires"); // invalid: no expiry

    const QDateTime none;
    // Failing rows: only ok is checked, so the other columns hold placeholder values.
    auto bad = [&](const char* name, const char* text) {
        QTest::newRow(name) << QString::fromUtf8(text) << false << QString() << QString() << qint64(-1) << none;
    };

    QTest::newRow("good") << kComment << true << "1.0" << "b" << qint64(3) << none;
    QTest::newRow("good, with expiry")
        << QStringLiteral("version=4.10.2 brandpath=brands/eu serial=17 expires=2031-02-28T23:59:07Z") << true
        << "4.10.2"
        << "brands/eu" << qint64(17) << QDateTime(QDate(2031, 2, 28), QTime(23, 59, 7), QTimeZone::utc());
    QTest::newRow("leap day expiry")
        << QStringLiteral("version=1 brandpath=b serial=1 expires=2028-02-29T00:00:00Z") << true << "1"
        << "b" << qint64(1) << QDateTime(QDate(2028, 2, 29), QTime(0, 0), QTimeZone::utc());
    QTest::newRow("serial zero") << QStringLiteral("version=1 brandpath=b serial=0") << true << "1"
                                 << "b" << qint64(0) << none;
    // The largest qint64; the "serial overflows" row adds one to it and must be refused.
    QTest::newRow("largest serial") << QStringLiteral("version=1 brandpath=b serial=9223372036854775807") << true
                                    << "1"
                                    << "b" << std::numeric_limits<qint64>::max() << none;

    bad("empty", "");
    bad("junk", "hello world");
    // The comment minisign writes when -t is not given must not be taken as release details.
    bad("minisign's default comment", "timestamp:1797470373\tfile:liveupdate.ini");
    bad("version missing", "brandpath=b serial=3");
    bad("brandpath missing", "version=1.0 serial=3");
    bad("serial missing", "version=1.0 brandpath=b");
    bad("version empty", "version= brandpath=b serial=3");
    bad("brandpath empty", "version=1.0 brandpath= serial=3");
    // The fields have a fixed order, so the same keys in another order fail; "expiry before
    // serial" below checks the same for expires.
    bad("fields out of order", "brandpath=b version=1.0 serial=3");
    bad("field repeated", "version=1.0 version=1.0 brandpath=b serial=3");
    bad("unknown field", "version=1.0 brandpath=b serial=3 channel=beta");
    bad("key case differs", "Version=1.0 brandpath=b serial=3");
    // Exactly one ASCII space separates fields. Doubled, trailing or tab separators all fail.
    bad("double space", "version=1.0  brandpath=b serial=3");
    bad("trailing space", "version=1.0 brandpath=b serial=3 ");
    bad("tab separator", "version=1.0\tbrandpath=b serial=3");
    bad("line end inside", "version=1.0 brandpath=b serial=3\n");
    bad("negative serial", "version=1.0 brandpath=b serial=-1");
    bad("signed serial", "version=1.0 brandpath=b serial=+3");
    bad("serial not a number", "version=1.0 brandpath=b serial=three");
    bad("serial with fraction", "version=1.0 brandpath=b serial=3.0");
    bad("serial overflows", "version=1.0 brandpath=b serial=9223372036854775808");
    // Non-ASCII digits must not count as a number even if a Unicode-aware conversion would accept
    // them.
    bad("serial in other digits", "version=1.0 brandpath=b serial=\xd9\xa3"); // ARABIC-INDIC DIGIT THREE
    bad("expires empty", "version=1.0 brandpath=b serial=3 expires=");
    // Only the form YYYY-MM-DDTHH:MM:SSZ with a capital Z is accepted; the rows below cover
    // offsets, fractions, missing seconds, lower-case z and an invalid date.
    bad("expires without Z", "version=1.0 brandpath=b serial=3 expires=2031-01-01T00:00:00");
    bad("expires with offset", "version=1.0 brandpath=b serial=3 expires=2031-01-01T00:00:00+02:00");
    bad("expires with fraction", "version=1.0 brandpath=b serial=3 expires=2031-01-01T00:00:00.5Z");
    bad("expires without seconds", "version=1.0 brandpath=b serial=3 expires=2031-01-01T00:00Z");
    bad("expires date only", "version=1.0 brandpath=b serial=3 expires=2031-01-01");
    bad("expires not a date", "version=1.0 brandpath=b serial=3 expires=2031-02-30T00:00:00Z");
    bad("expires hour 24", "version=1.0 brandpath=b serial=3 expires=2031-01-01T24:00:00Z");
    bad("expires lower-case z", "version=1.0 brandpath=b serial=3 expires=2031-01-01T00:00:00z");
    bad("expires in other digits", "version=1.0 brandpath=b serial=3 expires=\xd9\xa2" "031-01-01T00:00:00Z");
    bad("expiry before serial", "version=1.0 brandpath=b expires=2031-01-01T00:00:00Z serial=3");
}

void tst_Signature::trustedComment()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);

    TrustedComment parsed;
    // A sentinel to show that a failed parse leaves the output unchanged.
    parsed.version = QStringLiteral("untouched");
    QCOMPARE(ParseTrustedComment(text, &parsed), ok);
    if (!ok) {
        QCOMPARE(parsed.version, QStringLiteral("untouched"));
        return;
    }
    QFETCH(QString, version);
    QFETCH(QString, brandPath);
    QFETCH(qint64, serial);
    QFETCH(QDateTime, expires);
    QCOMPARE(parsed.version, version);
    QCOMPARE(parsed.brandPath, brandPath);
    QCOMPARE(parsed.serial, serial);
    // hasExpiry must follow the expected expiry: set only for rows that give one.
    QCOMPARE(parsed.hasExpiry, expires.isValid());
    if (expires.isValid())
        QCOMPARE(parsed.expires, expires);
}

QTEST_GUILESS_MAIN(tst_Signature)
#include "tst_signature.moc"
