#pragma once

#include <QDateTime>
#include <QString>

// Signs a release's file list with the standard minisign tool. The trusted comment binds the
// list to its version and brand path, with a serial that only grows per brand path.
class ReleaseSigner
{
public:
    explicit ReleaseSigner(const QString& secretKeyFile);

    // The minisign program on PATH, or an empty string.
    static QString FindTool();

    // One more than the highest serial in the signatures of the published versions below
    // brandFolder (1 when there is none); *warning names a signature without a readable serial.
    static qint64 NextSerial(const QString& brandFolder, QString* warning);

    // "version=V brandpath=P serial=N", with " expires=YYYY-MM-DDTHH:MM:SSZ" when expires is valid.
    static QString Comment(const QString& version, const QString& brandPath, qint64 serial,
                           const QDateTime& expires);

    // Writes signatureFile for listFile. False, with *error, when minisign is missing or fails,
    // or the signature does not carry the comment.
    bool Sign(const QString& listFile, const QString& signatureFile, const QString& comment, QString* error) const;

    // The trusted comment of a .minisig file's text, or a null string.
    static QString TrustedCommentOf(const QByteArray& signatureFile);

private:
    QString m_secretKeyFile;
};
