#include "GPHttpRequestQ.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {
const int kDefaultTimeoutMs = 20000;
}

GPHttpRequestQ::GPHttpRequestQ(QObject* parent)
    : QObject(parent)
{
    // Users' networks may require a proxy; take whatever the system is configured with.
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    m_pNetworkManager = new QNetworkAccessManager(this);
    connect(m_pNetworkManager, &QNetworkAccessManager::finished, this, &GPHttpRequestQ::OnReplyFinished);

    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kDefaultTimeoutMs);
    m_pTimer->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    connect(m_pTimer, &QTimer::timeout, this, &GPHttpRequestQ::OnRequestTimeout);
}

GPHttpRequestQ::~GPHttpRequestQ()
{
    delete m_pNetworkManager;
    m_pNetworkManager = nullptr;
    delete m_pTimer;
    m_pTimer = nullptr;
}

GPHttpRequestQ* GPHttpRequestQ::GetInstance()
{
    static GPHttpRequestQ* s_pInstance = nullptr;
    if (!s_pInstance)
        s_pInstance = new GPHttpRequestQ(nullptr);
    return s_pInstance;
}

void GPHttpRequestQ::SetTimeoutInterval(int ms)
{
    m_pTimer->setInterval(ms);
}

int GPHttpRequestQ::GetTimeoutInterval() const
{
    return m_pTimer->interval();
}

bool GPHttpRequestQ::StartRequest(const QUrl& url, int requestType)
{
    m_responseData.clear();
    m_abortReason.clear();
    m_nRequestType = requestType;

    QNetworkRequest request(url);
    // A redirect is a failed attempt, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* pReply = m_pNetworkManager->get(request);
    if (!pReply)
        return false;

    m_pReply = pReply;
    connect(pReply, &QIODevice::readyRead, this, &GPHttpRequestQ::OnReadyRead);
    connect(pReply, &QNetworkReply::errorOccurred, this, &GPHttpRequestQ::OnError);
    m_pTimer->start();
    return true;
}

void GPHttpRequestQ::OnReadyRead()
{
    QNetworkReply* pReply = qobject_cast<QNetworkReply*>(sender());
    // Only the running request delivers; a failed one is reported once, when it finishes.
    if (!pReply || pReply != m_pReply || pReply->error() != QNetworkReply::NoError)
        return;

    const QByteArray chunk = pReply->readAll();
    if (!m_abortReason.isEmpty())
        return; // already refused, waiting for the abort to land

    if (m_nMaxResponseSize > 0 && m_responseData.size() + chunk.size() > m_nMaxResponseSize) {
        m_abortReason = tr("The server sent more data than expected");
        m_pTimer->stop();
        // Abort outside the reply's own signal emission.
        QMetaObject::invokeMethod(
            this,
            [this, pReply]() {
                if (m_pReply == pReply)
                    pReply->abort();
            },
            Qt::QueuedConnection);
        return;
    }

    if (m_responseData.isEmpty() && m_nMaxResponseSize > 0) {
        // One allocation for the whole body instead of a copy at every growth step; only when
        // the announced length is within the bound, so a lying header cannot make us allocate.
        const qint64 announced = pReply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > chunk.size() && announced <= m_nMaxResponseSize)
            m_responseData.reserve(qsizetype(announced));
    }
    m_responseData.append(chunk);
    // Inactivity time-out: every chunk buys another full interval.
    m_pTimer->start();
    emit requestReadReady(chunk);
}

void GPHttpRequestQ::OnReplyFinished(QNetworkReply* pReply)
{
    if (pReply != m_pReply) {
        pReply->deleteLater();
        return;
    }

    bool failed = pReply->error() != QNetworkReply::NoError
        || !pReply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull()
        || !m_abortReason.isEmpty();

    QByteArray rest;
    if (!failed) {
        rest = pReply->readAll();
        if (m_nMaxResponseSize > 0 && m_responseData.size() + rest.size() > m_nMaxResponseSize) {
            m_abortReason = tr("The server sent more data than expected");
            failed = true;
        } else {
            m_responseData.append(rest);
        }
    }

    // Stop before emitting: the receivers start the next request, which must be guarded too.
    m_pTimer->stop();
    m_pReply = nullptr;

    if (failed) {
        ++m_nFailedCount;
        emit requestFailed(pReply);
    } else {
        emit requestDone(rest);
    }
    pReply->deleteLater();
}

void GPHttpRequestQ::OnError(QNetworkReply::NetworkError code)
{
    Q_UNUSED(code);
}

void GPHttpRequestQ::OnRequestTimeout()
{
    if (m_pReply)
        m_pReply->abort();
}
