// The stage dispatch: every successful answer arrives here and decides the next step.
#include "GPUpdaterQ.h"

#include "FileLines.h"
#include "GPHttpRequestQ.h"
#include "GPUpdateInfo.h"
#include "RequestType.h"

#include <QMessageBox>
#include <QProgressBar>

void GPUpdaterQ::OnResponseFinished(const QByteArray& readArray)
{
    Q_UNUSED(readArray); // the whole body is kept by the request object
    GPHttpRequestQ* pRequest = GPHttpRequestQ::GetInstance();
    const QByteArray data = pRequest->GetResponseData();

    switch (pRequest->GetRequestType()) {
    case REQUEST_UPDATE_INFORMATION:
        if (!GPUpdateInfo::GetInstance()->Load(FileLines::BytesToText(data))) {
            if (ShowErrorMessage(tr("Information loaded failed")) == QMessageBox::Ok)
                reject();
            return;
        }
        if (CheckCompulsoryVersion() || CheckCurrentVersion())
            RequestFileList();
        else
            FinishUpdate();
        return;

    case REQUEST_FILE_LIST:
        if (!m_releasePublicKey.isEmpty()) {
            // Nothing is planned from a list before its signature has been checked.
            m_fileListData = data;
            RequestFileSignature();
            return;
        }
        break;

    case REQUEST_FILE_SIGNATURE: {
        QString error;
        if (!AcceptFileList(data, &error)) {
            m_fileListData.clear();
            pRequest->CountRefusedAnswer();
            HandleFailedAttempt(error);
            return;
        }
        break;
    }

    case REQUEST_FILE:
        if (StoreReceivedFile(data)) {
            AppendLedgerLine();
            m_pProgressBar->setValue(m_pProgressBar->value() + 1);
        }
        m_fileQueue.removeFirst();
        if (m_fileQueue.isEmpty())
            FinishUpdate();
        else
            RequestNextFile();
        return;

    default:
        return;
    }

    // A file list to plan: straight from the server, or once its signature has been accepted.
    const QByteArray list = pRequest->GetRequestType() == REQUEST_FILE_LIST ? data : m_fileListData;
    m_fileListData.clear();
    if (PrepareDownloadList(list)) {
        m_pProgressBar->setRange(0, m_fileQueue.size());
        RequestNextFile();
    } else {
        FinishUpdate();
    }
}
