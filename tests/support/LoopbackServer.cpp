/*
 * Implements a scripted HTTP/1.1 test server on top of Qt's event loop. Each accepted socket gets
 * a Session. OnReadable buffers its bytes and parses one complete request at a time into the log.
 * HandleRequest picks an answer through ResponseFor, and StartResponse begins sending it. Bodies
 * leave at once or piece by piece through SendNextChunk, driven by the session's timer, and
 * FinishResponse then closes the connection or resumes parsing pipelined input. The busy flag
 * keeps a second request from being answered before the first is done. Every socket and timer
 * callback looks its session up again, because DropSession may already have deleted it.
 */
#include "LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// An endless answer writes only while the client keeps up, so memory stays bounded.
const qint64 kEndlessBacklog = 256 * 1024;
// Used when an Endless response leaves chunkSize at 0 or below.
const int kEndlessDefaultChunk = 16 * 1024;

QString Normalized(const QString& path)
{
    // Makes "a" and "/a" the same key for routes, queues and counts.
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Unlisted codes still get a well-formed status line with this generic phrase.
    default: return "Status";
    }
}

// Path part of a request target: origin form as is, absolute form without scheme and authority.
QByteArray OriginPath(const QByteArray& target, bool* pProxied)
{
    *pProxied = false;
    QByteArray path = target;
    if (!target.startsWith('/')) {
        const int scheme = target.indexOf("://");
        if (scheme > 0) {
            *pProxied = true;
            const int slash = target.indexOf('/', scheme + 3);
            path = slash < 0 ? QByteArray("/") : target.mid(slash);
        }
    }
    // The query is cut off in both forms, so routes, queues and the log match on the path alone.
    const int query = path.indexOf('?');
    return query < 0 ? path : path.left(query);
}
} // namespace

struct LoopbackServer::Session
{
    QTcpSocket* pSocket = nullptr;
    QTimer* pTimer = nullptr; // pauses between chunks; pump of an endless answer
    // Bytes received but not yet consumed as a complete request, including pipelined requests
    // waiting for the current answer.
    QByteArray input;
    bool busy = false;        // an answer is under way (or never comes: Silent, stalls)
    bool closeAfter = false;
    bool headOnly = false;
    LoopbackResponse response;
    QByteArray remaining;     // body still to send
};

LoopbackResponse LoopbackResponse::ok(const QByteArray& body)
{
    LoopbackResponse response;
    response.body = body;
    return response;
}

LoopbackResponse LoopbackResponse::withStatus(int status, const QByteArray& body)
{
    LoopbackResponse response;
    response.status = status;
    response.body = body;
    return response;
}

LoopbackResponse LoopbackResponse::redirect(int status, const QByteArray& location)
{
    LoopbackResponse response;
    response.status = status;
    // No body is set, so the answer announces Content-Length 0.
    response.headers.append({QByteArray("Location"), location});
    return response;
}

LoopbackResponse LoopbackResponse::chunked(const QByteArray& body, int chunkSize, int chunkDelayMs)
{
    return ofMode(Normal, body, chunkSize, chunkDelayMs);
}

LoopbackResponse LoopbackResponse::ofMode(Mode mode, const QByteArray& body, int chunkSize, int chunkDelayMs)
{
    LoopbackResponse response;
    response.mode = mode;
    response.body = body;
    response.chunkSize = chunkSize;
    response.chunkDelayMs = chunkDelayMs;
    return response;
}

QByteArray LoopbackRequest::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        // The first header with a matching name wins; later duplicates are not reachable through
        // this lookup.
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

LoopbackServer::LoopbackServer(QObject* parent)
    : QObject(parent)
{
}

LoopbackServer::~LoopbackServer()
{
    // Sockets go with their servers; only the bookkeeping is ours.
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        // Disconnecting first keeps socket signals raised while the servers and their sockets are
        // torn down from reaching lambdas that would look up freed sessions.
        it.key()->disconnect(this);
        delete it.value();
    }
    m_sessions.clear();
}

bool LoopbackServer::listen(quint16 port)
{
    auto* pV4 = new QTcpServer(this);
    if (!pV4->listen(QHostAddress::LocalHost, port)) {
        delete pV4;
        return false;
    }
    m_servers.append(pV4);

    // "localhost" may resolve to ::1 first; serve it on the same port where the host has IPv6.
    auto* pV6 = new QTcpServer(this);
    // Failure here is tolerated and the server keeps working on IPv4 only; with port 0 this
    // listener reuses whatever port IPv4 was given.
    if (pV6->listen(QHostAddress::LocalHostIPv6, pV4->serverPort()))
        m_servers.append(pV6);
    else
        delete pV6;

    for (QTcpServer* pServer : std::as_const(m_servers))
        connect(pServer, &QTcpServer::newConnection, this, [this, pServer]() { OnNewConnection(pServer); });
    return true;
}

quint16 LoopbackServer::port() const
{
    // 0 until listen has succeeded.
    return m_servers.isEmpty() ? 0 : m_servers.first()->serverPort();
}

QUrl LoopbackServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // The URL always names the IPv4 address, so tests do not depend on how "localhost" resolves.
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(Normalized(path));
    return url;
}

void LoopbackServer::setRoute(const QString& path, const LoopbackResponse& response)
{
    m_routes.insert(Normalized(path), response);
}

void LoopbackServer::enqueue(const QString& path, const LoopbackResponse& response)
{
    // Queued answers are used up one per request and take priority over the route for the same
    // path.
    m_queued[Normalized(path)].append(response);
}

void LoopbackServer::serveDirectory(const QString& dir)
{
    // Stored absolute and cleaned so ResponseFor can test containment with a plain prefix check.
    m_directory = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

void LoopbackServer::clearRoutes()
{
    m_routes.clear();
    m_queued.clear();
    m_directory.clear();
}

QStringList LoopbackServer::requests() const
{
    QStringList paths;
    for (const LoopbackRequest& request : m_log)
        paths.append(request.path);
    return paths;
}

int LoopbackServer::count(const QString& path) const
{
    // Counts exact decoded paths; queries are stripped, so "/a?x=1" counts as "/a".
    return requests().count(Normalized(path));
}

QList<QByteArray> LoopbackServer::rawRequestLines() const
{
    QList<QByteArray> lines;
    for (const LoopbackRequest& request : m_log)
        lines.append(request.requestLine);
    return lines;
}

bool LoopbackServer::sawProxyRequest() const
{
    for (const LoopbackRequest& request : m_log) {
        if (request.proxied)
            return true;
    }
    return false;
}

void LoopbackServer::clearLog()
{
    m_log.clear();
}

void LoopbackServer::OnNewConnection(QTcpServer* pServer)
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket* pSocket = pServer->nextPendingConnection()) {
        // Counted even when the client closes at once, unlike openConnections, which drops with
        // each closed session.
        ++m_nAccepted;
        auto* pSession = new Session;
        pSession->pSocket = pSocket;
        // The timer is a child of the socket, so it is deleted along with the socket.
        pSession->pTimer = new QTimer(pSocket);
        m_sessions.insert(pSocket, pSession);

        // Callbacks look the session up again: it is gone once the connection has closed.
        connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket]() {
            if (Session* pLive = m_sessions.value(pSocket))
                OnReadable(pLive);
        });
        connect(pSocket, &QTcpSocket::disconnected, this, [this, pSocket]() {
            if (Session* pLive = m_sessions.value(pSocket))
                DropSession(pLive);
        });
        connect(pSession->pTimer, &QTimer::timeout, this, [this, pSocket]() {
            if (Session* pLive = m_sessions.value(pSocket))
                SendNextChunk(pLive);
        });
        // Data that arrived before readyRead was connected would otherwise sit unread until more
        // bytes come in.
        if (pSocket->bytesAvailable() > 0)
            OnReadable(pSession);
    }
}

void LoopbackServer::OnReadable(Session* pSession)
{
    QTcpSocket* pSocket = pSession->pSocket;
    pSession->input.append(pSocket->readAll());

    // While an answer is under way, further requests stay buffered in input; FinishResponse
    // schedules another pass when it ends.
    while (!pSession->busy) {
        // A head without its terminating blank line is kept for the next readyRead.
        const int headEnd = pSession->input.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;

        const QList<QByteArray> lines = pSession->input.left(headEnd).split('\n');
        LoopbackRequest request;
        request.requestLine = lines.first().trimmed();
        const QList<QByteArray> parts = request.requestLine.split(' ');
        request.method = parts.value(0);
        request.target = parts.value(1);
        const QByteArray version = parts.value(2);
        // Lines without a name before ':' are skipped; trimming names and values also removes the
        // '\r' that splitting on '\n' leaves behind.
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }

        // A request body (none is expected from a GET) is read and dropped.
        const qint64 bodySize = request.header("Content-Length").toLongLong();
        // Example: a head ending at offset 40 with Content-Length 10 needs 54 buffered bytes (40,
        // plus 4 for the blank line, plus 10) before the request is taken. A missing or
        // non-numeric length reads as 0.
        if (pSession->input.size() < headEnd + 4 + bodySize)
            return;
        pSession->input.remove(0, headEnd + 4 + int(bodySize));

        request.path = QUrl::fromPercentEncoding(OriginPath(request.target, &request.proxied));
        const QByteArray connection = request.header("Connection").toLower();
        // Close after answering when the client asks for it, or for HTTP/1.0 unless it asks for
        // keep-alive.
        const bool closeAfter = connection.contains("close")
            || (version == "HTTP/1.0" && !connection.contains("keep-alive"));

        // The request is logged and signalled before its answer is chosen, so a directly connected
        // slot can still change routes or queues for this very request.
        m_log.append(request);
        emit requestReceived(request.path);

        HandleRequest(pSession, request, closeAfter);
        if (!m_sessions.contains(pSocket))
            return; // closed while answering
    }
}

void LoopbackServer::HandleRequest(Session* pSession, const LoopbackRequest& request, bool closeAfter)
{
    // Set per request, since one connection may mix HEAD and GET.
    pSession->headOnly = request.method == "HEAD";
    StartResponse(pSession, ResponseFor(request.path), closeAfter);
}

LoopbackResponse LoopbackServer::ResponseFor(const QString& path)
{
    // An emptied queue falls through to the route instead of hiding it.
    auto queued = m_queued.find(path);
    if (queued != m_queued.end() && !queued->isEmpty())
        return queued->takeFirst();

    auto route = m_routes.constFind(path);
    if (route != m_routes.constEnd())
        return *route;

    if (!m_directory.isEmpty()) {
        // Example: directory "/srv" with path "/../etc/x" cleans to "/etc/x", which fails the
        // prefix test and ends in 404; the '/' added to the prefix also rejects a sibling such as
        // "/srv2/x".
        const QString filePath = QDir::cleanPath(m_directory + path);
        QFile file(filePath);
        // Nothing outside the served directory is handed out.
        if (filePath.startsWith(m_directory + QLatin1Char('/')) && QFileInfo(filePath).isFile()
            && file.open(QIODevice::ReadOnly))
            return LoopbackResponse::ok(file.readAll());
    }
    return LoopbackResponse::withStatus(404, "not found");
}

void LoopbackServer::StartResponse(Session* pSession, const LoopbackResponse& response, bool closeAfter)
{
    pSession->busy = true;
    pSession->response = response;
    // Endless answers carry no length, so only closing the connection can mark their end.
    pSession->closeAfter = closeAfter || response.mode == LoopbackResponse::Endless;
    // Silent leaves busy set with no timer running, so later requests on this connection are
    // buffered but never parsed.
    if (response.mode == LoopbackResponse::Silent)
        return;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + ReasonPhrase(response.status) + "\r\n";
    // Chunked encoding takes precedence over Content-Length; Endless without chunked encoding
    // sends neither header.
    if (response.chunkedEncoding)
        head += "Transfer-Encoding: chunked\r\n";
    else if (response.mode != LoopbackResponse::Endless)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (pSession->closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    pSession->pSocket->write(head);

    // A HEAD answer announces the full body's length, but no body follows.
    if (pSession->headOnly) {
        FinishResponse(pSession);
        return;
    }

    if (response.mode == LoopbackResponse::Endless) {
        // An empty body would keep SendNextChunk's fill loop from ever reaching chunkSize, and a
        // chunkSize of 0 would write nothing, so both get defaults here.
        if (pSession->response.chunkSize <= 0)
            pSession->response.chunkSize = kEndlessDefaultChunk;
        if (pSession->response.body.isEmpty())
            pSession->response.body = QByteArray(1, 'x');
        pSession->pTimer->setSingleShot(false);
        // Repeating timer, firing at least every 1 ms, that pumps one chunk per tick while the
        // backlog allows it.
        pSession->pTimer->start(qMax(1, response.chunkDelayMs));
        return;
    }

    pSession->remaining = response.body;
    if (response.mode == LoopbackResponse::Normal) {
        SendNextChunk(pSession);
        return;
    }

    // StallAfterFirstChunk, CloseEarly: part of the announced body, then stop.
    const int first = response.chunkSize > 0 ? response.chunkSize : qMax(1, int(response.body.size() / 2));
    WriteBody(pSession, response.body.left(qMin(first, int(response.body.size()))));
    // busy stays set in both modes, so nothing further is answered on this connection.
    if (response.mode == LoopbackResponse::CloseEarly)
        pSession->pSocket->disconnectFromHost(); // may drop the session at once
}

void LoopbackServer::SendNextChunk(Session* pSession)
{
    LoopbackResponse& response = pSession->response;
    if (response.mode == LoopbackResponse::Endless) {
        // Skips this tick while at least kEndlessBacklog bytes are still unsent; the next tick
        // tries again.
        if (pSession->pSocket->bytesToWrite() >= kEndlessBacklog)
            return;
        QByteArray chunk;
        chunk.reserve(response.chunkSize);
        // Example: body "abc" with chunkSize 8 builds "abcabcabc", which is then cut to
        // "abcabcab".
        while (chunk.size() < response.chunkSize)
            chunk += response.body;
        WriteBody(pSession, chunk.left(response.chunkSize));
        return;
    }

    // chunkSize 0 sends everything that is left in one piece.
    const int size = response.chunkSize > 0 ? response.chunkSize : int(pSession->remaining.size());
    const QByteArray piece = pSession->remaining.left(size);
    pSession->remaining.remove(0, piece.size());
    // An empty body writes nothing and finishes straight away below.
    if (!piece.isEmpty())
        WriteBody(pSession, piece);

    if (pSession->remaining.isEmpty()) {
        // Terminating zero-length chunk, written directly because WriteBody skips empty data.
        if (response.chunkedEncoding)
            pSession->pSocket->write("0\r\n\r\n");
        FinishResponse(pSession);
        return;
    }
    pSession->pTimer->setSingleShot(true);
    // Single-shot, so the next piece goes only after this delay; a delay of 0 still returns to the
    // event loop between pieces.
    pSession->pTimer->start(response.chunkDelayMs);
}

void LoopbackServer::WriteBody(Session* pSession, const QByteArray& data)
{
    if (data.isEmpty())
        return;
    // The chunk size is written in hex: for example, 255 bytes go out as "ff\r\n", then the data,
    // then "\r\n".
    if (pSession->response.chunkedEncoding)
        pSession->pSocket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    else
        pSession->pSocket->write(data);
}

void LoopbackServer::FinishResponse(Session* pSession)
{
    pSession->busy = false;
    QTcpSocket* pSocket = pSession->pSocket;
    if (pSession->closeAfter) {
        pSocket->disconnectFromHost(); // may drop the session at once
        return;
    }
    // Requests that arrived while this answer was under way.
    if (!pSession->input.isEmpty()) {
        // Deferring avoids re-entering OnReadable while it may still be on the stack; in that case
        // its own loop goes on parsing, and the deferred pass finds no complete request.
        QTimer::singleShot(0, this, [this, pSocket]() {
            if (Session* pLive = m_sessions.value(pSocket))
                OnReadable(pLive);
        });
    }
}

void LoopbackServer::DropSession(Session* pSession)
{
    QTcpSocket* pSocket = pSession->pSocket;
    m_sessions.remove(pSocket);
    // Disconnecting before the delete keeps later socket and timer signals away from the lambdas;
    // the socket itself is freed later because this may run inside its own disconnected signal.
    pSocket->disconnect(this);
    pSession->pTimer->stop();
    delete pSession;
    pSocket->deleteLater();
    // Emitted after the session is removed, so openConnections already reflects the close.
    emit connectionClosed();
}
