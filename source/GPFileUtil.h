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

    // Copies a file like QFile::copy (fails when the target exists, keeps the permissions), but
    // straight into the target: Qt's copy through a temporary file is many times slower, which
    // an installation of thousands of small files feels.
    static bool CopyFile(const QString& source, const QString& target);

    // True when nothing named dirPath exists afterwards.
    bool DeleteDirectory(const QString& dirPath);
};
