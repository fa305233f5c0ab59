/*
 * Wraps the minisign command-line tool for one release. Sign runs the tool on the file list with a
 * trusted comment built by Comment, then rereads the signature and checks that TrustedCommentOf
 * returns the same comment. NextSerial parses the trusted comments of the signatures already
 * published below a brand folder to pick the next serial. FindTool searches PATH on every call.
 */
#include "ReleaseSigner.h"

#include "ReleaseSignature.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {
const QString kSignatureName = QStringLiteral("liveupdate.ini.minisig");
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");
} // namespace

ReleaseSigner::ReleaseSigner(const QString& secretKeyFile)
    : m_secretKeyFile(secretKeyFile)
{
}

QString ReleaseSigner::FindTool()
{
    return QStandardPaths::findExecutable(QStringLiteral("minisign"));
}

QString ReleaseSigner::TrustedCommentOf(const QByteArray& signatureFile)
{
    // Splitting on "\n" and dropping a trailing "\r" handles both LF and CRLF files. The first
    // line with the prefix wins, and the rest of that line is decoded as UTF-8.
    const QList<QByteArray> lines = signatureFile.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith(kTrustedPrefix))
            return QString::fromUtf8(line.mid(kTrustedPrefix.size()));
    }
    return QString();
}

qint64 ReleaseSigner::NextSerial(const QString& brandFolder, QString* warning)
{
    qint64 highest = 0;
    // Hidden folders are unfinished or replaced releases of this tool, never served as versions.
    const QFileInfoList versions = QDir(brandFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& version : versions) {
        QFile file(QDir(version.absoluteFilePath()).filePath(kSignatureName));
        // Versions published without a signature are skipped without a warning.
        if (!file.exists())
            continue;
        TrustedComment comment;
        // Only the first 64 KiB are read. Only the first unreadable signature is reported, and
        // warning may be null.
        if (!file.open(QIODevice::ReadOnly) || !ParseTrustedComment(TrustedCommentOf(file.read(64 * 1024)), &comment)) {
            if (warning && warning->isEmpty())
                *warning = QStringLiteral("'%1' has no readable serial; it is not counted").arg(file.fileName());
            continue;
        }
        highest = qMax(highest, comment.serial);
    }
    // For example, serials 3 and 7 give 8, and no signatures at all give 1.
    return highest + 1;
}

QString ReleaseSigner::Comment(const QString& version, const QString& brandPath, qint64 serial,
                               const QDateTime& expires)
{
    // For example, "1.2", "a/b" and 8 give "version=1.2 brandpath=a/b serial=8". The expiry is
    // always formatted in UTC.
    QString comment = QStringLiteral("version=%1 brandpath=%2 serial=%3").arg(version, brandPath).arg(serial);
    if (expires.isValid())
        comment += QStringLiteral(" expires=%1").arg(expires.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    return comment;
}

bool ReleaseSigner::Sign(const QString& listFile, const QString& signatureFile, const QString& comment,
                         QString* error) const
{
    const QString tool = FindTool();
    if (tool.isEmpty()) {
        *error = QStringLiteral("minisign is not installed");
        return false;
    }

    QProcess process;
    // A key with a password asks for it on the terminal: hand the user's input and the prompt
    // through, keep what the tool prints on standard output for the error text.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The arguments request a signature (-S) with the secret key (-s) for the list (-m), written
    // to signatureFile (-x) with the trusted comment (-t).
    process.start(tool, {QStringLiteral("-S"), QStringLiteral("-s"), m_secretKeyFile, QStringLiteral("-m"), listFile,
                         QStringLiteral("-x"), signatureFile, QStringLiteral("-t"), comment});
    // Neither wait has a timeout, so a password prompt can wait as long as the user needs.
    if (!process.waitForStarted(-1)) {
        *error = QStringLiteral("minisign could not be started: %1").arg(process.errorString());
        return false;
    }
    process.waitForFinished(-1);
    // A crash counts as a failure even when the exit code reads 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString output = QString::fromLocal8Bit(process.readAllStandardOutput()).simplified();
        *error = QStringLiteral("minisign failed (exit code %1)%2")
                     .arg(process.exitCode())
                     .arg(output.isEmpty() ? QString() : QStringLiteral(": ") + output);
        return false;
    }

    QFile signature(signatureFile);
    // The signature is reread to confirm that the tool recorded exactly this comment.
    if (!signature.open(QIODevice::ReadOnly) || TrustedCommentOf(signature.read(64 * 1024)) != comment) {
        *error = QStringLiteral("minisign did not write a signature with the release's comment");
        return false;
    }
    return true;
}
