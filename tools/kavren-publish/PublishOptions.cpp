/*
 * Checks parsed publish options: required values, then the shape of version and brand path,
 * overlap with the update document's folder, host, port, three free-text options and expiry. Check
 * stops at the first failure and writes one message to *error.
 */
#include "PublishOptions.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

const int kMaxExpiryDays = 36500;

// Versions and brand path segments name server folders, URL segments, the revision column of
// the file list, the launcher's serial ledger ("brandpath;serial") and fields of the signed
// comment (no spaces): a conservative alphabet keeps them the same text everywhere.
bool IsSegment(const QString& text)
{
    // The first character excludes ".", so ".", ".." and dot-names are refused. Length is 1 to 64.
    // "4.10" passes, but ".x" and "a b" fail.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_+~-][A-Za-z0-9._+~-]{0,63}$"));
    return pattern.match(text).hasMatch();
}

bool HasControlCharacter(const QString& text)
{
    for (const QChar ch : text) {
        // Only Unicode category Cc counts. Format or separator characters pass.
        if (ch.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

bool PublishOptions::IsVersionName(const QString& text)
{
    return IsSegment(text);
}

bool PublishOptions::IsBrandPath(const QString& text)
{
    if (text.isEmpty())
        return false;
    // An empty segment from "a//b" or a leading or trailing "/" fails IsSegment, so the whole path
    // is rejected.
    const QStringList segments = text.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (!IsSegment(segment))
            return false;
    }
    return true;
}

bool PublishOptions::Check(QString* error) const
{
    // error must point to a string. The lambda stores the message and returns false, so each
    // failing check is one return statement.
    auto fail = [error](const QString& text) {
        *error = text;
        return false;
    };

    if (sourceDir.isEmpty())
        return fail(QStringLiteral("--source is required"));
    if (outputRoot.isEmpty())
        return fail(QStringLiteral("--output is required"));
    if (version.isEmpty())
        return fail(QStringLiteral("--version is required"));
    if (brandPath.isEmpty())
        return fail(QStringLiteral("--brand-path is required"));
    // The format checks come after the emptiness checks, so a missing option is reported as
    // required.
    if (!IsVersionName(version))
        return fail(QStringLiteral("--version '%1' is not a plain folder name (letters, digits and \"._+~-\", "
                                   "not starting with \".\")")
                        .arg(version));
    if (!IsBrandPath(brandPath))
        return fail(QStringLiteral("--brand-path '%1' is not one or more plain folder names joined by \"/\"")
                        .arg(brandPath));

    // The version folder must not land on, in or above the folder that holds the document.
    const QString documentFolder = QStringLiteral("poker/pokerclient_4_0_0/liveupdate");
    const QString versionFolder = brandPath + QLatin1Char('/') + version;
    // Case is ignored. Example: brand "poker/pokerclient_4_0_0" with version "liveupdate" equals
    // the folder. Brand "poker" with version "pokerclient_4_0_0" lies above it. A versionFolder of
    // "poker/pokerclient_4_0_0/liveupdate/x" lies inside it.
    if (versionFolder.compare(documentFolder, Qt::CaseInsensitive) == 0
        || documentFolder.startsWith(versionFolder + QLatin1Char('/'), Qt::CaseInsensitive)
        || versionFolder.startsWith(documentFolder + QLatin1Char('/'), Qt::CaseInsensitive))
        return fail(QStringLiteral("--brand-path and --version give '%1', which overlaps the folder of the update "
                                   "information document")
                        .arg(versionFolder));

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // With StrictMode, a host Qt refuses leaves the URL invalid or its host empty. Spaces are
    // tested separately.
    url.setHost(host, QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || host.contains(QLatin1Char(' ')))
        return fail(QStringLiteral("--host '%1' is not a host name or address").arg(host));
    if (port < 1 || port > 65535)
        return fail(QStringLiteral("--port must be between 1 and 65535"));

    const struct
    {
        const char* option;
        // The entries refer to this object's own members, so the loop checks their current values.
        const QString& value;
    } names[] = {{"--brand-key", brandKey}, {"--platform", platform}, {"--site-key", siteKey}};
    for (const auto& name : names) {
        if (name.value.isEmpty())
            return fail(QStringLiteral("%1 must not be empty").arg(QLatin1String(name.option)));
        if (HasControlCharacter(name.value))
            return fail(QStringLiteral("%1 must not hold control characters").arg(QLatin1String(name.option)));
    }

    if (expiresInDays < 0 || expiresInDays > kMaxExpiryDays)
        return fail(QStringLiteral("--expires-in must be between 1 and %1 days").arg(kMaxExpiryDays));
    // Zero passes both checks and needs no key. Any positive number of days requires a signing key
    // file.
    if (expiresInDays > 0 && signKeyFile.isEmpty())
        return fail(QStringLiteral("--expires-in needs --sign"));
    return true;
}
