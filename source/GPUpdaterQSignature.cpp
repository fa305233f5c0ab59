// Signed releases: a file list is planned only when the publisher's signature holds and its
// trusted comment names this very release, no older one and no stale one.
#include "GPUpdaterQ.h"

#include "FileLines.h"
#include "GPUpdateInfo.h"
#include "ReleaseSignature.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

namespace {
// Highest serial accepted per brand path: lines "brandpath;serial\r\n".
const char* const kSerialFile = "liveupdate.serial";

// Reads the serial file into a brand path to serial map. A missing file gives an empty map, lines
// without exactly two parts or with a non-numeric serial are skipped, and a later line for a brand
// path replaces an earlier one.
QMap<QString, qint64> ReadSerials()
{
    QMap<QString, qint64> serials;
    QFile file{QLatin1String(kSerialFile)};
    if (!file.open(QIODevice::ReadOnly))
        return serials;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(';');
        bool ok = false;
        const qint64 serial = parts.size() == 2 ? parts.at(1).toLongLong(&ok) : 0;
        if (ok)
            serials.insert(QString::fromUtf8(parts.at(0)), serial);
    }
    return serials;
}
} // namespace

bool GPUpdaterQ::AcceptFileList(const QByteArray& signatureFile, QString* error)
{
    // Reset first, so any refusal leaves no serial for RememberAcceptedSerial to store.
    m_nAcceptedSerial = -1;
    const QString unverified = tr("The update's signature could not be verified");

    MinisignPublicKey key;
    QString detail;
    if (!ParsePublicKey(m_releasePublicKey, &key, &detail)) {
        *error = unverified;
        return false;
    }
    QString commentText;
    TrustedComment comment;
    // The signature is checked over the list kept from the previous answer, not over this answer.
    if (!VerifySignature(m_fileListData, signatureFile, key, &commentText, &detail)
        || !ParseTrustedComment(commentText, &comment)) {
        *error = unverified;
        return false;
    }

    const QString brandPath = GPUpdateInfo::GetInstance()->GetBrandPath();
    if (comment.version != m_version || comment.brandPath != brandPath) {
        *error = tr("The update's signature belongs to another release");
        return false;
    }
    // A serial equal to the stored one passes, so the same release can be fetched again; with no
    // stored serial the floor is 0.
    if (comment.serial < ReadSerials().value(brandPath, 0)) {
        *error = tr("The update is older than the one already installed");
        return false;
    }
    if (comment.hasExpiry && comment.expires <= QDateTime::currentDateTimeUtc()) {
        *error = tr("The update's signature has expired");
        return false;
    }
    m_nAcceptedSerial = comment.serial;
    return true;
}

void GPUpdaterQ::RememberAcceptedSerial()
{
    // Nothing to record when this run accepted no signed list, for example without a public key.
    if (m_nAcceptedSerial < 0)
        return;
    QMap<QString, qint64> serials = ReadSerials();
    const QString brandPath = GPUpdateInfo::GetInstance()->GetBrandPath();
    // The stored serial only grows. The default of -1 lets any accepted serial be written for a
    // new brand path.
    if (serials.value(brandPath, -1) >= m_nAcceptedSerial)
        return;
    serials.insert(brandPath, m_nAcceptedSerial);

    // QSaveFile writes the whole map aside and replaces the file only on commit, so a failure
    // keeps the old serials.
    QSaveFile file{QLatin1String(kSerialFile)};
    if (!file.open(QIODevice::WriteOnly))
        return;
    for (auto it = serials.constBegin(); it != serials.constEnd(); ++it)
        file.write(it.key().toUtf8() + ';' + QByteArray::number(it.value()) + "\r\n");
    file.commit();
}
