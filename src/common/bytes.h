// Bounds-checked access to input bytes and overflow-safe arithmetic.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace mp3p {

// A read-only view of bytes; every access is checked against size first.
struct ByteView {
    const uint8_t *data = nullptr;
    size_t size = 0;

    // Subtraction form: never overflows, whatever off and n are.
    [[nodiscard]] constexpr bool has(size_t off, size_t n) const { return off <= size && n <= size - off; }
};

// One load and, on a little-endian machine, one byte swap: this runs for
// every frame header of every scan and delivery.
[[nodiscard]] constexpr uint32_t be32(const uint8_t *p) {
    if (std::is_constant_evaluated())
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

[[nodiscard]] constexpr uint32_t be24(const uint8_t *p) {
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}

// false instead of reading past the end.
[[nodiscard]] constexpr bool read_be32(ByteView v, size_t off, uint32_t &out) {
    if (!v.has(off, 4)) return false;
    out = be32(v.data + off);
    return true;
}

// floor(a * b / c) without overflow in the intermediate product:
// a = q*c + r, so a*b/c = q*b + r*b/c. false when c is 0 or the result overflows.
[[nodiscard]] constexpr bool mul_div_u64(uint64_t a, uint64_t b, uint64_t c, uint64_t &out) {
    if (c == 0) return false;
    const uint64_t q = a / c, r = a % c;
    if (b != 0 && q > UINT64_MAX / b) return false;
    const uint64_t whole = q * b;
    // r < c, so r*b/c < b; compute it by splitting b the same way when r*b overflows.
    uint64_t part = 0;
    if (b == 0 || r <= UINT64_MAX / b) {
        part = r * b / c;
    } else {
        const uint64_t bq = b / c, br = b % c;
        part = r * bq;
        if (br != 0 && r > UINT64_MAX / br) return false;  // only when c itself is huge
        part += r * br / c;
    }
    if (whole > UINT64_MAX - part) return false;
    out = whole + part;
    return true;
}

static_assert([] { uint64_t r = 0; return mul_div_u64(1152, 1000000, 44100, r) && r == 26122; }());
static_assert([] { uint64_t r = 0; return !mul_div_u64(1, 1, 0, r); }());
static_assert([] { uint64_t r = 0; return mul_div_u64(UINT64_MAX, 1, 1, r) && r == UINT64_MAX; }());
static_assert(!ByteView{nullptr, 8}.has(SIZE_MAX, 2) && !ByteView{nullptr, 8}.has(5, 4));

}  // namespace mp3p
