#pragma once

#include <QString>
#include <QUrl>

// Addresses of the three kinds of request. Paths are given decoded; QUrl encodes them.
namespace UpdateAddress {

// http://host:8021/poker/pokerclient_4_0_0/liveupdate/updateinformations.xml
QUrl UpdateInformation(const QString& host, int port);
// http://HOSTNAME:HOSTPORT/BRANDPATH/version/fileName ; portText is converted as toInt does
// (0 when it is no number); a port outside 0..65535 leaves the default port.
QUrl InVersionFolder(const QString& host, const QString& portText, const QString& brandPath,
                     const QString& version, const QString& fileName);

} // namespace UpdateAddress
