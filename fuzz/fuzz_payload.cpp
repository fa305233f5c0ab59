// File payloads: unpacking hostile bytes with and without a size bound, and packing then
// unpacking any data. Input: one byte for the zlib level, two for the bound, then the bytes.
#include "FuzzCheck.h"
#include "Payload.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int level = int(data[0] % 11) - 1; // -1 (zlib's default) .. 9
    const qint64 bound = 1 + (qint64(data[1]) << 8 | data[2]); // 1 .. 65536
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));

    // The bytes as a payload from the server.
    QByteArray whole;
    const Payload::Result unbounded = Payload::Unpack(bytes, &whole);
    FUZZ_CHECK(unbounded != Payload::Result::TooLarge);
    if (unbounded != Payload::Result::Ok)
        FUZZ_CHECK(whole.isEmpty());

    QByteArray limited;
    const Payload::Result bounded = Payload::Unpack(bytes, &limited, bound);
    if (unbounded == Payload::Result::Ok) {
        // The bound only cuts off what is too large; it never changes what passes.
        if (whole.size() > bound) {
            FUZZ_CHECK(bounded == Payload::Result::TooLarge);
            FUZZ_CHECK(limited.isEmpty());
        } else {
            FUZZ_CHECK(bounded == Payload::Result::Ok);
            FUZZ_CHECK(limited == whole);
        }
    } else {
        FUZZ_CHECK(bounded != Payload::Result::Ok);
        FUZZ_CHECK(limited.isEmpty());
    }

    // The bytes as a file to publish: the payload fits the size the launcher allows for it and
    // unpacks to the same bytes, also under a bound of exactly the file's size.
    const QByteArray packed = Payload::Pack(bytes, level);
    FUZZ_CHECK(packed.size() <= Payload::MaxPayloadSize(bytes.size()));
    QByteArray unpacked;
    FUZZ_CHECK(Payload::Unpack(packed, &unpacked) == Payload::Result::Ok);
    FUZZ_CHECK(unpacked == bytes);
    if (!bytes.isEmpty()) {
        FUZZ_CHECK(Payload::Unpack(packed, &unpacked, bytes.size()) == Payload::Result::Ok);
        FUZZ_CHECK(unpacked == bytes);
        if (bytes.size() > 1)
            FUZZ_CHECK(Payload::Unpack(packed, &unpacked, bytes.size() - 1) == Payload::Result::TooLarge);
    }
    return 0;
}
