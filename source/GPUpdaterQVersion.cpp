// Which version this run fetches: a compulsory one placed in the folder, else the announced one.
#include "GPUpdaterQ.h"

#include "FileLines.h"
#include "GPUpdateInfo.h"

#include <QFile>

bool GPUpdaterQ::CheckCompulsoryVersion()
{
    const QString versionFile = QStringLiteral("complusionVer.ini");
    if (!QFile::exists(versionFile))
        return false;

    QFile file(versionFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    m_version = FileLines::BytesToText(file.readAll().trimmed());
    file.close();

    // A local copy of the update information replaces the server's values, when it reads.
    QFile localInformation(QStringLiteral("updateinformations.xml"));
    if (localInformation.exists() && localInformation.open(QIODevice::ReadOnly)) {
        GPUpdateInfo::GetInstance()->Load(FileLines::BytesToText(localInformation.readAll()));
        localInformation.close();
    }
    return true;
}

bool GPUpdaterQ::CheckCurrentVersion()
{
    m_version = GPUpdateInfo::GetInstance()->GetVersion();
    if (m_version.isEmpty())
        return false;

    QFile file(QStringLiteral("currentVer.ini"));
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QString recorded = FileLines::BytesToText(file.readAll().trimmed());
    const bool same = m_version.compare(recorded, Qt::CaseInsensitive) == 0;
    file.close();

    if (!same && file.open(QIODevice::WriteOnly)) {
        file.write(FileLines::TextToBytes(m_version));
        file.close();
    }
    return true;
}
