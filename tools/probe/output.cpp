/*
 * Turns result codes, metadata kinds, sample flags, times and raw bytes into the names, messages,
 * exit codes and text that the probe prints. The functions keep no state between calls. Text can
 * hold arbitrary bytes, so is_utf8, printable and utf8_text walk it with the same sequence check
 * and differ only in what they do with a byte that fails it.
 */
#include "output.h"

#include <cstdio>
#include <cstring>

#include "mp3parser.h"

namespace probe {

const char *result_name(int32_t result) {
    switch (result) {
    case RESULT_OK: return "RESULT_OK";
    case RESULT_END_OF_STREAM: return "RESULT_END_OF_STREAM";
    case RESULT_ERROR: return "RESULT_ERROR";
    case RESULT_NOT_SUPPORTED: return "RESULT_NOT_SUPPORTED";
    case RESULT_INVALID_PARAM: return "RESULT_INVALID_PARAM";
    case RESULT_NO_MEMORY: return "RESULT_NO_MEMORY";
    case RESULT_OPEN_FAILED: return "RESULT_OPEN_FAILED";
    case RESULT_NOT_RECOGNISED: return "RESULT_NOT_RECOGNISED";
    default: return "unknown result";
    }
}

std::string creation_error(int32_t result, int host_errno) {
    switch (result) {
    case RESULT_NOT_RECOGNISED: return "not recognised as MPEG audio (RESULT_NOT_RECOGNISED)";
    case RESULT_ERROR: return "no MPEG audio frame found (RESULT_ERROR)";
    case RESULT_OPEN_FAILED:
        // With a host_errno of 0 there is no system reason to add, and the text is just "cannot
        // open (RESULT_OPEN_FAILED)".
        return std::string("cannot open") + (host_errno ? std::string(": ") + std::strerror(host_errno) : "") +
               " (RESULT_OPEN_FAILED)";
    case RESULT_NO_MEMORY: return "out of memory (RESULT_NO_MEMORY)";
    case RESULT_INVALID_PARAM: return "the library refused the creation arguments (RESULT_INVALID_PARAM)";
    default:
        return "creation failed with result " + std::to_string(result) + " (" + result_name(result) + ")";
    }
}

int worst_exit_code(int a, int b) {
    // The codes are not in order of severity as numbers, so each gets a weight: 4 and 3 weigh 2
    // and 3, and 3 is returned. On a tie, such as 1 and 2, a is kept.
    auto weight = [](int code) {
        switch (code) {
        case EXIT_OK: return 0;
        case EXIT_UNREADABLE: return 3;
        case EXIT_REJECTED: return 2;
        default: return 1;
        }
    };
    return weight(b) > weight(a) ? b : a;
}

int creation_exit_code(int32_t result) {
    switch (result) {
    case RESULT_OK: return EXIT_OK;
    case RESULT_OPEN_FAILED: return EXIT_UNREADABLE;
    // Neither code is a verdict on the file, so they give the general failure and not a rejection.
    case RESULT_NO_MEMORY:
    case RESULT_INVALID_PARAM: return EXIT_FAIL;
    default: return EXIT_REJECTED;  // RESULT_NOT_RECOGNISED, RESULT_ERROR, a failing seek's code
    }
}

const MetaField *meta_fields(size_t &count) {
    static const MetaField fields[] = {
        {META_TITLE, "title", "title"},
        {META_ARTIST, "artist", "artist"},
        {META_ALBUM, "album", "album"},
        {META_ALBUM_ARTIST, "album_artist", "album artist"},
        {META_COMPOSER, "composer", "composer"},
        {META_YEAR, "year", "year"},
        {META_GENRE, "genre", "genre"},
        {META_TRACK_NUMBER, "track", "track"},
        {META_DISC_NUMBER, "disc", "disc"},
        {META_COPYRIGHT, "copyright", "copyright"},
        {META_ARTWORK, "artwork", "artwork"},
        {META_ENCODER_DELAY, "encoder_delay", "encoder delay"},
        {META_ENCODER_PADDING, "encoder_padding", "encoder padding"},
    };
    // The count comes from the array itself, so an added row is counted at once. The table is
    // static, which keeps the returned pointer valid after the call.
    count = sizeof fields / sizeof fields[0];
    return fields;
}

const char *kind_name(uint32_t kind) {
    switch (kind) {
    case META_KIND_TEXT: return "text";
    case META_KIND_JPEG: return "jpeg";
    case META_KIND_PNG: return "png";
    case META_KIND_BMP: return "bmp";
    case META_KIND_GIF: return "gif";
    case META_KIND_UINT32: return "uint32";
    default: return "unknown";
    }
}

const char *kind_extension(uint32_t kind) {
    switch (kind) {
    // The extension is "jpg" where kind_name gives "jpeg", so one function can't stand in for the
    // other.
    case META_KIND_JPEG: return "jpg";
    case META_KIND_PNG: return "png";
    case META_KIND_BMP: return "bmp";
    case META_KIND_GIF: return "gif";
    default: return "";
    }
}

std::string flags_text(uint32_t flags) {
    std::string out;
    auto add = [&](const char *name) { out += out.empty() ? name : std::string("+") + name; };
    if (flags & SAMPLE_FLAG_WHOLE) add("whole");
    if (flags & SAMPLE_FLAG_DISCONTINUITY) add("discontinuity");
    if (flags & SAMPLE_FLAG_AFTER_SKIP) add("after-skip");
    // Bits without a name are kept together as one hex number instead of being dropped, as in
    // "whole+0x100".
    const uint32_t other = flags & ~(SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY | SAMPLE_FLAG_AFTER_SKIP);
    if (other) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", other);
        add(buf);
    }
    return out.empty() ? "none" : out;
}

std::string seconds_text(uint64_t us) {
    char buf[32];
    // Integer division keeps every microsecond, and the zero padding matters: 1000005 must give
    // "1.000005".
    std::snprintf(buf, sizeof buf, "%llu.%06llu", (unsigned long long)(us / 1000000),
                  (unsigned long long)(us % 1000000));
    return buf;
}

std::string clock_text(uint64_t us) {
    // What is left below a full millisecond is cut off, not rounded. For 3723004000 us, ms is
    // 3723004, which splits into h 1, m 62 % 60 = 2, s 3723 % 60 = 3 and f 4.
    const uint64_t ms = us / 1000;
    const uint64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    char buf[48];
    if (h) std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu.%03llu", (unsigned long long)h,
                         (unsigned long long)m, (unsigned long long)s, (unsigned long long)f);
    else std::snprintf(buf, sizeof buf, "%llu:%02llu.%03llu", (unsigned long long)m, (unsigned long long)s,
                       (unsigned long long)f);
    return buf;
}

namespace {

// Length of the UTF-8 sequence at p (1 to 4), or 0 when it is not one.
size_t utf8_length(const unsigned char *p, size_t left) {
    const unsigned char c = p[0];
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    // C0 and C1 could only start overlong two-byte forms; leaving them out here is why the later
    // check need not cover n == 2.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // This must come before the loop, which reads up to p[n - 1]. A sequence cut off by the end of
    // the text counts as invalid.
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: for E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8_length(p + i, bytes.size() - i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string printable(std::string_view bytes) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8_length(p + i, bytes.size() - i);
        // Tab and line feed are escaped too. A bad sequence uses up one byte only, so valid text
        // right after it is still recognised.
        if (n == 0 || (n == 1 && (p[i] < 0x20 || p[i] == 0x7F))) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", p[i]);
            out += buf;
            ++i;
            continue;
        }
        out.append(bytes.data() + i, n);
        i += n;
    }
    return out;
}

std::string utf8_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8_length(p + i, bytes.size() - i);
        if (n > 0) {
            out.append(bytes.data() + i, n);
            i += n;
            continue;
        }
        // ISO-8859-1 byte c is U+00cc, two bytes in UTF-8.
        out += char(0xC0 | p[i] >> 6);
        // Only bytes from 0x80 up get here, as ASCII has length 1, so the first byte is C2 or C3:
        // E9 becomes C3 A9.
        out += char(0x80 | (p[i] & 0x3F));
        ++i;
    }
    return out;
}

std::string csv_field(std::string_view bytes) {
    // A field without a comma, quote or line break goes out unchanged. Otherwise it is wrapped in
    // quotes and inner quotes are doubled: a"b becomes "a""b".
    if (bytes.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(bytes);
    std::string out = "\"";
    for (char c : bytes) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string hex(const uint8_t *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The -1 keeps everything on one line, with no newline added at the end, and false leaves
// non-ASCII characters unescaped. Without the replace handler, dump would throw on invalid UTF-8.
std::string json_line(const Json &value) {
    // Strings are made valid UTF-8 on the way in; replace anything that slipped through.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace probe
