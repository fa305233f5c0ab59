/*
 * Lays out one release of an update server below a root folder for tests. Publish writes every
 * file's packed payload, then the version's file list describing those files, and last the update
 * information document naming that version. PublishNoVersion and ReplacePayload each rewrite only
 * the document or one payload. All server paths come from InformationPath, ListPath and
 * PayloadPath and are appended to the root, so tests can find or alter exactly what a served
 * directory hands out.
 */
#include "ReleaseFixture.h"

#include "BuildConfig.h"
#include "FileLines.h"
#include "Fixture.h"
#include "Payload.h"

#include <QCryptographicHash>
#include <QDir>

ReleaseFixture::ReleaseFixture(const QString& root, const QString& brandPath, const QString& host, int port)
    : m_root(root)
    , m_brandPath(brandPath)
    , m_host(host)
    , m_nPort(port)
{
}

QString ReleaseFixture::InformationPath()
{
    return QStringLiteral("/poker/pokerclient_4_0_0/liveupdate/updateinformations.xml");
}

QString ReleaseFixture::ListPath(const QString& version) const
{
    // Example: brand path "b" and version "2" give "/b/2/liveupdate.ini", which becomes a file
    // once appended to m_root.
    return QStringLiteral("/%1/%2/liveupdate.ini").arg(m_brandPath, version);
}

QString ReleaseFixture::PayloadPath(const QString& version, const QString& path) const
{
    // Payloads mirror the client file's relative path with ".gzi" appended, for example
    // "/b/2/gfx/x.bin.gzi".
    return QStringLiteral("/%1/%2/%3.gzi").arg(m_brandPath, version, path);
}

void ReleaseFixture::WriteDocument(const QString& versionElement)
{
    // The version element goes in before HOSTNAME, so an empty string gives a document with no
    // VERSION element at all.
    const QString document =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UPDATEINFORMATIONS>\n"
                       " <FLATFORM name=\"WINDOWS\">\n  <SITEKEY name=\"MIT\">\n   <BRANDNAME name=\"%1\">\n"
                       "    %2<HOSTNAME>%3</HOSTNAME><HOSTPORT>%4</HOSTPORT><BRANDPATH>%5</BRANDPATH>\n"
                       "   </BRANDNAME>\n  </SITEKEY>\n </FLATFORM>\n</UPDATEINFORMATIONS>\n")
            .arg(QStringLiteral(KAVREN_BRAND_KEY), versionElement, m_host, QString::number(m_nPort), m_brandPath);
    Fixture::WriteFile(m_root + InformationPath(), document.toUtf8());
}

void ReleaseFixture::Publish(const QString& version, const QMap<QString, QByteArray>& files,
                             const QMap<QString, QString>& stamps)
{
    QByteArray list = "\xEF\xBB\xBF"; // UTF-8 with a byte-order mark
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        GPFileEntry entry;
        entry.column1 = QStringLiteral("1");
        entry.column3 = QStringLiteral("file");
        entry.path = it.key();
        // A file without its own stamp gets the version as its revision.
        entry.stamp = stamps.value(it.key(), version);
        entry.size = it.value().size();
        // The list records the size and MD5 of the unpacked content, while the file written below
        // holds the packed form.
        entry.md5 = QString::fromLatin1(QCryptographicHash::hash(it.value(), QCryptographicHash::Md5).toHex());
        // Lines end in CRLF on every platform.
        list += FileLines::FormatFileListLine(entry).toUtf8() + "\r\n";
        Fixture::WriteFile(m_root + PayloadPath(version, it.key()), Payload::Pack(it.value()));
    }
    Fixture::WriteFile(m_root + ListPath(version), list);
    // The document is written after the list and every payload.
    WriteDocument(QStringLiteral("<VERSION>%1</VERSION>").arg(version));
}

void ReleaseFixture::PublishNoVersion()
{
    WriteDocument(QString());
}

void ReleaseFixture::ReplacePayload(const QString& version, const QString& path, const QByteArray& payload)
{
    Fixture::WriteFile(m_root + PayloadPath(version, path), payload);
}

QMap<QString, QByteArray> ReleaseFixture::SampleFiles()
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("KavrenPoker.exe"), QByteArray("launcher build 2\n").repeated(50));
    files.insert(QStringLiteral("empty.dat"), QByteArray());
    QByteArray big;
    // SHA-256 output is appended block by block until the size passes 3 MiB, giving data that
    // differs throughout yet is the same on every run.
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256);
    files.insert(QStringLiteral("data/big.pak"), big);
    for (int i = 0; i < 17; ++i) {
        // Example: i = 3 lands in gfx/cards, i = 4 in sounds and i = 5 at the top level; file i
        // holds a text prefix plus i*37 copies of one letter, so file0 adds none and file16 adds
        // 592.
        const QString folder = i % 3 == 0 ? QStringLiteral("gfx/cards") : i % 3 == 1 ? QStringLiteral("sounds") : QString();
        const QString name = QStringLiteral("file%1.bin").arg(i);
        files.insert(folder.isEmpty() ? name : folder + QLatin1Char('/') + name,
                     QByteArray("content of file ") + QByteArray::number(i) + QByteArray(i * 37, char('a' + i)));
    }
    return files;
}
