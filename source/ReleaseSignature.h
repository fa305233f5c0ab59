#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Checks a release's file list against the publisher's minisign signature (Ed25519 via
// libsodium). Pure functions: no I/O, no GUI. Error texts are short enough to show the user.

struct MinisignPublicKey
{
    QByteArray keyId; // 8 bytes, as stored in the key and in every signature it makes
    QByteArray key;   // 32-byte Ed25519 public key
};

// What the publisher puts in the signed ("trusted") comment to tie a list to one release.
struct TrustedComment
{
    QString version;
    QString brandPath;
    qint64 serial = -1;
    bool hasExpiry = false;
    QDateTime expires; // UTC; valid only when hasExpiry
};

// Accepts the bare base64 line that key generation prints, or the whole two-line .pub file
// ("untrusted comment: ..." followed by that line). Surrounding white space is ignored.
bool ParsePublicKey(const QString& text, MinisignPublicKey* key, QString* error);

// "version=V brandpath=P serial=N", optionally followed by " expires=YYYY-MM-DDTHH:MM:SSZ".
// Fields in exactly that order, separated by single spaces, values without white space,
// serial a non-negative decimal integer. Anything else is refused; *out is set only on success.
bool ParseTrustedComment(const QString& text, TrustedComment* out);

// Verifies a .minisig file for data: the algorithm ("Ed" signs the data itself, "ED" its
// BLAKE2b-512 hash), the key id, the signature, and the global signature over the trusted
// comment. On success *trustedComment (if given) receives the comment text; on failure
// *error (if given) says why.
bool VerifySignature(const QByteArray& data, const QByteArray& signatureFile, const MinisignPublicKey& key,
                     QString* trustedComment, QString* error);
