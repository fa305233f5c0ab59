#pragma once

#include "GPUpdateInfo.h"

#include <QString>

// Everything one publish run is told on the command line, with the defaults the usage text names.
struct PublishOptions
{
    QString sourceDir;
    QString outputRoot;
    QString version;
    QString brandPath;
    QString host = QStringLiteral("localhost");
    int port = 8021;
    QString brandKey;
    QString platform = GPUpdateInfo::Platform();
    QString siteKey = GPUpdateInfo::SiteKey();
    bool force = false;
    QString signKeyFile;   // empty: the release is not signed
    int expiresInDays = 0; // 0: the signature does not expire

    // The three file-list columns the launcher carries into its ledger without reading them.
    QString column1 = QStringLiteral("1");
    qint32 column2 = 0;
    QString column3 = QStringLiteral("file");

    // True when every value can travel through the document, the file list, a URL and the
    // signature's trusted comment unchanged; otherwise *error names the first value that cannot.
    bool Check(QString* error) const;

    // A version: one folder name of letters, digits and "._+~-", not starting with ".".
    static bool IsVersionName(const QString& text);
    // A brand path: one or more such names joined by "/".
    static bool IsBrandPath(const QString& text);
};
