// Every form of the MPEG audio header decode held to the exported decoder,
// Mp3GetFrameSize, over every header word that matters. The library decodes
// a header word in several forms, each shaped for its caller: sample
// delivery's per-frame decode, the scans' full decode, the frame walk's
// length table and the byte-level next-header test. They must agree with
// the exported decoder wherever their domains overlap: on whether the word
// is a header, and on the length, sample rate, samples per frame, bit rate
// and channels that each of them reports.
//
// Which words: a header is valid only with its 11 sync bits all set, so the
// words that can be headers are the 2^21 with the sync set, and every one of
// them is decoded by every form. With the sync broken every form that looks
// at the sync must reject the word, whatever the rest says; that is held
// over each of the 2047 broken sync patterns with every stream kind and
// bit-rate index behind it (the main loop shows that, with the sync set, the
// remaining 11 bits, protection, padding, private, channel mode, mode
// extension, copyright, original and emphasis, change no form's verdict).
//
// The exported decoder is held to the standard's own numbers elsewhere
// (header_test.cpp); this file holds the other forms to it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "mp3/frame_search.h"
#include "mp3/header_fields.h"
#include "mp3/mp3.h"
#include "mp3parser_frame.h"

namespace {

constexpr uint32_t SYNC = 0xFFE00000u;
constexpr uint32_t TAILS = 1u << 21;

// What a form says of one header word. A value the form does not report
// stays unset and is not compared.
struct Verdict {
    bool valid = false;
    std::optional<uint32_t> length, sample_rate, samples, bit_rate, channels;
};

// The oracle: the exported decoder.
Verdict exported(uint32_t word) {
    uint32_t length = 0, rate = 0, channels = 0, bit_rate = 0, samples = 0;
    Verdict v;
    v.valid = Mp3GetFrameSize(word, &length, &rate, &channels, &bit_rate, &samples) == HEADER_VALID;
    if (v.valid) {
        v.length = length;
        v.sample_rate = rate;
        v.samples = samples;
        v.bit_rate = bit_rate;
        v.channels = channels;
    }
    return v;
}

// ------------------------------------------------------------------ forms
// The forms under test, one adapter each, all in this block: when a form
// moves (delivery's decode in particular), repoint its adapter here and
// nothing else in the file changes.

// Sample delivery's per-frame decode: one read of the table keyed by the
// header's deciding bits, which engine/delivery.h's frame_size runs in place
// of calling the MP3 frame-size callback.
Verdict delivery(uint32_t word) {
    Verdict v;
    const uint32_t entry = mp3p::delivery_entry(word);
    v.valid = entry != 0;
    if (v.valid) {
        const uint32_t kind = entry >> mp3p::DELIVERY_KIND_SHIFT;
        v.length = entry & mp3p::DELIVERY_LENGTH_MASK;
        v.samples = kind & mp3p::DELIVERY_SAMPLES_MASK;
        v.sample_rate = mp3p::delivery_rates[kind >> mp3p::DELIVERY_RATE_SHIFT & 0xF];
    }
    return v;
}

void report_header(Verdict &v, const mp3p::FrameHeader &h) {
    v.length = h.frame_length;
    v.sample_rate = h.sample_rate;
    v.samples = h.samples_per_frame;
    v.bit_rate = h.bit_rate;
    v.channels = h.channels;
}

// The scans' and the frame search's decode of a whole word.
Verdict scan_header(uint32_t word) {
    mp3p::FrameHeader h;
    Verdict v;
    v.valid = mp3p::decode_header(word, h) == mp3p::HeaderStatus::Valid;
    if (v.valid) report_header(v, h);
    return v;
}

// The same decode for a word whose sync the caller has already found.
Verdict scan_synced(uint32_t word) {
    mp3p::FrameHeader h;
    Verdict v;
    v.valid = mp3p::decode_synced(word, h);
    if (v.valid) report_header(v, h);
    return v;
}

// The frame walk's length table, keyed as the walk keys it: by the version
// and layer codes and by header byte 2 less its lowest bit (bit-rate index,
// sample-rate index, padding). 0 marks a word that is no header.
Verdict walk_length(uint32_t word) {
    const uint32_t length =
        mp3p::length_table[mp3p::stream_kind_index(word) >> 2][(word & mp3p::LENGTH_INDEX_BITS) >> mp3p::LENGTH_INDEX_SHIFT];
    Verdict v;
    v.valid = length != 0;
    if (v.valid) v.length = length;
    return v;
}

// The frame walk itself, over bytes that hold the word as their first
// header and nothing after it: the frame it walks, if any.
Verdict walk(uint32_t word) {
    static std::array<uint8_t, 4096> bytes{};  // zeros after the header: no second frame
    const uint8_t header[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    std::memcpy(bytes.data(), header, sizeof header);
    Verdict v;
    int frames = 0;
    (void)mp3p::walk_frames(bytes.data(), uint32_t(bytes.size()), word & mp3p::STREAM_BITS,
                            [&](const mp3p::WalkedFrame &f) {
                                ++frames;
                                v.valid = f.offset == 0;
                                v.length = f.length;
                                v.bit_rate = f.bit_rate;
                                v.samples = f.samples_per_frame;
                                v.sample_rate = f.sample_rate;
                            });
    if (frames > 1) v.valid = false;
    return v;
}

// The byte-level next-header test (mp3_check_next_frame_header) answers for
// a stream given by version index, layer and sample rate; its adapter is in
// NextHeaderTest below, since it needs the stream as well as the word.

enum class Domain {
    AnyWord,      // takes every word, the sync included
    SyncSet,      // called only once the sync has been found
    ValidStream,  // run only for a stream of known version, layer and sample rate
};

struct Form {
    const char *name;
    Domain domain;
    Verdict (*decode)(uint32_t word);
};

constexpr Form FORMS[] = {
    {"delivery (delivery_table)", Domain::AnyWord, delivery},
    {"scan (decode_header)", Domain::AnyWord, scan_header},
    {"scan (decode_synced)", Domain::SyncSet, scan_synced},
    {"walk (length_table)", Domain::SyncSet, walk_length},
    {"walk (walk_frames)", Domain::ValidStream, walk},
};

// ------------------------------------------------------------- the fields
// The header's fields as the standard draws them, for the stream a word
// belongs to: version code (bits 20-19: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5,
// 1 reserved), layer code (bits 18-17: 3 Layer I, 2 II, 1 III, 0 reserved),
// bit-rate index (15-12), sample-rate index (11-10, 3 reserved).
struct Fields {
    uint32_t version_code, layer_code, bit_rate_index, rate_index;
    bool stream_known() const { return version_code != 1 && layer_code != 0 && rate_index != 3; }
    int32_t version_index() const { return version_code == 3 ? 0 : version_code == 2 ? 1 : 2; }
    int32_t layer() const { return int32_t(4 - layer_code); }
};

Fields fields_of(uint32_t word) {
    return {(word >> 19) & 3, (word >> 17) & 3, (word >> 12) & 15, (word >> 10) & 3};
}

bool in_domain(Domain d, uint32_t word) {
    switch (d) {
    case Domain::AnyWord: return true;
    case Domain::SyncSet: return (word & SYNC) == SYNC;
    case Domain::ValidStream: return (word & SYNC) == SYNC && fields_of(word).stream_known();
    }
    return false;
}

// The first disagreement of a form with the oracle, and how many there were.
struct Tally {
    uint64_t words = 0, mismatches = 0;
    uint32_t first = 0;
    const char *field = "";
};

void compare(Tally &t, uint32_t word, const Verdict &oracle, const Verdict &form) {
    ++t.words;
    const char *bad = nullptr;
    if (form.valid != oracle.valid) bad = "validity";
    else if (form.valid) {
        auto differs = [](const std::optional<uint32_t> &f, const std::optional<uint32_t> &o) { return f && f != o; };
        if (differs(form.length, oracle.length)) bad = "length";
        else if (differs(form.sample_rate, oracle.sample_rate)) bad = "sample rate";
        else if (differs(form.samples, oracle.samples)) bad = "samples per frame";
        else if (differs(form.bit_rate, oracle.bit_rate)) bad = "bit rate";
        else if (differs(form.channels, oracle.channels)) bad = "channels";
    }
    if (bad == nullptr) return;
    if (t.mismatches++ == 0) {
        t.first = word;
        t.field = bad;
    }
}

void expect_agreement(const Form &form, const Tally &t) {
    EXPECT_EQ(t.mismatches, 0u) << form.name << " disagrees with Mp3GetFrameSize on " << t.mismatches << " of "
                                << t.words << " words; the first is 0x" << std::hex << t.first << ", on its "
                                << t.field;
}

// The tails (bits 20-0) of one word per stream kind and bit-rate index,
// every other bit as in a common header (no CRC, no padding, stereo).
std::vector<uint32_t> spread_tails() {
    std::vector<uint32_t> tails;
    for (uint32_t kind = 0; kind < 64; ++kind)         // version, layer and sample-rate codes
        for (uint32_t index = 0; index < 16; ++index)  // bit-rate index
            tails.push_back((kind >> 2) << 17 | 1u << 16 | index << 12 | (kind & 3) << 10);
    return tails;
}

TEST(HeaderForms, EverySyncedWord_EveryFormAsTheExportedDecoder) {
    Tally tally[std::size(FORMS)];
    uint32_t valid = 0;
    for (uint32_t tail = 0; tail < TAILS; ++tail) {
        const uint32_t word = SYNC | tail;
        const Verdict oracle = exported(word);
        valid += oracle.valid;
        for (size_t i = 0; i < std::size(FORMS); ++i)
            if (in_domain(FORMS[i].domain, word)) compare(tally[i], word, oracle, FORMS[i].decode(word));
    }
    for (size_t i = 0; i < std::size(FORMS); ++i) expect_agreement(FORMS[i], tally[i]);
    // 3 versions x 3 layers x 14 bit rates x 3 sample rates, times every
    // value of the 11 bits that do not decide validity.
    EXPECT_EQ(valid, 3u * 3 * 14 * 3 << 11);
}

TEST(HeaderForms, BrokenSync_EveryFormRejects) {
    const std::vector<uint32_t> tails = spread_tails();
    Tally tally[std::size(FORMS)];
    Tally oracle_tally, byte_sync;
    for (uint32_t sync = 0; sync < 0x7FF; ++sync) {
        for (const uint32_t tail : tails) {
            const uint32_t word = sync << 21 | tail;
            const Verdict rejected;
            compare(oracle_tally, word, rejected, exported(word));
            for (size_t i = 0; i < std::size(FORMS); ++i)
                if (in_domain(FORMS[i].domain, word)) compare(tally[i], word, rejected, FORMS[i].decode(word));
            // The byte-level sync test of the frame search and the next-header test.
            const uint8_t bytes[2] = {uint8_t(word >> 24), uint8_t(word >> 16)};
            Verdict seen;
            seen.valid = mp3p::has_sync(bytes);
            compare(byte_sync, word, rejected, seen);
        }
    }
    EXPECT_EQ(oracle_tally.mismatches, 0u) << "Mp3GetFrameSize takes 0x" << std::hex << oracle_tally.first;
    EXPECT_EQ(byte_sync.mismatches, 0u) << "has_sync takes 0x" << std::hex << byte_sync.first;
    for (size_t i = 0; i < std::size(FORMS); ++i) expect_agreement(FORMS[i], tally[i]);
    // With the sync set the byte-level test finds it.
    const uint8_t synced[2] = {0xFF, 0xE0};
    EXPECT_TRUE(mp3p::has_sync(synced));
}

// The next-header test reads bytes 0 to 2 only (its definition: a header of
// the stream whose version index, layer and sample rate it is given), so
// the words that matter to it are the 2^13 with the sync set and any byte 3.
// Where it overlaps the exported decoder: for a word the decoder takes, the
// test takes the word's bytes for the word's own stream, the version index
// and layer of its codes and the decoder's sample rate, and for no other
// version, layer or rate; a word of a reserved version, layer or rate it
// takes for no stream. (A word whose bit-rate index is free format or 15
// lies outside the overlap: the decoder rejects it, while the next-header
// test, which leaves the bit rate free from frame to frame, does not look.)
TEST(HeaderForms, NextHeaderTest_TakesAWordForItsOwnStreamOnly) {
    Tally tally;
    // Every rate of the standard, none, and the exported table's entry for
    // the reserved index; versions and layers one beyond the known ones,
    // which a reserved code would give if it were read as a number.
    const int32_t any_rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 0,
                                 int32_t(sampling_rate[3][0])};
    for (uint32_t tail = 0; tail < TAILS; tail += 1u << 8) {  // byte 3 is not read
        const uint32_t word = SYNC | tail;
        const uint8_t bytes[3] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8)};
        const Fields f = fields_of(word);
        const Verdict oracle = exported(word);
        if (!f.stream_known()) {
            for (int32_t version = 0; version <= 3; ++version)
                for (int32_t layer = 0; layer <= 4; ++layer)
                    for (const int32_t rate : any_rates) {
                        Verdict seen;
                        seen.valid = mp3_check_next_frame_header(bytes, version, layer, rate) == HEADER_VALID;
                        compare(tally, word, Verdict{}, seen);
                    }
            continue;
        }
        if (!oracle.valid) continue;  // free format or index 15: outside the overlap
        const int32_t rate = int32_t(*oracle.sample_rate);
        for (int32_t version = 0; version < 3; ++version)
            for (int32_t layer = 1; layer <= 3; ++layer)
                for (const int32_t r : {rate, rate / 2, rate * 2, rate + 1}) {
                    Verdict expect;
                    expect.valid = version == f.version_index() && layer == f.layer() && r == rate;
                    Verdict seen;
                    seen.valid = mp3_check_next_frame_header(bytes, version, layer, r) == HEADER_VALID;
                    compare(tally, word, expect, seen);
                }
    }
    EXPECT_GT(tally.words, 0u);
    EXPECT_EQ(tally.mismatches, 0u) << "mp3_check_next_frame_header disagrees on 0x" << std::hex << tally.first;
}

}  // namespace
