/*
 * Command-line entry point of the publishing tool: it parses and validates the options into a
 * PublishOptions, runs a ReleasePublisher and turns the outcome into output and an exit status.
 * The options start from PublishOptions' defaults, which also feed the help text and the parser's
 * default values. Any argument error is reported through UsageError with status 2 before anything
 * is published. A failed publish ends with status 1, and success ends with 0 and a summary on
 * standard output.
 */
#include "BuildConfig.h"
#include "PublishOptions.h"
#include "ReleasePublisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// Status for a failed or refused publish; kExitUsage is for bad arguments, matching the exit codes
// listed in the help text.
const int kExitRefused = 1;
const int kExitUsage = 2;

void PrintLine(std::FILE* stream, const QString& text)
{
    // Converted to the local 8-bit encoding so the console shows non-ASCII paths in the system's
    // encoding; each message ends in one newline.
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

int UsageError(const QString& text)
{
    // Both lines go to standard error, and the returned status lets callers write "return
    // UsageError(...)".
    PrintLine(stderr, QStringLiteral("kavren-publish: %1").arg(text));
    PrintLine(stderr, QStringLiteral("Try 'kavren-publish --help'."));
    return kExitUsage;
}

QString Description(const PublishOptions& defaults)
{
    // %1 and %3 are quoted in the text and %2 is not. The three columns come from the defaults,
    // which no option here changes.
    return QStringLiteral(
               "kavren-publish --source DIR --output ROOT --version V --brand-path P [options]\n"
               "\n"
               "Publishes a folder of client files as a release that any static web server can serve.\n"
               "\n"
               "Writes below ROOT:\n"
               "  poker/pokerclient_4_0_0/liveupdate/updateinformations.xml\n"
               "      the update information document; the entry of --platform, --site-key and --brand-key is\n"
               "      set to VERSION, HOSTNAME, HOSTPORT and BRANDPATH, every other entry is kept.\n"
               "  P/V/liveupdate.ini\n"
               "      the file list, UTF-8 with a byte-order mark, one line per file, sorted by path:\n"
               "      column1;column2;column3;path;revision;size;md5. The first three columns are carried into\n"
               "      the launcher's ledger without being read; they are \"%1\", %2 and \"%3\".\n"
               "  P/V/<path>.gzi\n"
               "      each file, compressed (4-byte big-endian length, one zlib stream).\n"
               "  P/V/liveupdate.ini.minisig\n"
               "      with --sign: the list's signature, trusted comment\n"
               "      \"version=V brandpath=P serial=N[ expires=YYYY-MM-DDTHH:MM:SSZ]\", N one more than the\n"
               "      highest serial already published below P.\n"
               "\n"
               "A file whose size and MD5 equal those in the list of the version the document named before\n"
               "keeps that list's revision and payload; every other file gets revision V, so clients fetch only\n"
               "what changed. The version folder is written completely before it is renamed into place, and\n"
               "the document is replaced last, in one step.\n"
               "\n"
               "Refused, and nothing is published: hidden files and folders, symbolic links, names with \";\",\n"
               "characters outside Latin-1 or characters Windows does not allow, paths that differ only in\n"
               "letter case, the launcher's own file names at the top level (liveupdate.ini, processing.liv,\n"
               "download, ...), an empty source folder, an existing P/V without --force.\n"
               "\n"
               "Exit codes: 0 published, 1 refused or failed, 2 usage error.")
        .arg(defaults.column1)
        .arg(defaults.column2)
        .arg(defaults.column3);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kavren-publish"));

    PublishOptions options;
    // Set before the options are built, so the help text and default value of --brand-key show
    // this build's key. KAVREN_BRAND_KEY must be a string literal for QStringLiteral.
    options.brandKey = QStringLiteral(KAVREN_BRAND_KEY);

    QCommandLineParser parser;
    // Description reads the defaults from options, so it has to run after brandKey is set.
    parser.setApplicationDescription(Description(options));
    // A single dash is read as a long option, so "-source DIR" means "--source DIR", and "-hv" is
    // taken as one name rather than two letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this text."));
    const QCommandLineOption source(QStringLiteral("source"), QStringLiteral("Folder of the client files."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption output(QStringLiteral("output"),
                                    QStringLiteral("Root of the served tree; created when missing."),
                                    QStringLiteral("ROOT"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Version to publish, e.g. 1.0.1."),
                                     QStringLiteral("V"));
    const QCommandLineOption brandPath(QStringLiteral("brand-path"),
                                       QStringLiteral("Folder of the brand's versions below ROOT, e.g. kavren."),
                                       QStringLiteral("P"));
    // The default value makes parser.value(host) return options.host when --host is missing, so
    // the assignments below need no isSet checks; the same holds for port, brand-key, platform and
    // site-key.
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Host the clients fetch the release from (default %1).")
                                      .arg(options.host),
                                  QStringLiteral("H"), options.host);
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port the clients fetch the release from (default %1).")
                                      .arg(options.port),
                                  QStringLiteral("N"), QString::number(options.port));
    const QCommandLineOption brandKey(QStringLiteral("brand-key"),
                                      QStringLiteral("Brand key of the entry (default %1, this build's).")
                                          .arg(options.brandKey),
                                      QStringLiteral("K"), options.brandKey);
    const QCommandLineOption platform(QStringLiteral("platform"),
                                      QStringLiteral("Platform of the entry (default %1).").arg(options.platform),
                                      QStringLiteral("NAME"), options.platform);
    const QCommandLineOption siteKey(QStringLiteral("site-key"),
                                     QStringLiteral("Site key of the entry (default %1).").arg(options.siteKey),
                                     QStringLiteral("KEY"), options.siteKey);
    const QCommandLineOption force(QStringLiteral("force"), QStringLiteral("Replace an existing P/V."));
    const QCommandLineOption sign(QStringLiteral("sign"),
                                  QStringLiteral("Sign the file list with minisign and this secret key."),
                                  QStringLiteral("SECRETKEYFILE"));
    const QCommandLineOption expiresIn(QStringLiteral("expires-in"),
                                       QStringLiteral("With --sign: the signature expires after DAYS days."),
                                       QStringLiteral("DAYS"));
    parser.addOptions({help, source, output, version, brandPath, host, port, brandKey, platform, siteKey, force, sign,
                       expiresIn});

    // parse rather than process, so errors go through UsageError with status 2 instead of the
    // parser's own exit.
    if (!parser.parse(QCoreApplication::arguments()))
        return UsageError(parser.errorText());
    // Help wins over every later check, even missing values, and ends with status 0.
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
    // A repeated option would be silently narrowed to its last value.
    for (const QString& name : parser.optionNames()) {
        // optionNames lists names as typed, one per occurrence: "--port 1 --port 2" holds "port"
        // twice and is refused. "-h --help" gives two different names and passes.
        if (parser.optionNames().count(name) > 1)
            return UsageError(QStringLiteral("--%1 is given more than once").arg(name));
    }

    // source, output, version and brand-path have no defaults, so an absent one leaves an empty
    // string here.
    options.sourceDir = parser.value(source);
    options.outputRoot = parser.value(output);
    options.version = parser.value(version);
    options.brandPath = parser.value(brandPath);
    options.host = parser.value(host);
    options.brandKey = parser.value(brandKey);
    options.platform = parser.value(platform);
    options.siteKey = parser.value(siteKey);
    options.force = parser.isSet(force);
    options.signKeyFile = parser.value(sign);
    // --sign takes a value, so it can only be empty when given as "--sign=" or with an empty
    // argument.
    if (parser.isSet(sign) && options.signKeyFile.isEmpty())
        return UsageError(QStringLiteral("--sign needs a secret key file"));

    bool ok = false;
    // The port always has a value, either the typed one or the default number. "80x" or an empty
    // value fails here, and no range is checked at this point.
    options.port = parser.value(port).toInt(&ok, 10);
    if (!ok)
        return UsageError(QStringLiteral("--port '%1' is not a number").arg(parser.value(port)));
    // Parsed only when given; otherwise expiresInDays keeps its PublishOptions default. "0", "-3"
    // and "7d" are all refused.
    if (parser.isSet(expiresIn)) {
        options.expiresInDays = parser.value(expiresIn).toInt(&ok, 10);
        if (!ok || options.expiresInDays < 1)
            return UsageError(QStringLiteral("--expires-in '%1' is not a positive number of days")
                                  .arg(parser.value(expiresIn)));
    }

    QString error;
    // Remaining checks on the combined options; a failure here is still a usage error with status
    // 2.
    if (!options.Check(&error))
        return UsageError(error);

    ReleasePublisher publisher(options);
    QStringList errors;
    const bool published = publisher.Publish(&errors);
    // Warnings are printed whether or not the publish succeeded, before any errors.
    for (const QString& warning : publisher.Warnings())
        PrintLine(stderr, QStringLiteral("kavren-publish: warning: %1").arg(warning));
    // Errors are printed only on failure, and no summary follows them.
    if (!published) {
        for (const QString& line : errors)
            PrintLine(stderr, QStringLiteral("kavren-publish: %1").arg(line));
        return kExitRefused;
    }
    // Only the summary goes to standard output; every other message goes to standard error.
    PrintLine(stdout, QStringLiteral("kavren-publish: %1").arg(publisher.Summary()));
    return 0;
}
