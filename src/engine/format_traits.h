// How the engine runs a format. The engine's loops over frames (a scan's
// window, sample delivery, resynchronisation, the walks of accurate seeks)
// are templates over a format traits type: the per-frame operations they
// need, inline where a call per frame would cost more than the work. The
// traits are chosen once, where the format is: the exported engine
// operations run CalledFormat below, which goes through the engine's three
// callbacks and nothing else, and a format layer may bring traits of its own
// that do the same work inline, which its instance then runs throughout.
// Each traits type must give every answer its callbacks would give: the
// engine takes either for the other.
#pragma once

#include <concepts>
#include <cstdint>

#include "engine/format.h"

struct AudioParserBase;

namespace mp3p {

// What delivery needs of a frame: its length and samples, and its kind for
// the sample clock (engine/sample_clock.h), from which the format's rate_of
// gives its sample rate. Two registers wide, so that it comes back from a
// call in registers.
struct FrameSize {
    uint32_t length, samples;
    uint64_t kind;
};
static_assert(sizeof(FrameSize) == 16);

// A format's per-frame operations, all static:
//  - frame_size(e, word, out): the frame-size callback's verdict on a header
//    word; true for a header, with out's length (at least the header's 4
//    bytes), samples and kind (anything that changes exactly where the
//    samples per frame or the sample rate do);
//  - rate_of(f): the sample rate of a frame that frame_size passed (never 0);
//  - walk_later_frames(rec, bytes, length, on_frame): the frames that calls
//    of the frame callback on rec would report one after another, each at
//    offset 0 of the bytes that follow the one before, without those calls.
//    Each goes to on_frame (a record with its offset from bytes, length,
//    bit_rate, samples_per_frame and sample_rate), and rec is left as the
//    last of those calls would leave it. Returns the bytes walked; 0 walks
//    nothing, and the engine calls the frame callback instead.
template <typename F>
concept EngineFormat = requires(const AudioParserBase *e, uint32_t word, FrameSize &f, AudioFrameInfo &rec,
                                const uint8_t *bytes, uint32_t length) {
    { F::frame_size(e, word, f) } -> std::same_as<bool>;
    { F::rate_of(f) } -> std::same_as<uint32_t>;
    { F::walk_later_frames(rec, bytes, length, [](const auto &) {}) } -> std::same_as<uint32_t>;
};

// The function-pointer form: every frame through the engine's callbacks.
struct CalledFormat {
    // The frame-size callback, called (called_format.cpp).
    static bool frame_size(const AudioParserBase *e, uint32_t word, FrameSize &out);
    // The rate the callback reported, which the kind holds in its high half.
    [[nodiscard]] static uint32_t rate_of(const FrameSize &f) { return uint32_t(f.kind >> 32); }
    // Nothing is walked: the frame callback finds every frame.
    template <typename OnFrame>
    [[nodiscard]] static uint32_t walk_later_frames(AudioFrameInfo &, const uint8_t *, uint32_t, OnFrame &&) {
        return 0;
    }
};
static_assert(EngineFormat<CalledFormat>);

}  // namespace mp3p
