/*
 * Copies a staged folder tree onto the installation folder. The files of a folder are copied
 * first, then each subfolder is created in the target when needed and copied recursively. The
 * first file that cannot be replaced or copied stops the whole copy with false, and what was
 * already copied stays. A missing source counts as success.
 */
#include "GPUpdaterQ.h"

#include "GPFileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileInfoList>

bool GPUpdaterQ::CopyDirectory(const QString& srcPath, const QString& dstPath)
{
    QDir srcDir(srcPath);
    if (!srcDir.exists())
        return true;

    const QFileInfoList files = srcDir.entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo& info : files) {
        QString target = QString::fromLatin1("%1/%2").arg(dstPath, info.fileName());
        // The running launcher cannot overwrite its own program file, so anything on a path that
        // names it is installed beside the original instead.
        if (info.filePath().contains(QLatin1String("KavrenPoker"), Qt::CaseInsensitive))
            target += QLatin1String(".temp");

        // The file is removed first, then checked for, so a locked or read-only target fails the
        // copy instead of being half overwritten.
        QFile::remove(target);
        if (QFile::exists(target))
            return false;
        if (!GPFileUtil::CopyFile(info.filePath(), target))
            return false;
    }

    const QFileInfoList folders = srcDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& info : folders) {
        const QString targetFolder = QString::fromLatin1("%1/%2").arg(dstPath, info.fileName());
        if (!QDir().exists(targetFolder))
            QDir().mkpath(targetFolder);
        if (!CopyDirectory(info.filePath(), targetFolder))
            return false;
    }

    return true;
}
