/*
 * Publishes one release into an output tree. Publish scans the source, checks the output place and
 * the signing setup, then takes a lock file and calls PublishLocked. PublishLocked edits the
 * update information document in memory, writes payloads, the file list and an optional signature
 * into a hidden partial folder beside the target, renames that folder into place, and only then
 * replaces the document. A file whose size and MD5 match the previous version's list keeps that
 * version's stamp, and also its payload bytes when they still unpack to the same file. On failure
 * the brand folders the run created are removed, deepest first; warnings, counts and the serial
 * feed Warnings and Summary.
 */
#include "ReleasePublisher.h"

#include "FileLines.h"
#include "GPFileUtil.h"
#include "GPUpdateInfo.h"
#include "Payload.h"
#include "ProgressLine.h"
#include "ReleaseSignature.h"
#include "ReleaseSigner.h"
#include "SourceTree.h"
#include "UpdateDocument.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>

namespace {

const QString kListName = QStringLiteral("liveupdate.ini");
const QString kSignatureName = QStringLiteral("liveupdate.ini.minisig");
const QString kLockName = QStringLiteral(".kavren-publish.lock");
const QString kPayloadSuffix = QStringLiteral(".gzi");
const QString kNothingPublished = QStringLiteral("nothing was published");


// Both arguments must already be in the same resolved form; the appended "/" keeps "/srv/out2"
// from counting as inside "/srv/out".
bool IsInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The canonical form where the path exists, else the cleaned absolute one.
QString Resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist yet, such as an output root this
    // run will create, so the cleaned absolute path is compared instead; links in such a path stay
    // unresolved.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The file is written in place, without a temporary copy; its callers only write inside the
// partial folder, which is removed when the run fails.
bool WriteWhole(const QString& fileName, const QByteArray& bytes, QString* error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("cannot write '%1': %2").arg(fileName, file.errorString());
        return false;
    }
    file.close();
    // Closing can still report an error after a successful flush, so the error state is checked
    // once more.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot write '%1': %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

} // namespace

ReleasePublisher::ReleasePublisher(const PublishOptions& options)
    : m_options(options)
{
    // Made absolute once, so every path built later and the comparisons in CheckOutputPlace start
    // from the same form whatever the working directory is.
    m_options.sourceDir = QDir::cleanPath(QFileInfo(options.sourceDir).absoluteFilePath());
    m_options.outputRoot = QDir::cleanPath(QFileInfo(options.outputRoot).absoluteFilePath());
}

QString ReleasePublisher::BrandFolder() const
{
    // brandPath may join several names with "/": outputRoot "/srv/out" and brandPath "a/b" give
    // "/srv/out/a/b", and version "1.2" then gives "/srv/out/a/b/1.2".
    return QDir(m_options.outputRoot).filePath(m_options.brandPath);
}

QString ReleasePublisher::VersionFolder() const
{
    return QDir(BrandFolder()).filePath(m_options.version);
}

bool ReleasePublisher::Publish(QStringList* errors)
{
    // Both lists are reset so that a second call reports only its own run.
    errors->clear();
    m_warnings.clear();

    // Every client file is checked before anything is written.
    SourceTree tree;
    if (!tree.Scan(m_options.sourceDir)) {
        *errors = tree.Problems();
        errors->append(kNothingPublished);
        return false;
    }
    m_files = tree.Files();

    QString error;
    if (!CheckOutputPlace(&error) || !CheckSigning(&error)) {
        *errors = QStringList{error, kNothingPublished};
        return false;
    }

    // The folders this run creates, deepest first, so that a run that fails leaves none behind.
    QStringList created;
    // The loop walks up from the brand folder to the first ancestor that exists. With only "/srv"
    // existing and brand folder "/srv/out/a/b", created holds "/srv/out/a/b", "/srv/out/a" and
    // "/srv/out" in that order, which is the order rmdir needs.
    for (QString folder = BrandFolder(); !QFileInfo::exists(folder) && !QDir(folder).isRoot();
         folder = QFileInfo(folder).absolutePath())
        created.append(folder);

    bool published = false;
    {
        // Two publishers editing the one document at once would lose one's entry.
        QLockFile lock(QDir(m_options.outputRoot).filePath(kLockName));
        // A lock held by a long run is never broken for its age alone.
        lock.setStaleLockTime(0); // stale only when its owner is gone
        // The output root must exist before the lock file can be created inside it, and tryLock(0)
        // returns at once instead of waiting for another run.
        if (!QDir().mkpath(m_options.outputRoot))
            error = QStringLiteral("cannot create the output folder '%1'").arg(m_options.outputRoot);
        else if (!lock.tryLock(0))
            error = QStringLiteral("another kavren-publish is publishing into '%1' (lock file '%2')")
                        .arg(m_options.outputRoot, kLockName);
        else
            published = PublishLocked(errors);
        // error is set only by the two branches above; PublishLocked fills *errors itself, and its
        // lines are left as written. The lock is released at the end of this block, before any
        // cleanup.
        if (!error.isEmpty())
            *errors = QStringList{error, kNothingPublished};
    }
    // rmdir refuses a folder that is not empty. When WriteDocument fails after the version folder
    // is in place, the brand folders holding it are therefore kept.
    if (!published) {
        for (const QString& folder : created)
            QDir().rmdir(folder); // only while empty
    }
    return published;
}

bool ReleasePublisher::PublishLocked(QStringList* errors)
{
    // Each early exit replaces *errors with the message followed by the "nothing was published"
    // line.
    auto fail = [errors](const QString& text) {
        *errors = QStringList{text, kNothingPublished};
        return false;
    };
    QString error;

    const QString target = VersionFolder();
    const QFileInfo targetInfo(target);
    // This is tested before exists(), because exists() follows the link.
    if (targetInfo.isSymLink())
        return fail(QStringLiteral("'%1' is a symbolic link; not replaced").arg(target));
    if (targetInfo.exists()) {
        if (!m_options.force)
            return fail(QStringLiteral("version %1 of brand path '%2' is already published in '%3'; "
                                       "use --force to replace it")
                            .arg(m_options.version, m_options.brandPath, target));
        // With --force, only a real folder holding a file list is replaced, so a stray file or an
        // unrelated folder of that name is never moved aside and deleted.
        if (!targetInfo.isDir() || !QFileInfo(QDir(target).filePath(kListName)).isFile())
            return fail(QStringLiteral("'%1' exists but holds no published version; not replaced").arg(target));
    }

    // The document is loaded, edited and checked before any release file is written. This call
    // also sets m_previousVersion, which ReadPreviousList needs, so the two must run in this
    // order.
    if (!PrepareDocument(&error))
        return fail(error);
    ReadPreviousList();

    if (!m_options.signKeyFile.isEmpty()) {
        QString warning;
        // This runs under the lock, so two runs into the same output root cannot draw the same
        // serial.
        m_serial = ReleaseSigner::NextSerial(BrandFolder(), &warning);
        if (!warning.isEmpty())
            m_warnings.append(warning);
        const QDateTime expires = m_options.expiresInDays > 0
            ? QDateTime::currentDateTimeUtc().addDays(m_options.expiresInDays)
            : QDateTime();
        m_comment = ReleaseSigner::Comment(m_options.version, m_options.brandPath, m_serial, expires);
        TrustedComment parsed;
        // The comment is parsed back with the reader used for signatures. A comment that would
        // read back with another version, brand path or serial is refused before anything is
        // signed.
        if (!ParseTrustedComment(m_comment, &parsed) || parsed.version != m_options.version
            || parsed.brandPath != m_options.brandPath || parsed.serial != m_serial)
            return fail(QStringLiteral("the signature comment '%1' would not read back").arg(m_comment));
    }

    // This runs under the lock, so no matching folder can belong to a run still in progress.
    RemoveStaleFolders(BrandFolder());
    // For example, version "1.2" and process id 4711 give ".1.2.partial-4711". The leading dot
    // matches RemoveStaleFolders' pattern, and the folder sits in the same parent as the target,
    // so the later rename does not cross file systems.
    const QString partial = QDir(BrandFolder())
                                .filePath(QStringLiteral(".%1.partial-%2")
                                              .arg(m_options.version)
                                              .arg(QCoreApplication::applicationPid()));
    // Clears a leftover folder from an earlier run that had the same process id.
    QDir(partial).removeRecursively();
    if (!QDir().mkpath(partial))
        return fail(QStringLiteral("cannot create '%1'").arg(partial));
    if (!WriteVersionFolder(partial, &error) || !PutInPlace(partial, target, &error)) {
        QDir(partial).removeRecursively();
        return fail(error);
    }

    // The document is written last. On failure the version folder stays, and Publish cannot remove
    // its parents because rmdir refuses folders that are not empty.
    if (!WriteDocument(&error)) {
        *errors = QStringList{error, QStringLiteral("the version folder '%1' is in place, but the update information "
                                                    "document does not name it; run again with --force")
                                         .arg(target)};
        // Not a failure that may tidy up: the version folder stays.
        return false;
    }
    return true;
}

bool ReleasePublisher::CheckOutputPlace(QString* error) const
{
    const QFileInfo root(m_options.outputRoot);
    if (root.exists() && !root.isDir()) {
        *error = QStringLiteral("the output '%1' is not a folder").arg(m_options.outputRoot);
        return false;
    }
    // Publishing into the source would publish the release into the next release; publishing
    // over the source would delete it.
    const QString source = Resolved(m_options.sourceDir);
    const QString output = Resolved(m_options.outputRoot);
    // For example, source "/r/src" and output "/r/src/out" are refused.
    if (IsInside(output, source)) {
        *error = QStringLiteral("the output folder '%1' lies inside the source folder").arg(m_options.outputRoot);
        return false;
    }
    // For example, with brand path "a/b", a source at "/srv/out/a/b/1.2" is refused, because a
    // --force replacement there would move aside and delete the source.
    if (IsInside(source, Resolved(BrandFolder()))) {
        *error = QStringLiteral("the source folder '%1' lies inside the brand folder of the output")
                     .arg(m_options.sourceDir);
        return false;
    }
    return true;
}

bool ReleasePublisher::CheckSigning(QString* error) const
{
    if (m_options.signKeyFile.isEmpty())
        return true;
    // Checked before anything is written, so a missing tool or key stops the run with nothing
    // changed; Sign looks the tool up again.
    if (ReleaseSigner::FindTool().isEmpty()) {
        *error = QStringLiteral("--sign needs the minisign program, which is not installed");
        return false;
    }
    const QFileInfo key(m_options.signKeyFile);
    if (!key.isFile() || !key.isReadable()) {
        *error = QStringLiteral("cannot read the secret key file '%1'").arg(m_options.signKeyFile);
        return false;
    }
    return true;
}

bool ReleasePublisher::PrepareDocument(QString* error)
{
    const QString fileName = QDir(m_options.outputRoot).filePath(UpdateDocument::RelativePath());
    QByteArray existing;
    QFile file(fileName);
    // A missing document is not an error here: Load receives no bytes instead.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read '%1': %2").arg(fileName, file.errorString());
            return false;
        }
        existing = file.readAll();
    }

    UpdateDocument document;
    QString problem;
    if (!document.Load(existing, &problem)) {
        *error = QStringLiteral("the update information document '%1' cannot be read (%2); fix or remove it")
                     .arg(fileName, problem);
        return false;
    }

    // The release clients have now is the one to compare with, if its list is still there.
    const QString previous =
        document.Value(m_options.platform, m_options.siteKey, m_options.brandKey, QStringLiteral("VERSION"));
    // The previous version counts only if the document's value is a valid version name and that
    // version's list file still exists. Otherwise m_previousVersion stays as it was and every file
    // is packed anew. The name check also keeps a value containing "/" or starting with "." from
    // being used as a folder.
    if (PublishOptions::IsVersionName(previous)
        && QFileInfo(QDir(BrandFolder()).filePath(previous + QLatin1Char('/') + kListName)).isFile())
        m_previousVersion = previous;

    document.SetValues(m_options.platform, m_options.siteKey, m_options.brandKey,
                       {{QStringLiteral("VERSION"), m_options.version},
                        {QStringLiteral("HOSTNAME"), m_options.host},
                        {QStringLiteral("HOSTPORT"), QString::number(m_options.port)},
                        {QStringLiteral("BRANDPATH"), m_options.brandPath}});
    // Only the bytes are kept; the file on disk is untouched until WriteDocument.
    m_documentBytes = document.ToBytes();
    return CheckDocumentReadsBack(m_documentBytes, error);
}

bool ReleasePublisher::CheckDocumentReadsBack(const QByteArray& bytes, QString* error) const
{
    // error is set up front so every early return carries it; it is cleared only on success.
    const QList<QPair<QString, QString>> expected = {
        {QStringLiteral("VERSION"), m_options.version},
        {QStringLiteral("HOSTNAME"), m_options.host},
        {QStringLiteral("HOSTPORT"), QString::number(m_options.port)},
        {QStringLiteral("BRANDPATH"), m_options.brandPath},
    };
    *error = QStringLiteral("the edited update information document would not read back as written");

    UpdateDocument reread;
    QString problem;
    if (!reread.Load(bytes, &problem))
        return false;
    for (const auto& value : expected) {
        if (reread.Value(m_options.platform, m_options.siteKey, m_options.brandKey, value.first) != value.second)
            return false;
    }

    // The second reading uses GPUpdateInfo. It runs only when the options name the platform
    // (compared case-insensitively) and the site key that GPUpdateInfo itself reports.
    if (m_options.platform.compare(GPUpdateInfo::Platform(), Qt::CaseInsensitive) == 0
        && m_options.siteKey == GPUpdateInfo::SiteKey()) {
        GPUpdateInfo info;
        info.SetBrandKey(m_options.brandKey);
        // expected.at(0) through at(3) are VERSION, HOSTNAME, HOSTPORT and BRANDPATH, so
        // reordering expected would break these comparisons.
        if (!info.Load(FileLines::BytesToText(bytes)) || info.GetVersion() != expected.at(0).second
            || info.GetHostName() != expected.at(1).second || info.GetHostPort() != expected.at(2).second
            || info.GetBrandPath() != expected.at(3).second)
            return false;
    }
    error->clear();
    return true;
}

void ReleasePublisher::ReadPreviousList()
{
    m_previousList.clear();
    if (m_previousVersion.isEmpty())
        return;
    QFile file(QDir(BrandFolder()).filePath(m_previousVersion + QLatin1Char('/') + kListName));
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable list clears the previous version, so every file is packed anew and Summary
        // reports no unchanged count.
        m_previousVersion.clear();
        return;
    }
    const QVector<GPFileEntry> entries = FileLines::ParseFileList(file.readAll());
    for (const GPFileEntry& entry : entries) {
        // When a path appears twice in the list, the first entry wins.
        if (!m_previousList.contains(entry.path))
            m_previousList.insert(entry.path, entry);
    }
}

void ReleasePublisher::RemoveStaleFolders(const QString& brandFolder)
{
    // Left by runs that were killed; the lock says none of them is still writing.
    static const QRegularExpression partial(QStringLiteral("^\\..+\\.partial-\\d+$"));
    // For example, ".1.2.replaced-4711" only triggers a warning: such a folder may hold the only
    // copy of a version that a killed --force run had moved aside.
    static const QRegularExpression replaced(QStringLiteral("^\\..+\\.replaced-\\d+$"));
    const QFileInfoList entries =
        QDir(brandFolder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // A link is left alone even when its name matches.
        if (entry.isSymLink())
            continue;
        if (partial.match(entry.fileName()).hasMatch())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else if (replaced.match(entry.fileName()).hasMatch())
            m_warnings.append(
                QStringLiteral("'%1' holds a version an interrupted --force run had moved aside; "
                               "remove it once it is not needed")
                    .arg(entry.absoluteFilePath()));
    }
}

bool ReleasePublisher::WriteVersionFolder(const QString& folder, QString* error)
{
    // Both counters are reset for each run and reported by Summary.
    m_changed = 0;
    m_unchanged = 0;
    // UTF-8 with a byte-order mark: the launcher's text stream detects it, so every launcher
    // reads the same names whatever its system's 8-bit encoding.
    QByteArray list("\xEF\xBB\xBF");
    ProgressLine progress(int(m_files.size()));
    for (int i = 0; i < m_files.size(); ++i) {
        progress.Step(i + 1, m_files.at(i));
        GPFileEntry entry;
        // On failure no list is written; PublishLocked removes the partial folder.
        if (!WriteFile(m_files.at(i), folder, &entry, error)) {
            progress.Finish();
            return false;
        }
        // The lines follow the scanned file order, end in CRLF, and go to disk only after every
        // payload has been written.
        list += FileLines::FormatFileListLine(entry).toUtf8();
        list += "\r\n";
    }
    progress.Finish();

    const QString listFile = QDir(folder).filePath(kListName);
    if (!WriteWhole(listFile, list, error))
        return false;
    if (m_options.signKeyFile.isEmpty())
        return true;
    // The signature is written inside the partial folder with the comment built in PublishLocked,
    // so it moves into place with the rename.
    return ReleaseSigner(m_options.signKeyFile).Sign(listFile, QDir(folder).filePath(kSignatureName), m_comment, error);
}

bool ReleasePublisher::WriteFile(const QString& relativePath, const QString& folder, GPFileEntry* entry,
                                 QString* error)
{
    const QString source = QDir(m_options.sourceDir).filePath(relativePath);
    // The payload path mirrors the source path: "bin/app.exe" becomes "<partial>/bin/app.exe.gzi".
    // mkpath creates its subfolders.
    const QString payloadFile = QDir(folder).filePath(relativePath + kPayloadSuffix);
    if (!QDir().mkpath(QFileInfo(payloadFile).absolutePath())) {
        *error = QStringLiteral("cannot create the folder of '%1'").arg(payloadFile);
        return false;
    }

    entry->column1 = m_options.column1;
    entry->column2 = m_options.column2;
    entry->column3 = m_options.column3;
    entry->path = relativePath;
    entry->stamp = m_options.version;
    // This is a first estimate from the file's metadata; it is replaced later by the number of
    // bytes actually read.
    entry->size = QFileInfo(source).size();

    // Unchanged since the previous release: same size and digest. It keeps that release's
    // revision, so installed clients do not fetch it again, and its payload when that is sound.
    bool unchanged = false;
    const auto previous = m_previousList.constFind(relativePath);
    // A file is a reuse candidate only when it is listed with the same size, a 32-character digest
    // and a stamp that is a valid version name. Otherwise it is read, packed and counted as
    // changed.
    if (previous != m_previousList.constEnd() && previous->size == entry->size && previous->md5.size() == 32
        && PublishOptions::IsVersionName(previous->stamp)) {
        const QString md5 = GPFileUtil::GetInstance()->GetFileMd5(source);
        if (md5.isEmpty()) {
            *error = QStringLiteral("cannot read '%1'").arg(source);
            return false;
        }
        if (md5.compare(previous->md5, Qt::CaseInsensitive) == 0) {
            unchanged = true;
            // Stamps carry forward across releases: a file untouched since 1.0 is listed with
            // stamp 1.0 in 1.1, and keeps 1.0 in 1.2.
            entry->stamp = previous->stamp;
            entry->md5 = md5;
            QByteArray payload;
            const QString previousPayload = QDir(BrandFolder())
                                                .filePath(m_previousVersion + QLatin1Char('/') + relativePath
                                                          + kPayloadSuffix);
            // If the old payload fails verification, the code falls through to pack the file again
            // while unchanged stays true, so the old stamp is kept.
            if (ReadReusablePayload(previousPayload, *entry, &payload)) {
                ++m_unchanged;
                return WriteWhole(payloadFile, payload, error);
            }
        }
    }

    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read '%1': %2").arg(source, file.errorString());
        return false;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read '%1': %2").arg(source, file.errorString());
        return false;
    }
    const QString md5 = GPFileUtil::GetDataMd5(content);
    // The bytes just read must match the digest computed a moment earlier; a mismatch means the
    // file changed between the two reads.
    if (unchanged && (md5 != entry->md5 || content.size() != entry->size)) {
        *error = QStringLiteral("'%1' changed while it was being published").arg(source);
        return false;
    }
    entry->size = content.size();
    entry->md5 = md5;
    // A file whose old payload could not be reused still counts as unchanged.
    ++(unchanged ? m_unchanged : m_changed);

    const QByteArray payload = Payload::Pack(content);
    // A payload shorter than 4 bytes cannot even hold the big-endian size that ReadReusablePayload
    // checks.
    if (payload.size() < 4) {
        *error = QStringLiteral("cannot compress '%1'").arg(source);
        return false;
    }
    return WriteWhole(payloadFile, payload, error);
}

bool ReleasePublisher::ReadReusablePayload(const QString& payloadFile, const GPFileEntry& entry,
                                           QByteArray* payload) const
{
    // Only a payload that still unpacks to the very file is passed on, byte for byte; a damaged
    // one is packed again rather than served for one more release.
    QFile file(payloadFile);
    // The size bounds are checked before reading, so an oversized file is never loaded into
    // memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() < 4 || file.size() > Payload::MaxPayloadSize(entry.size))
        return false;
    *payload = file.readAll();
    QByteArray content;
    // The checks run in order: no read error, the leading big-endian size equals the listed size,
    // Unpack succeeds for that size, and the unpacked bytes have the listed size and digest.
    return file.error() == QFileDevice::NoError && payload->size() >= 4
        && qFromBigEndian<quint32>(payload->constData()) == quint32(entry.size)
        && Payload::Unpack(*payload, &content, entry.size) == Payload::Result::Ok && content.size() == entry.size
        && GPFileUtil::GetDataMd5(content) == entry.md5;
}

bool ReleasePublisher::PutInPlace(const QString& partial, const QString& target, QString* error)
{
    // Both tests are needed because exists() is false for a link whose target is missing.
    if (!QFileInfo(target).exists() && !QFileInfo(target).isSymLink()) {
        if (QDir().rename(partial, target))
            return true;
        *error = QStringLiteral("cannot rename '%1' to '%2'").arg(partial, target);
        return false;
    }
    // --force: the old folder steps aside only for the moment of the rename.
    const QString aside = QDir(BrandFolder())
                              .filePath(QStringLiteral(".%1.replaced-%2")
                                            .arg(m_options.version)
                                            .arg(QCoreApplication::applicationPid()));
    if (!QDir().rename(target, aside)) {
        *error = QStringLiteral("cannot move the published '%1' aside").arg(target);
        return false;
    }
    if (!QDir().rename(partial, target)) {
        // If the new folder cannot take its place, the old one is moved back.
        QDir().rename(aside, target);
        *error = QStringLiteral("cannot rename '%1' to '%2'").arg(partial, target);
        return false;
    }
    // The new version is already in place at this point, so a leftover old folder only produces a
    // warning, here and again in later runs.
    if (!QDir(aside).removeRecursively())
        m_warnings.append(QStringLiteral("cannot remove the replaced version in '%1'").arg(aside));
    return true;
}

bool ReleasePublisher::WriteDocument(QString* error) const
{
    const QString fileName = QDir(m_options.outputRoot).filePath(UpdateDocument::RelativePath());
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath())) {
        *error = QStringLiteral("cannot create the folder of '%1'").arg(fileName);
        return false;
    }
    // Replaced in one step: a client reads the old document or the new one, never a mix.
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file and renames it over the document on commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(m_documentBytes) != m_documentBytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write '%1': %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

QString ReleasePublisher::Summary() const
{
    // For example: "published version 1.2 of brand path 'a/b' in '/srv/out': 40 files, 3 new or
    // changed, 37 unchanged since 1.1, signed with serial 8".
    QString summary = QStringLiteral("published version %1 of brand path '%2' in '%3': %4 files, %5 new or changed")
                          .arg(m_options.version, m_options.brandPath, m_options.outputRoot)
                          .arg(m_files.size())
                          .arg(m_changed);
    if (!m_previousVersion.isEmpty())
        summary += QStringLiteral(", %1 unchanged since %2").arg(m_unchanged).arg(m_previousVersion);
    if (m_serial > 0)
        summary += QStringLiteral(", signed with serial %1").arg(m_serial);
    return summary;
}
