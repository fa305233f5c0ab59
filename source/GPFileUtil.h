#pragma once

#include <QByteArray>
#include <QString>

// Process-wide, stateless file helpers: file digest and recursive removal.
class GPFileUtil
{
public:
    static GPFileUtil* GetInstance();

    // 32 lower-case hex digits, or an empty string when the file cannot be read.
    QString GetFileMd5(const QString& fileName);

    // The digest of bytes in memory, in the same form.
    static QString GetDataMd5(const QByteArray& data);

    // True when nothing named dirPath exists afterwards.
    bool DeleteDirectory(const QString& dirPath);
};
