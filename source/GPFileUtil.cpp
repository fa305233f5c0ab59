/*
 * Computes MD5 digests of files and byte arrays as 32 lower-case hex characters, copies a file
 * directly into a new target, and removes folder trees depth-first. The class keeps no state;
 * GetInstance hands out one lazily created object for the non-static members. Every digest goes
 * through the Md5 context in Start, Update, Finish order.
 */
#include "GPFileUtil.h"

#include "Md5.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileInfoList>

namespace {
QString DigestText(const unsigned char digest[16])
{
    QString text;
    for (int i = 0; i < 16; ++i)
        text += QString::fromLatin1("%1").arg(uint(digest[i]), 2, 16, QLatin1Char('0'));
    return text;
}
} // namespace

GPFileUtil* GPFileUtil::GetInstance()
{
    // Created on first use and deliberately never destroyed: callers may reach it until exit.
    static GPFileUtil* s_pInstance = new GPFileUtil;
    return s_pInstance;
}

QString GPFileUtil::GetFileMd5(const QString& fileName)
{
    QFile file(fileName);
    // An empty string is the failure value; md5bench counts it as an error.
    if (!file.open(QIODevice::ReadOnly) || file.error() != QFile::NoError)
        return QString();

    QDataStream stream(&file);
    Md5Context context;
    Md5Start(&context);

    char buffer[1024];
    for (;;) {
        // readRawData returns 0 at the end and -1 on an error; both stop the loop.
        const int nRead = stream.readRawData(buffer, sizeof(buffer));
        if (nRead <= 0)
            break;
        Md5Update(&context, reinterpret_cast<const unsigned char*>(buffer), static_cast<size_t>(nRead));
    }

    unsigned char digest[16];
    Md5Finish(&context, digest);
    // Through a volatile pointer, so the wipe of a context about to go out of scope is not dropped.
    volatile unsigned char* pWipe = reinterpret_cast<volatile unsigned char*>(&context);
    for (size_t i = 0; i < sizeof(context); ++i)
        pWipe[i] = 0;
    file.close();

    const QString text = DigestText(digest);
    if (text.length() != 32)
        return QString();
    return text;
}

QString GPFileUtil::GetDataMd5(const QByteArray& data)
{
    Md5Context context;
    Md5Start(&context);
    Md5Update(&context, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    unsigned char digest[16];
    Md5Finish(&context, digest);
    return DigestText(digest);
}

bool GPFileUtil::CopyFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(target);
    // NewOnly makes the copy fail when the target exists, as QFile::copy does.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = in.read(buffer.data(), buffer.size());
        if (count == 0)
            break;
        if (count < 0 || out.write(buffer.constData(), count) != count) {
            out.remove(); // never leave half a file behind
            return false;
        }
    }
    // Closing flushes buffered data, so a write error may only show here; the file is then removed
    // as well.
    out.close();
    if (out.error() != QFileDevice::NoError) {
        out.remove();
        return false;
    }
    QFile::setPermissions(target, in.permissions());
    return true;
}

bool GPFileUtil::DeleteDirectory(const QString& dirPath)
{
    QDir dir(dirPath);

    // Hidden is included so dot-files are removed too; otherwise the folder would stay non-empty
    // and rmpath would leave it.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo& info : files) {
        if (!QFile::remove(info.filePath()))
            return false;
    }

    // NoDotAndDotDot keeps the recursion from entering the folder itself or its parent.
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& info : folders) {
        if (info.isDir() && !DeleteDirectory(info.filePath()))
            return false;
    }

    // Also removes emptied folders above dirPath within the path; the outcome is judged below.
    QDir().rmpath(dirPath);
    // The result is judged by existence, so a dirPath that never existed also gives true.
    return !QDir().exists(dirPath);
}
