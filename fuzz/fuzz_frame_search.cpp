// libFuzzer target for the MPEG audio frame layer: the frame search with and
// without a reference, the frame callback stepping over the bytes the way the
// engine's frame loop does, and the header-word decoder at every offset.
// Every call gets the input in a heap block of exactly its size, so any read
// past the end is an AddressSanitizer report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mp3/mp3.h"

namespace {

uint32_t word_at(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void check(bool ok) {
    if (!ok) std::abort();
}

void check_search(const Mp3HeaderInfo &r, const uint8_t *data, uint32_t size) {
    check(r.frame_offset <= size);
    if (r.frame_offset == size) {
        check(r.frame_length == 0 && r.need_more_data == 0);
        return;
    }
    check(size - r.frame_offset >= 4);
    uint32_t len = 0, rate = 0, br = 0, spf = 0, ch = 0;
    check(Mp3GetFrameSize(word_at(data + r.frame_offset), &len, &rate, &ch, &br, &spf) == HEADER_VALID);
    check(len == r.frame_length && rate == r.sample_rate && br == r.bit_rate && len >= 24);
}

// The engine's frame loop over one window: call, step past the located frame,
// stop when nothing is found. Each step is at least the frame length (>= 24)
// past the frame's start, so the loop ends.
void walk(const uint8_t *data, uint32_t size) {
    AudioFrameInfo rec{};
    rec.constant_bit_rate = 1;
    uint32_t p = 0;
    uint32_t last_count = 0;
    while (p < size) {
        Mp3ParserFrame(&rec, data + p, size - p);
        if (!rec.found) {
            check(rec.payload_offset == 0 || rec.payload_offset == size - p);
            check(rec.frame_count == last_count);
            break;
        }
        check(rec.frame_count == last_count + 1);
        last_count = rec.frame_count;
        check(rec.payload_offset >= 4 && rec.payload_offset <= size - p);
        const uint64_t step = uint64_t(rec.payload_offset) + rec.payload_length;
        check(step > 4 && rec.sample_rate != 0);
        if (step >= uint64_t(size - p)) break;
        p += uint32_t(step);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    if (n > (1u << 20)) return 0;
    const uint32_t size = uint32_t(n);
    std::vector<uint8_t> block(input, input + n);  // exactly n bytes on the heap
    const uint8_t *data = block.data();

    const Mp3HeaderInfo first = mp3_parser_parse_frame_header(data, size, nullptr);
    check_search(first, data, size);
    if (first.frame_offset < size && !first.need_more_data) {
        const uint32_t after = first.frame_offset + 1;
        check_search(mp3_parser_parse_frame_header(data + after, size - after, &first), data + after, size - after);
    }
    // A reference taken from the input's first bytes, whatever they hold.
    Mp3HeaderInfo ref{};
    if (n >= 3) {
        ref.version = data[0] % 4;
        ref.layer = data[1] % 5;
        ref.sample_rate = data[2] < 128 ? 44100 : 8000;
    }
    check_search(mp3_parser_parse_frame_header(data, size, &ref), data, size);

    walk(data, size);

    for (uint32_t i = 0; i + 4 <= size; ++i) {
        uint32_t len, rate, ch, br, spf;
        const int32_t rc = Mp3GetFrameSize(word_at(data + i), &len, &rate, i % 2 ? &ch : nullptr, &br, &spf);
        check(rc == HEADER_VALID || rc == HEADER_INVALID);
        if (rc == HEADER_VALID) check(len >= 24 && len <= 2881 && rate >= 8000 && rate <= 48000);
        (void)mp3_check_next_frame_header(data + i, 0, 3, 44100);
    }
    if (n >= 10) (void)mp3_parser_get_id3_v2_size(data);
    return 0;
}
