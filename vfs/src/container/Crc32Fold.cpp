// The reflected CRC-32 (polynomial 0xEDB88320) folded 64 bytes at a time with PCLMULQDQ: four
// 128-bit lanes are each multiplied by x^(512+64) and x^512 mod P and added to the next 64 bytes,
// then folded into one lane (x^(128+64), x^128), then reduced to 64 and 32 bits and by a Barrett
// step to the CRC. The constants are those powers of x mod P, bit-reflected as the CRC is.
#include "Crc32Fold.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define JX_FOLD_AVAILABLE 1
#endif

namespace jxpkg {
namespace {

#ifdef JX_FOLD_AVAILABLE

#define JX_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

JX_FOLD_TARGET inline __m128i Fold(__m128i lane, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                         _mm_clmulepi64_si128(lane, constants, 0x11));
}

// The raw CRC (no complement before or after) over `length` bytes, a multiple of 16, at least 64.
JX_FOLD_TARGET uint32_t FoldRaw(uint32_t crc, const uint8_t* p, size_t length) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641); // P' low, mu' high
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x1 = _mm_xor_si128(Fold(x1, k1k2), load(p));
        x2 = _mm_xor_si128(Fold(x2, k1k2), load(p + 16));
        x3 = _mm_xor_si128(Fold(x3, k1k2), load(p + 32));
        x4 = _mm_xor_si128(Fold(x4, k1k2), load(p + 48));
    }
    x1 = _mm_xor_si128(Fold(x1, k3k4), x2);
    x1 = _mm_xor_si128(Fold(x1, k3k4), x3);
    x1 = _mm_xor_si128(Fold(x1, k3k4), x4);
    for (; length >= 16; p += 16, length -= 16)
        x1 = _mm_xor_si128(Fold(x1, k3k4), load(p));

    // 128 to 64 bits (the low half times x^64 mod P, added to the high half), then 64 to 32.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
    // Barrett reduction of the bit-reflected 64-bit value to the 32-bit remainder.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

#undef JX_FOLD_TARGET

bool HasFolding() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#else
// Other processors: zlib takes every byte.
bool HasFolding() {
    return false;
}
uint32_t FoldRaw(uint32_t crc, const uint8_t*, size_t) {
    return crc;
}
#endif

} // namespace

uint32_t Crc32Fold(uint32_t crc, const uint8_t* data, size_t length, size_t& taken) {
    taken = 0;
    if (length < 64 || !HasFolding())
        return crc;
    taken = length & ~static_cast<size_t>(15);
    return ~FoldRaw(~crc, data, taken);
}

} // namespace jxpkg
