#include "UpdateAddress.h"

namespace UpdateAddress {

namespace {
QUrl Make(const QString& host, int port, const QString& path)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    // QUrl refuses ports outside 0..65535 and leaves the port unset: the default port 80.
    if (port >= 0 && port <= 65535)
        url.setPort(port);
    // With an authority the path must be absolute.
    url.setPath(QLatin1Char('/') + path);
    return url;
}
} // namespace

QUrl UpdateInformation(const QString& host, int port)
{
    return Make(host, port, QStringLiteral("poker/pokerclient_4_0_0/liveupdate/%1").arg(QStringLiteral("updateinformations.xml")));
}

QUrl InVersionFolder(const QString& host, const QString& portText, const QString& brandPath,
                     const QString& version, const QString& fileName)
{
    const int port = portText.toInt(nullptr, 10);
    return Make(host, port, QStringLiteral("%1/%2/%3").arg(brandPath, version, fileName));
}

} // namespace UpdateAddress
