/*
 * Computes MD5 digests incrementally. Md5Start sets the chaining values and zeroes the byte count.
 * Md5Update stores partial blocks in the context and passes each complete 64-byte block to
 * TransformBlock. Md5Finish appends the padding and bit length through Md5Update, then writes the
 * state out as the digest. All state lives in the context, so the calls go Start, any number of
 * Updates, then one Finish; Finish leaves the context changed, so another digest needs a new
 * Start, while Md5Transform runs one block on the state without touching the count or buffer.
 */
#include "Md5.h"

#include <cstring>

namespace {

// Little-endian loads and stores through memcpy: no alignment demands on the caller's bytes,
// and compilers turn them into single moves on little-endian machines.
inline uint32_t LoadLe32(const unsigned char* p)
{
    // On little-endian hosts the memory copy already yields the right value; elsewhere the bytes
    // are assembled low byte first, so both paths give the same word for the same four bytes.
    uint32_t v;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&v, p, 4);
#else
    v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
#endif
    return v;
}

inline void StoreLe32(unsigned char* p, uint32_t v)
{
    // Each cast keeps only the low eight bits of the shifted value, so the least significant byte
    // is written first.
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint32_t Rotl(uint32_t x, int s)
{
    // Every shift amount used here lies between 4 and 23, so neither shift reaches 32, which would
    // be undefined for a 32-bit value.
    return (x << s) | (x >> (32 - s));
}

// Round functions in equivalent forms that keep the newest value (x, always b) late in each
// expression: a step cannot start before the previous one ends, so that chain sets the speed.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ ((y) ^ (z)))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The message word and constant do not depend on the previous step, so they are added first.
#define MD5_STEP(f, a, b, c, d, xk, s, t) \
    (a) += (xk) + static_cast<uint32_t>(t); \
    (a) += f((b), (c), (d)); \
    (a) = Rotl((a), (s)) + (b)

// G(b, c, d) = (b & d) | (c & ~d); the two halves never share a bit, so they can be added
// separately and only the second one waits for b.
#define MD5_STEP_G(a, b, c, d, xk, s, t) \
    (a) += (xk) + static_cast<uint32_t>(t) + ((c) & ~(d)); \
    (a) += (b) & (d); \
    (a) = Rotl((a), (s)) + (b)

// The 64 steps of one block, unrolled. Whole blocks go through here straight from the input.
inline void TransformBlock(uint32_t state[4], const unsigned char* block)
{
    // All sixteen message words are loaded once up front because each round reads them in a
    // different order.
    const uint32_t x0 = LoadLe32(block + 0),   x1 = LoadLe32(block + 4);
    const uint32_t x2 = LoadLe32(block + 8),   x3 = LoadLe32(block + 12);
    const uint32_t x4 = LoadLe32(block + 16),  x5 = LoadLe32(block + 20);
    const uint32_t x6 = LoadLe32(block + 24),  x7 = LoadLe32(block + 28);
    const uint32_t x8 = LoadLe32(block + 32),  x9 = LoadLe32(block + 36);
    const uint32_t x10 = LoadLe32(block + 40), x11 = LoadLe32(block + 44);
    const uint32_t x12 = LoadLe32(block + 48), x13 = LoadLe32(block + 52);
    const uint32_t x14 = LoadLe32(block + 56), x15 = LoadLe32(block + 60);

    // Work on copies so that the block's result can be added to the incoming state at the end.
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];

    // Each step updates one register and the roles rotate a, d, c, b, so every four steps update
    // each register once.
    MD5_STEP(MD5_F, a, b, c, d, x0, 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, x1, 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, x2, 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, x3, 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, x4, 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, x5, 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, x6, 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, x7, 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, x8, 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, x9, 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, x10, 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, x11, 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, x12, 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, x13, 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, x14, 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, x15, 22, 0x49b40821);

    // Second round: the message words are taken in a different order, through the split form of G.
    MD5_STEP_G(a, b, c, d, x1, 5, 0xf61e2562);
    MD5_STEP_G(d, a, b, c, x6, 9, 0xc040b340);
    MD5_STEP_G(c, d, a, b, x11, 14, 0x265e5a51);
    MD5_STEP_G(b, c, d, a, x0, 20, 0xe9b6c7aa);
    MD5_STEP_G(a, b, c, d, x5, 5, 0xd62f105d);
    MD5_STEP_G(d, a, b, c, x10, 9, 0x02441453);
    MD5_STEP_G(c, d, a, b, x15, 14, 0xd8a1e681);
    MD5_STEP_G(b, c, d, a, x4, 20, 0xe7d3fbc8);
    MD5_STEP_G(a, b, c, d, x9, 5, 0x21e1cde6);
    MD5_STEP_G(d, a, b, c, x14, 9, 0xc33707d6);
    MD5_STEP_G(c, d, a, b, x3, 14, 0xf4d50d87);
    MD5_STEP_G(b, c, d, a, x8, 20, 0x455a14ed);
    MD5_STEP_G(a, b, c, d, x13, 5, 0xa9e3e905);
    MD5_STEP_G(d, a, b, c, x2, 9, 0xfcefa3f8);
    MD5_STEP_G(c, d, a, b, x7, 14, 0x676f02d9);
    MD5_STEP_G(b, c, d, a, x12, 20, 0x8d2a4c8a);

    MD5_STEP(MD5_H, a, b, c, d, x5, 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, x8, 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, x11, 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, x14, 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, x1, 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, x4, 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, x7, 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, x10, 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, x13, 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, x0, 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, x3, 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, x6, 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, x9, 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, x12, 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, x15, 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, x2, 23, 0xc4ac5665);

    MD5_STEP(MD5_I, a, b, c, d, x0, 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, x7, 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, x14, 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, x5, 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, x12, 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, x3, 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, x10, 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, x1, 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, x8, 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, x15, 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, x6, 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, x13, 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, x4, 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, x11, 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, x2, 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, x9, 21, 0xeb86d391);

    // Adding the block's result to the incoming state, rather than replacing it, chains the blocks
    // together; each sum wraps modulo 2^32.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP
#undef MD5_STEP_G
#undef MD5_F
#undef MD5_H
#undef MD5_I

} // namespace

void Md5Start(Md5Context* ctx)
{
    // The byte count starts at zero, which also marks the buffer as empty.
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void Md5Transform(Md5Context* ctx, const unsigned char block[64])
{
    TransformBlock(ctx->state, block);
}

void Md5Update(Md5Context* ctx, const unsigned char* data, size_t length)
{
    // Returning here leaves the count and buffer exactly as they were.
    if (length == 0)
        return;

    // Bytes already waiting in the buffer are the byte count modulo 64; after 70 bytes, 6 are
    // waiting.
    const size_t used = ctx->count[0] & 63;

    // 64-bit byte count kept as two words; size_t may itself exceed 32 bits.
    const uint64_t total = ((uint64_t(ctx->count[1]) << 32) | ctx->count[0]) + uint64_t(length);
    ctx->count[0] = static_cast<uint32_t>(total);
    ctx->count[1] = static_cast<uint32_t>(total >> 32);

    // A partly filled buffer is completed first, and new bytes that do not fill it are only
    // stored. With 6 buffered and 100 new, room is 58: one buffered block is hashed and 42 bytes
    // remain.
    if (used != 0) {
        const size_t room = 64 - used;
        if (length < room) {
            std::memcpy(ctx->buffer + used, data, length);
            return;
        }
        std::memcpy(ctx->buffer + used, data, room);
        TransformBlock(ctx->state, ctx->buffer);
        data += room;
        length -= room;
    }

    uint32_t* state = ctx->state;
    // Whole blocks are hashed straight from the caller's memory without copying; in the example 42
    // is under 64, so none run here.
    while (length >= 64) {
        TransformBlock(state, data);
        data += 64;
        length -= 64;
    }

    // The buffer is empty at this point, so the tail goes to its start; in the example 42 bytes
    // wait for the next call.
    if (length != 0)
        std::memcpy(ctx->buffer, data, length);
}

void Md5Finish(Md5Context* ctx, unsigned char digest[16])
{
    // A single 1 bit followed by zeros; the remaining entries are zero-initialised.
    static const unsigned char padding[64] = { 0x80 };

    unsigned char lengthBytes[8];
    // The message length in bits, low word first, is taken before the padding changes the count.
    // Shifting the low word left by 3 drops its top three bits, which become the low bits of the
    // high word.
    StoreLe32(lengthBytes, ctx->count[0] << 3);
    StoreLe32(lengthBytes + 4, (ctx->count[1] << 3) | (ctx->count[0] >> 29));

    const size_t used = ctx->count[0] & 63;
    // Padding brings the buffered length to 56 modulo 64, which leaves room for the 8 length
    // bytes. With 55 buffered it adds 1; with 56 it adds 64, because the length would not fit in
    // the current block.
    const size_t padLength = (used < 56) ? (56 - used) : (120 - used);
    Md5Update(ctx, padding, padLength);
    // This completes the final block exactly, so that block is transformed and the buffer ends
    // empty.
    Md5Update(ctx, lengthBytes, 8);

    // The digest is the four state words, each stored low byte first.
    for (int i = 0; i < 4; ++i)
        StoreLe32(digest + 4 * i, ctx->state[i]);
}
