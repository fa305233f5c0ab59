/*
 * Parses minisign public keys and trusted comments, and verifies a detached minisign signature
 * over data with libsodium. VerifySignature splits the signature file into its four lines and
 * decodes the signature block and the global signature in strict base64. It then picks the signed
 * message by algorithm tag, checks the key id, verifies the signature, and verifies the global
 * signature over the signature plus the trusted comment. ParsePublicKey supplies the key id and
 * key it compares against, and libsodium is initialised on the first verification.
 */
#include "ReleaseSignature.h"

#include <QList>
#include <QRegularExpression>
#include <QTimeZone>

#include <sodium.h>

namespace {

// Signature files larger than this are refused before any splitting or decoding.
constexpr qsizetype kMaxSignatureFileSize = 64 * 1024;
// Decoded keys and signature blocks both start with the tag and the key id; a key then holds 32
// bytes (42 in all), a signature block 64 (74 in all).
constexpr qsizetype kAlgorithmSize = 2;
constexpr qsizetype kKeyIdSize = 8;
constexpr qsizetype kKeySize = crypto_sign_PUBLICKEYBYTES;     // 32
constexpr qsizetype kSignatureSize = crypto_sign_BYTES;        // 64
constexpr qsizetype kHashSize = crypto_generichash_BYTES_MAX;  // 64, BLAKE2b-512

const QByteArray kLegacyAlgorithm = QByteArrayLiteral("Ed");
const QByteArray kPrehashedAlgorithm = QByteArrayLiteral("ED");
const QByteArray kUntrustedPrefix = QByteArrayLiteral("untrusted comment:");
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");

void SetError(QString* error, const char* text)
{
    if (error)
        *error = QString::fromLatin1(text);
}

bool SodiumReady()
{
    // sodium_init() is idempotent and thread-safe; doing it once just saves the calls.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict base64: exactly `size` bytes and the canonical spelling only, so one signature
// has one text form.
bool DecodeBase64(const QByteArray& text, qsizetype size, QByteArray* out)
{
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Decoding aborts on any character outside the alphabet. Re-encoding and comparing then
    // refuses missing padding, embedded white space and nonzero unused bits, and the size check
    // refuses a field of the wrong length.
    if (!result || result.decoded.size() != size || result.decoded.toBase64() != text)
        return false;
    *out = result.decoded;
    return true;
}

// Lines split on "\n", each without a trailing "\r".
QList<QByteArray> SplitLines(const QByteArray& bytes)
{
    // A trailing newline yields a final empty line, which the signature check accepts as a blank
    // line.
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

bool VerifyDetached(const QByteArray& signature, const QByteArray& message, const QByteArray& key)
{
    // Only a zero return from libsodium counts as valid; the signature must be 64 bytes and the
    // key 32, which exact-length decoding and the key check in VerifySignature ensure.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData()))
        == 0;
}

// A comment value: at least one character, none of them white space or unprintable.
bool IsPlainValue(const QString& value)
{
    if (value.isEmpty())
        return false;
    // Works on code points rather than UTF-16 units, so a character outside the BMP is judged
    // whole and not as two surrogates.
    const QList<uint> codePoints = value.toUcs4();
    for (uint c : codePoints) {
        if (!QChar::isPrint(c) || QChar::isSpace(c))
            return false;
    }
    return true;
}

bool ParseSerial(const QString& text, qint64* serial)
{
    // Accepting only digits keeps signs and spaces away from the conversion; empty text passes
    // this loop but fails there, since toLongLong reports no success.
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return false; // too large
    *serial = value;
    return true;
}

bool ParseExpiry(const QString& text, QDateTime* expires)
{
    // Only the one UTC form the publisher writes; Qt's ISO parser would also take offsets,
    // fractions and missing seconds.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    // The pattern only checks digit counts; QDate and QTime reject impossible values such as month
    // 13, hour 24 or second 60.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return false;
    *expires = QDateTime(date, time, QTimeZone::utc());
    return true;
}

} // namespace

bool ParsePublicKey(const QString& text, MinisignPublicKey* key, QString* error)
{
    // Characters outside Latin-1 become '?' and then fail decoding; white space around the text
    // and around each line is removed before the lines are counted.
    QList<QByteArray> lines = SplitLines(text.trimmed().toLatin1());
    for (QByteArray& line : lines)
        line = line.trimmed();

    QByteArray encoded;
    // Accepts exactly one line, or two lines with the untrusted comment first; an empty text
    // becomes one empty line and then fails decoding.
    if (lines.size() == 1)
        encoded = lines.at(0);
    else if (lines.size() == 2 && lines.at(0).startsWith(kUntrustedPrefix))
        encoded = lines.at(1);
    else {
        SetError(error, "The release key is not valid");
        return false;
    }

    QByteArray decoded;
    if (!DecodeBase64(encoded, kAlgorithmSize + kKeyIdSize + kKeySize, &decoded)
        || decoded.left(kAlgorithmSize) != kLegacyAlgorithm) {
        SetError(error, "The release key is not valid");
        return false;
    }
    if (key) {
        key->keyId = decoded.mid(kAlgorithmSize, kKeyIdSize);
        key->key = decoded.mid(kAlgorithmSize + kKeyIdSize, kKeySize);
    }
    return true;
}

bool ParseTrustedComment(const QString& text, TrustedComment* out)
{
    // Field i must start with kNames[i] followed by '=', so the position of each field fixes its
    // order.
    static const char* const kNames[] = {"version", "brandpath", "serial", "expires"};

    // Splitting on single spaces keeps empty parts, so doubled, leading or trailing spaces fail.
    const QStringList fields = text.split(QLatin1Char(' '));
    // "version=1 brandpath=b serial=7" gives three fields. A fifth field is refused, and a doubled
    // space adds an empty field that fails the prefix test.
    if (fields.size() != 3 && fields.size() != 4)
        return false;

    QString values[4];
    for (int i = 0; i < fields.size(); ++i) {
        const QString prefix = QLatin1String(kNames[i]) + QLatin1Char('=');
        if (!fields.at(i).startsWith(prefix))
            return false;
        values[i] = fields.at(i).mid(prefix.size());
        if (!IsPlainValue(values[i]))
            return false;
    }

    // Parsing into a local keeps *out untouched on every failure below.
    TrustedComment parsed;
    parsed.version = values[0];
    parsed.brandPath = values[1];
    if (!ParseSerial(values[2], &parsed.serial))
        return false;
    if (fields.size() == 4) {
        if (!ParseExpiry(values[3], &parsed.expires))
            return false;
        parsed.hasExpiry = true;
    }
    if (out)
        *out = parsed;
    return true;
}

bool VerifySignature(const QByteArray& data, const QByteArray& signatureFile, const MinisignPublicKey& key,
                     QString* trustedComment, QString* error)
{
    if (!SodiumReady()) {
        SetError(error, "The signature check could not be started");
        return false;
    }
    if (key.keyId.size() != kKeyIdSize || key.key.size() != kKeySize) {
        SetError(error, "The release key is not valid");
        return false;
    }
    if (signatureFile.isEmpty()) {
        SetError(error, "The update's signature is empty");
        return false;
    }
    if (signatureFile.size() > kMaxSignatureFileSize) {
        SetError(error, "The update's signature is too large");
        return false;
    }

    // untrusted comment / signature / trusted comment / global signature; then only blank lines
    const QList<QByteArray> lines = SplitLines(signatureFile);
    bool wellFormed = lines.size() >= 4 && lines.at(0).startsWith(kUntrustedPrefix)
        && lines.at(2).startsWith(kTrustedPrefix);
    for (qsizetype i = 4; wellFormed && i < lines.size(); ++i)
        wellFormed = lines.at(i).isEmpty();

    QByteArray signatureBlock;
    QByteArray globalSignature;
    if (!wellFormed || !DecodeBase64(lines.at(1), kAlgorithmSize + kKeyIdSize + kSignatureSize, &signatureBlock)
        || !DecodeBase64(lines.at(3), kSignatureSize, &globalSignature)) {
        SetError(error, "The update's signature is damaged");
        return false;
    }

    const QByteArray algorithm = signatureBlock.left(kAlgorithmSize);
    const QByteArray keyId = signatureBlock.mid(kAlgorithmSize, kKeyIdSize);
    const QByteArray signature = signatureBlock.mid(kAlgorithmSize + kKeyIdSize, kSignatureSize);

    QByteArray message;
    if (algorithm == kLegacyAlgorithm) {
        message = data;
    } else if (algorithm == kPrehashedAlgorithm) {
        // Unkeyed BLAKE2b with a 64-byte output over the whole data.
        message.resize(kHashSize);
        crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), static_cast<size_t>(kHashSize),
                           reinterpret_cast<const unsigned char*>(data.constData()),
                           static_cast<unsigned long long>(data.size()), nullptr, 0);
    } else {
        SetError(error, "The update's signature uses an unknown method");
        return false;
    }

    // The key id is compared only after the tag is known, so an unknown tag is reported even when
    // the key id also differs.
    if (keyId != key.keyId) {
        SetError(error, "The update was signed with a different key");
        return false;
    }
    if (!VerifyDetached(signature, message, key.key)) {
        SetError(error, "The update's signature could not be verified");
        return false;
    }

    // The global signature ties the trusted comment to this very signature.
    const QByteArray comment = lines.at(2).mid(kTrustedPrefix.size());
    if (!VerifyDetached(globalSignature, signature + comment, key.key)) {
        SetError(error, "The update's release details could not be verified");
        return false;
    }

    // The comment is returned unparsed; ParseTrustedComment checks its fields.
    if (trustedComment)
        *trustedComment = QString::fromUtf8(comment);
    return true;
}
