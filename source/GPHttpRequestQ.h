#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QTimer;
class QUrl;

// The one HTTP GET object of the process: one request at a time, body collected in memory,
// guarded by an inactivity time-out, failures counted and reported by signal.
class GPHttpRequestQ : public QObject
{
    Q_OBJECT
public:
    explicit GPHttpRequestQ(QObject* parent = nullptr);
    ~GPHttpRequestQ() override;

    static GPHttpRequestQ* GetInstance();

    virtual bool StartRequest(const QUrl& url, int requestType);

    QByteArray GetResponseData() const { return m_responseData; }
    int GetRequestType() const { return m_nRequestType; }
    int GetFailedCount() const { return m_nFailedCount; }
    QNetworkAccessManager* GetNetworkManager() const { return m_pNetworkManager; }

    // Largest body accepted for the next request (0: no bound); a larger body is aborted
    // and reported as a failed attempt. Set by the engine before each request.
    void SetMaxResponseSize(qint64 bytes) { m_nMaxResponseSize = bytes; }
    qint64 GetMaxResponseSize() const { return m_nMaxResponseSize; }

    // Text describing why this object itself ended the last failed attempt (empty when the
    // reply's own error text applies).
    QString GetAbortReason() const { return m_abortReason; }

    // Counts a failed attempt that the engine found in a delivered body (a refused signature).
    void CountRefusedAnswer() { ++m_nFailedCount; }

    // Seams for tests; the shipped program keeps the defaults.
    void SetTimeoutInterval(int ms);
    int GetTimeoutInterval() const;
    void ResetFailedCount() { m_nFailedCount = 0; }

signals:
    void requestReadReady(const QByteArray& readArray);
    void requestDone(const QByteArray& readArray);
    void requestFailed(QNetworkReply* pReply);

public slots:
    virtual void OnReadyRead();
    virtual void OnReplyFinished(QNetworkReply* pReply);
    virtual void OnError(QNetworkReply::NetworkError code);
    virtual void OnRequestTimeout();

private:
    QNetworkAccessManager* m_pNetworkManager = nullptr;
    QByteArray m_responseData;
    int m_nFailedCount = 0;
    QNetworkReply* m_pReply = nullptr;
    int m_nRequestType = 0;
    QTimer* m_pTimer = nullptr;
    qint64 m_nMaxResponseSize = 0;
    QString m_abortReason;
};
