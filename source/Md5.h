#pragma once

#include <cstddef>
#include <cstdint>

// Streaming MD5 (RFC 1321). The context is a plain value owned by the caller.
struct Md5Context
{
    uint32_t count[2];    // bytes fed so far, low word first
    uint32_t state[4];    // chaining values A, B, C, D
    unsigned char buffer[64];
};

void Md5Start(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const unsigned char* data, size_t length);
void Md5Finish(Md5Context* ctx, unsigned char digest[16]);
void Md5Transform(Md5Context* ctx, const unsigned char block[64]);
