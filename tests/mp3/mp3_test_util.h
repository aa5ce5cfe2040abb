// Helpers shared by the frame-layer tests: header words, exact-size heap
// copies for the sanitizer, and a frame-by-frame walk the way the engine's
// frame loop drives the frame callback.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "build/builder.h"
#include "mp3/mp3.h"

namespace mp3test {

using build::Bytes;

// Bytes in a heap block of exactly their size, so that AddressSanitizer
// reports any read past the end.
struct ExactBlock {
    explicit ExactBlock(const uint8_t *src, size_t n) : size(n), data(new uint8_t[n]) {
        if (n) std::memcpy(data.get(), src, n);
    }
    explicit ExactBlock(const Bytes &b) : ExactBlock(b.data(), b.size()) {}
    uint32_t length() const { return uint32_t(size); }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

inline Mp3HeaderInfo search(const Bytes &b, const Mp3HeaderInfo *ref = nullptr) {
    const ExactBlock blk(b);
    return mp3_parser_parse_frame_header(blk.data.get(), blk.length(), ref);
}

// A reference record as the frame callback keeps it after the first frame.
inline Mp3HeaderInfo reference_for(const build::Header &h) {
    Mp3HeaderInfo r{};
    r.version = h.version == build::Version::Mpeg1 ? 0 : h.version == build::Version::Mpeg2 ? 1 : 2;
    r.layer = uint32_t(h.layer);
    r.sample_rate = uint32_t(h.sample_rate);
    r.bit_rate = uint32_t(h.bit_rate);
    return r;
}

inline void put(Bytes &b, size_t at, const Bytes &what) {
    if (b.size() < at + what.size()) b.resize(at + what.size(), 0);
    std::memcpy(&b[at], what.data(), what.size());
}

inline Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct WalkedFrame {
    uint64_t offset;  // of the header, in the walked bytes
    uint32_t length;  // header included
    uint32_t bit_rate;
    bool info_tag;    // the scan's first frame, carrying Xing/Info or VBRI
};

struct Walk {
    std::vector<WalkedFrame> frames;
    AudioFrameInfo rec{};
};

// Drives Mp3ParserFrame over bytes[begin, end) as one window: the first call
// takes the first-frame path, every later call the later-frame path, each
// starting where the previous frame ended.
inline Walk walk_frames(const Bytes &bytes, size_t begin = 0) {
    Walk w;
    w.rec.constant_bit_rate = 1;
    size_t p = begin;
    while (p < bytes.size()) {
        const ExactBlock window(bytes.data() + p, bytes.size() - p);
        Mp3ParserFrame(&w.rec, window.data.get(), window.length());
        if (!w.rec.found) break;
        const size_t start = p + w.rec.payload_offset - 4;
        const bool info = w.rec.frame_count == 1 && (w.rec.first_frame.has_xing || w.rec.first_frame.has_vbri);
        w.frames.push_back({start, w.rec.payload_length + 4, w.rec.bit_rate, info});
        p = start + w.rec.payload_length + 4;
    }
    return w;
}

// Where the audio starts: after a leading ID3v2 tag, if any.
inline size_t after_id3v2(const Bytes &file) {
    if (file.size() < 10) return 0;
    const size_t n = mp3_parser_get_id3_v2_size(file.data());
    return n <= file.size() ? n : 0;
}

}  // namespace mp3test
