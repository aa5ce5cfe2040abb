// Frame values: the data of the iterator's current frame as one new
// NUL-terminated string, and the ISO-8859-1 and UTF-16 converters.
#include <cstring>

#include "id3/id3_core.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

// Text encoding byte of an ID3v2 text frame.
constexpr uint8_t ENCODING_LATIN1 = 0;
constexpr uint8_t ENCODING_UTF16_BOM = 1;  // and every byte above 3
constexpr uint8_t ENCODING_UTF16_BE = 2;
constexpr uint8_t ENCODING_UTF8 = 3;

constexpr uint16_t BYTE_ORDER_MARK = 0xFEFF;

// Whether no byte has its top bit set, eight bytes at a time.
bool is_ascii(const uint8_t *p, uint32_t n) {
    constexpr uint64_t TOP_BITS = 0x8080808080808080u;
    uint32_t i = 0;
    for (; n - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if (w & TOP_BITS) return false;
    }
    for (; i < n; ++i)
        if (p[i] & 0x80) return false;
    return true;
}

// ISO-8859-1 to UTF-8 over any byte source, up to the first NUL or length
// bytes. 0x80..0xBF become C2 xx, 0xC0..0xFF become C3 (xx - 0x40).
template <typename ByteAt>
char *latin1_to_utf8(const MemOps &mem, uint32_t length, ByteAt byte_at) {
    uint32_t n = 0, high = 0;
    for (; n < length; ++n) {
        const uint8_t c = byte_at(n);
        if (c == 0) break;
        if (c >= 0x80) ++high;
    }
    if (n == 0) return nullptr;
    auto *out = static_cast<char *>(alloc(mem, n + high + 1));  // n + high <= 2 * 3 MiB
    if (!out) return nullptr;
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = byte_at(i);
        if (c < 0x80) {
            out[w++] = char(c);
        } else {
            out[w++] = char(c < 0xC0 ? 0xC2 : 0xC3);
            out[w++] = char(c < 0xC0 ? c : uint8_t(c - 0x40));
        }
    }
    out[w] = '\0';
    return out;
}

constexpr bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Walks code units and hands every code point to emit. Pairs are joined;
// a lone surrogate is dropped, consuming only itself.
template <typename Emit>
constexpr void for_each_code_point(const uint16_t *units, uint32_t count, Emit emit) {
    uint32_t i = 0;
    while (i < count) {
        const uint32_t u = units[i];
        if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(units[i + 1])) {
            emit(0x10000u + (((u - 0xD800u) << 10) | (units[i + 1] - 0xDC00u)));
            i += 2;
            continue;
        }
        ++i;
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        emit(u);
    }
}

constexpr uint32_t utf8_length(uint32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    if (cp < 0x110000) return 4;
    return 0;  // cannot come from a pair; dropped
}

// RFC 3629 byte forms; returns the bytes written.
constexpr uint32_t put_utf8(uint32_t cp, char *out) {
    switch (utf8_length(cp)) {
    case 1: out[0] = char(cp); return 1;
    case 2:
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    case 3:
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    case 4:
        out[0] = char(0xF0 | (cp >> 18));
        out[1] = char(0x80 | ((cp >> 12) & 0x3F));
        out[2] = char(0x80 | ((cp >> 6) & 0x3F));
        out[3] = char(0x80 | (cp & 0x3F));
        return 4;
    default: return 0;
    }
}

constexpr uint64_t utf8_size(const uint16_t *units, uint32_t count) {
    uint64_t n = 0;
    for_each_code_point(units, count, [&](uint32_t cp) { n += utf8_length(cp); });
    return n;
}

// Pair, lone high, lone low, BMP, ASCII.
constexpr uint16_t SAMPLE_UNITS[] = {0xD83D, 0xDE00, 0xD83D, 0x0041, 0xDE00, 0x20AC, 0x00E9};
static_assert(utf8_size(SAMPLE_UNITS, 7) == 4 + 1 + 3 + 2);
static_assert(utf8_size(SAMPLE_UNITS + 4, 1) == 0);

// UTF-16 code units straight from the frame bytes.
struct Utf16Bytes {
    const uint8_t *p;
    bool big_endian;
    uint16_t operator[](uint32_t i) const {
        const uint8_t a = p[2 * i], b = p[2 * i + 1];
        return big_endian ? uint16_t((a << 8) | b) : uint16_t((b << 8) | a);
    }
};

// The units into a temporary array, converted to UTF-8.
void utf16_to_value(FrameIterator *it, Utf16Bytes units, uint32_t count, char **slot) {
    if (count > UINT32_MAX / 2) return;
    HostBlock temp(it->mem_ops, count * 2);
    if (!temp) return;
    uint16_t *u = temp.as<uint16_t>();
    for (uint32_t i = 0; i < count; ++i) u[i] = units[i];
    UTF16ToUTF8Dup(it->core, slot, u, count);
}

using Decoder = void (*)(FrameIterator *it, const uint8_t *text, uint32_t length, char **slot);

void decode_utf8(FrameIterator *it, const uint8_t *text, uint32_t length, char **slot) {
    *slot = dup_bytes(it->core->mem_ops, text, length);
}

void decode_latin1(FrameIterator *it, const uint8_t *text, uint32_t length, char **slot) {
    if (it->core->convert) {
        Latin1ToUTF8(it, text, length, slot);
    } else {
        *slot = dup_bytes(it->core->mem_ops, text, length);
    }
}

void decode_utf16_be(FrameIterator *it, const uint8_t *text, uint32_t length, char **slot) {
    // No mark is expected here; a leading FE FF stays as U+FEFF.
    const uint32_t count = length / 2;  // an odd last byte is not a unit
    if (count == 0) return;
    utf16_to_value(it, Utf16Bytes{text, true}, count, slot);
}

void decode_utf16_bom(FrameIterator *it, const uint8_t *text, uint32_t length, char **slot) {
    const uint32_t count = length / 2;
    if (count == 0) return;
    // FE FF announces big-endian; anything else, a mark FF FE or no mark at
    // all, is read little-endian.
    const bool big_endian = text[0] == 0xFE && text[1] == 0xFF;
    const Utf16Bytes all{text, big_endian};
    const uint32_t skip = all[0] == BYTE_ORDER_MARK ? 1 : 0;
    const Utf16Bytes units{text + 2 * skip, big_endian};
    const uint32_t remaining = count - skip;
    const MemOps &mem = it->core->mem_ops;
    if (remaining == 0) {
        *slot = dup_bytes(mem, nullptr, 0);
        return;
    }
    bool wide = false;
    for (uint32_t i = 0; i < remaining && !wide; ++i) wide = units[i] > 0xFF;
    if (wide) {
        utf16_to_value(it, units, remaining, slot);
        return;
    }
    // Every unit fits one byte: the text is ISO-8859-1 in disguise (0xFF, not
    // 0x7F, is the limit), and gets the same treatment as encoding 0.
    const auto low_byte = [&](uint32_t i) { return uint8_t(units[i]); };
    if (it->core->convert) {
        *slot = latin1_to_utf8(mem, remaining, low_byte);
        return;
    }
    auto *out = static_cast<char *>(alloc(mem, remaining + 1));
    if (!out) return;
    for (uint32_t i = 0; i < remaining; ++i) out[i] = char(low_byte(i));
    out[remaining] = '\0';
    *slot = out;
}

constexpr Decoder DECODERS[4] = {decode_latin1, decode_utf16_bom, decode_utf16_be, decode_utf8};
static_assert(ENCODING_LATIN1 == 0 && ENCODING_UTF16_BOM == 1 && ENCODING_UTF16_BE == 2 && ENCODING_UTF8 == 3);

}  // namespace

namespace mp3p::id3 {

void decode_text(FrameIterator *it, uint8_t encoding, const uint8_t *text, uint32_t length, char **slot) {
    DECODERS[encoding <= ENCODING_UTF8 ? encoding : ENCODING_UTF16_BOM](it, text, length, slot);
}

}  // namespace mp3p::id3

// Frame data:  encoding(1) text(n - 1)
// Comment:     encoding(1) language(3) description, terminator, text
MP3_EXPORT void FetchFrameVal(FrameIterator *it, char **slot, uint32_t mode) {
    if (!slot) return;
    *slot = nullptr;
    if (!it || !it->frame_data || !it->core) return;
    const uint32_t version = it->core->version;
    if (version == ID3_V1 || version == ID3_V1_1) {
        v1_value(it, slot);
        return;
    }
    const uint32_t head = GetHeadSize(it);
    if (head == 0 || it->frame_size < head) return;
    const uint32_t n = it->frame_size - head;
    if (n == 0) return;
    const uint8_t *data = it->frame_data;
    uint8_t encoding = data[0];
    const uint8_t *text = data + 1;
    uint32_t length = n - 1;
    if (mode != FETCH_WHOLE_VALUE) {
        // The text after a comment's description: the first zero among bytes
        // 5 .. n-2. Byte 5 is the description's second byte, so an empty
        // description is not seen as ended there; the rest is taken as
        // ISO-8859-1 whatever the frame declares.
        if (n < 7) return;
        const auto *zero = static_cast<const uint8_t *>(std::memchr(data + 5, 0, n - 6));
        if (!zero) return;
        const uint32_t k = uint32_t(zero - data);
        text = data + k + 1;
        length = n - 1 - k;
        encoding = ENCODING_LATIN1;
    }
    decode_text(it, encoding, text, length, slot);
}

MP3_INTERNAL void Latin1ToUTF8(FrameIterator *it, const uint8_t *bytes, uint32_t length, char **slot) {
    if (!slot) return;
    *slot = nullptr;
    if (!it || !bytes || length == 0) return;
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(bytes, 0, length));
    const uint32_t n = end ? uint32_t(end - bytes) : length;
    if (n == 0) return;
    if (is_ascii(bytes, n)) {
        *slot = dup_bytes(it->mem_ops, bytes, n);  // nothing to change: one copy
        return;
    }
    *slot = latin1_to_utf8(it->mem_ops, n, [bytes](uint32_t i) { return bytes[i]; });
}

MP3_EXPORT int32_t UTF16ToUTF8Len(const uint16_t *units, uint32_t count) {
    if (!units || count == 0) return -1;
    const uint64_t n = utf8_size(units, count);
    return n < uint64_t(INT32_MAX) ? int32_t(n) : -1;
}

MP3_EXPORT void UTF16ToUTF8(const uint16_t *units, uint32_t count, char *output) {
    if (!units || !output || count == 0) return;
    uint32_t w = 0;
    for_each_code_point(units, count, [&](uint32_t cp) { w += put_utf8(cp, output + w); });
    output[w] = '\0';
}

MP3_INTERNAL void UTF16ToUTF8Dup(ID3Core *core, char **slot, const uint16_t *units, uint32_t count) {
    if (!slot) return;
    if (core) release(core->mem_ops, *slot);
    *slot = nullptr;
    if (!core) return;
    const int32_t length = UTF16ToUTF8Len(units, count);
    if (length < 0) return;
    auto *out = static_cast<char *>(alloc(core->mem_ops, uint32_t(length) + 1));
    if (!out) return;
    UTF16ToUTF8(units, count, out);
    *slot = out;
}
