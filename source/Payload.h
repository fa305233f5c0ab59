#pragma once

#include <QByteArray>

// The ".gzi" payload: a 4-byte big-endian length, then one zlib stream.
namespace Payload {

enum class Result { Ok, Corrupt, TooLarge };

// Unpacks a payload. maxOutput > 0 stops as soon as the output would pass that many bytes.
// Four zero bytes stand for an empty file; anything else must be one complete zlib stream.
Result Unpack(const QByteArray& payload, QByteArray* output, qint64 maxOutput = 0);

// Packs bytes into the payload format (zlib at the given level, -1 for the default).
QByteArray Pack(const QByteArray& data, int level = -1);

// The largest payload that an honest server can send for a file of the given size.
qint64 MaxPayloadSize(qint64 fileSize);

} // namespace Payload
