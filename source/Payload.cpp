#include "Payload.h"

#include <zlib.h>

#include <QtEndian>

namespace Payload {

namespace {
const qint64 kMaxInitialReserve = qint64(64) << 20;
const int kOutputStep = 256 * 1024;
// Deflate expands at most 1032 times: n input bytes never yield more output than that.
const qint64 kMaxInflateRatio = 1032;
} // namespace

Result Unpack(const QByteArray& payload, QByteArray* output, qint64 maxOutput)
{
    output->clear();
    if (payload.size() < 4)
        return Result::Corrupt;
    const quint32 announced = qFromBigEndian<quint32>(payload.constData());
    if (payload.size() == 4)
        return announced == 0 ? Result::Ok : Result::Corrupt;

    // The length field is only a hint for the first buffer; a lying one must not make us
    // allocate gigabytes up front, nor a few bytes claiming a large file 64 MiB.
    qint64 reserve = qMin<qint64>(announced, kMaxInitialReserve);
    reserve = qMin(reserve, qint64(payload.size() - 4) * kMaxInflateRatio);
    if (maxOutput > 0)
        reserve = qMin(reserve, maxOutput);
    output->reserve(qsizetype(reserve));

    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK)
        return Result::Corrupt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.constData() + 4));
    stream.avail_in = uInt(payload.size() - 4);

    Result result = Result::Corrupt;
    for (;;) {
        const qsizetype used = output->size();
        output->resize(used + kOutputStep);
        stream.next_out = reinterpret_cast<Bytef*>(output->data() + used);
        stream.avail_out = kOutputStep;
        const int status = inflate(&stream, Z_NO_FLUSH);
        output->resize(used + (kOutputStep - qsizetype(stream.avail_out)));

        if (maxOutput > 0 && output->size() > maxOutput) {
            result = Result::TooLarge;
            break;
        }
        if (status == Z_STREAM_END) {
            result = Result::Ok;
            break;
        }
        if (status != Z_OK) // data error, memory error, or the input ended before the stream did
            break;
        if (stream.avail_in == 0 && stream.avail_out != 0)
            break; // truncated stream
    }
    inflateEnd(&stream);
    if (result != Result::Ok)
        output->clear();
    return result;
}

QByteArray Pack(const QByteArray& data, int level)
{
    return qCompress(data, level);
}

qint64 MaxPayloadSize(qint64 fileSize)
{
    // zlib's worst-case expansion for one stream (compressBound), plus the length field.
    return 4 + fileSize + (fileSize >> 12) + (fileSize >> 14) + (fileSize >> 25) + 13;
}

} // namespace Payload
