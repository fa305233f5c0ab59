#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// What the server answers to one request.
struct LoopbackResponse
{
    enum Mode {
        Normal,               // the whole answer, in chunks when chunkSize > 0
        Silent,               // read the request, never answer, keep the connection open
        StallAfterFirstChunk, // announce the whole body, send the first chunk, then nothing more
        CloseEarly,           // announce the whole body, send the first chunk, then close the connection
                              // (first chunk: chunkSize bytes, or half the body when chunkSize is 0)
        Endless,              // no length, chunks of body (repeated) until the client goes away
    };

    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // extra header lines, e.g. Location
    int chunkSize = 0;                            // 0: the body in one piece
    int chunkDelayMs = 0;                         // pause between chunks (event-loop timer)
    Mode mode = Normal;
    bool chunkedEncoding = false; // Transfer-Encoding: chunked instead of Content-Length

    static LoopbackResponse ok(const QByteArray& body);
    static LoopbackResponse withStatus(int status, const QByteArray& body = QByteArray());
    static LoopbackResponse redirect(int status, const QByteArray& location);
    static LoopbackResponse chunked(const QByteArray& body, int chunkSize, int chunkDelayMs);
    static LoopbackResponse ofMode(Mode mode, const QByteArray& body = QByteArray(), int chunkSize = 0,
                                   int chunkDelayMs = 0);
};
Q_DECLARE_METATYPE(LoopbackResponse)

// One request as the server received it.
struct LoopbackRequest
{
    QByteArray requestLine; // "GET /a%20b HTTP/1.1"
    QByteArray method;
    QByteArray target;  // as on the request line: "/a%20b" or "http://host:port/a%20b"
    QString path;       // percent-decoded (UTF-8) path without query
    bool proxied = false; // the request line carried an absolute URI
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray& name) const; // first value, name compared case-insensitively
};

// A scripted HTTP/1.1 server on 127.0.0.1 and ::1 for tests. Runs in the test's own event loop.
// Answers, in this order: one-shot responses queued for the path, the route set for the path,
// a file below the served directory, else 404. A request line with an absolute URI is answered
// by its path as well and logged as proxied, so the server can stand in for an HTTP proxy.
class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    explicit LoopbackServer(QObject* parent = nullptr);
    ~LoopbackServer() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    // http://127.0.0.1:port/path, path given decoded (with or without the leading "/").
    QUrl url(const QString& path) const;

    void setRoute(const QString& path, const LoopbackResponse& response);
    void enqueue(const QString& path, const LoopbackResponse& response);
    void serveDirectory(const QString& dir);
    void clearRoutes(); // routes, queued responses and the served directory

    QStringList requests() const;
    int count(const QString& path) const;
    QList<QByteArray> rawRequestLines() const;
    QList<LoopbackRequest> requestLog() const { return m_log; }
    bool sawProxyRequest() const;
    void clearLog();

    int openConnections() const { return m_sessions.size(); }
    int acceptedConnections() const { return m_nAccepted; }

signals:
    void requestReceived(const QString& path);
    void connectionClosed();

private:
    struct Session;

    void OnNewConnection(QTcpServer* pServer);
    void OnReadable(Session* pSession);
    void HandleRequest(Session* pSession, const LoopbackRequest& request, bool closeAfter);
    LoopbackResponse ResponseFor(const QString& path);
    void StartResponse(Session* pSession, const LoopbackResponse& response, bool closeAfter);
    void SendNextChunk(Session* pSession);
    void FinishResponse(Session* pSession);
    void WriteBody(Session* pSession, const QByteArray& data);
    void DropSession(Session* pSession);

    QList<QTcpServer*> m_servers;
    QHash<QTcpSocket*, Session*> m_sessions;
    QHash<QString, LoopbackResponse> m_routes;
    QHash<QString, QList<LoopbackResponse>> m_queued;
    QString m_directory;
    QList<LoopbackRequest> m_log;
    int m_nAccepted = 0;
};
