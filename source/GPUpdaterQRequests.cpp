// Requests of the update run, and what happens when one fails.
#include "GPUpdaterQ.h"

#include "GPHttpRequestQ.h"
#include "GPUpdateInfo.h"
#include "Payload.h"
#include "RequestType.h"
#include "UpdateAddress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>

namespace {
// Bounds on what an answer may hold in memory; a larger body is a failed attempt.
const qint64 kMaxInformationSize = 1 << 20;
// 64 MiB for the file list and 64 KiB for the signature; the information limit above is 1 MiB.
const qint64 kMaxFileListSize = qint64(64) << 20;
const qint64 kMaxSignatureSize = 64 << 10;

// Compared with the request object's failed count: exactly 3 shows the notice once, and 12 or more
// gives up.
const int kNoticeThreshold = 3;
const int kGiveUpThreshold = 12;

// Builds a file address in the version's folder from the host, port and brand path of the loaded
// update information, so it is only meaningful once that information has loaded.
QUrl VersionFolderUrl(const QString& version, const QString& fileName)
{
    const GPUpdateInfo* pInfo = GPUpdateInfo::GetInstance();
    return UpdateAddress::InVersionFolder(pInfo->GetHostName(), pInfo->GetHostPort(), pInfo->GetBrandPath(),
                                          version, fileName);
}
} // namespace

void GPUpdaterQ::RequestUpdateInformation()
{
    GPHttpRequestQ* pRequest = GPHttpRequestQ::GetInstance();
    pRequest->SetMaxResponseSize(kMaxInformationSize);
    // The information comes from the built-in or test-set host and port, not from any loaded
    // value.
    pRequest->StartRequest(UpdateAddress::UpdateInformation(m_updateHost, m_nUpdatePort), REQUEST_UPDATE_INFORMATION);
    m_pProgressBar->setValue(m_pProgressBar->value() + 1);
}

void GPUpdaterQ::RequestFileList()
{
    GPHttpRequestQ* pRequest = GPHttpRequestQ::GetInstance();
    pRequest->SetMaxResponseSize(kMaxFileListSize);
    pRequest->StartRequest(VersionFolderUrl(m_version, QStringLiteral("liveupdate.ini")), REQUEST_FILE_LIST);
    m_pInfoLabel->setText(QStringLiteral("liveupdate.ini"));
}

void GPUpdaterQ::RequestFileSignature()
{
    GPHttpRequestQ* pRequest = GPHttpRequestQ::GetInstance();
    pRequest->SetMaxResponseSize(kMaxSignatureSize);
    pRequest->StartRequest(VersionFolderUrl(m_version, QStringLiteral("liveupdate.ini.minisig")), REQUEST_FILE_SIGNATURE);
    m_pInfoLabel->setText(QStringLiteral("liveupdate.ini.minisig"));
}

void GPUpdaterQ::RequestNextFile()
{
    // The queue must not be empty. The dispatch removes the head only after its answer, so a retry
    // fetches the same file again.
    m_currentFile = m_fileQueue.first();
    GPHttpRequestQ* pRequest = GPHttpRequestQ::GetInstance();
    // A listed size of zero or less passes 0 as the limit.
    pRequest->SetMaxResponseSize(m_currentFile.size > 0 ? Payload::MaxPayloadSize(m_currentFile.size) : 0);
    // Each file is fetched under its path plus ".gzi" and unpacked by StoreReceivedFile.
    pRequest->StartRequest(VersionFolderUrl(m_version, m_currentFile.path + QStringLiteral(".gzi")), REQUEST_FILE);
    m_pInfoLabel->setText(m_currentFile.path);
}

void GPUpdaterQ::OnRequestFailed(QNetworkReply* pReply)
{
    const QString reason = GPHttpRequestQ::GetInstance()->GetAbortReason();
    // An abort reason from the request object wins over the reply's error string; with neither,
    // the text is empty.
    HandleFailedAttempt(!reason.isEmpty() ? reason : pReply ? pReply->errorString() : QString());
}

void GPUpdaterQ::HandleFailedAttempt(const QString& errorText)
{
    const int count = GPHttpRequestQ::GetInstance()->GetFailedCount();
    // Example: counts 1 and 2 wait and retry silently, 3 shows the notice first, 4 to 11 retry
    // again, and 12 shows the final message.
    if (count < kGiveUpThreshold) {
        if (count == kNoticeThreshold) {
            const QString text = tr("There seems to be a temporary problem affecting the Poker client installation. "
                                    "We will continue to attempt to download the client.(%1)\r\n")
                                     .arg(errorText);
            // Dismissing the notice with anything but Ok stops the retries without closing the
            // window.
            if (ShowErrorMessage(text) != QMessageBox::Ok)
                return;
        }
        WaitProcessingEvents(m_nRetryWaitMs);
        RetryRequest();
        return;
    }

    const QString text = tr("There seems to be a temporary problem affecting the Poker client installation. "
                            "Please try again in a few minutes. Sorry for any inconvenience caused.\r\n(%1)")
                             .arg(errorText);
    if (ShowErrorMessage(text) == QMessageBox::Ok)
        reject();
}

void GPUpdaterQ::RetryRequest()
{
    switch (GPHttpRequestQ::GetInstance()->GetRequestType()) {
    case REQUEST_UPDATE_INFORMATION:
        RequestUpdateInformation();
        break;
    case REQUEST_FILE_LIST:
    case REQUEST_FILE_SIGNATURE: // a list is trusted only together with its signature: fetch both again
        RequestFileList();
        break;
    case REQUEST_FILE:
        RequestNextFile();
        break;
    default:
        break;
    }
}

void GPUpdaterQ::WaitProcessingEvents(int ms)
{
    // An event-processing wait, not a blocking sleep: answers, timers and the window stay live.
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        // The short sleep keeps the loop from spinning when no events are pending; ms also caps
        // each processEvents call.
        QThread::msleep(10);
    } while (timer.elapsed() < ms);
}
