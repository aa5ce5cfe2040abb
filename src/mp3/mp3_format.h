// The MPEG audio frame layer as the engine runs it: the per-frame operations
// of the engine's format traits (engine/format_traits.h), done inline with
// the layer's own decoding where the function-pointer form would call
// Mp3GetFrameSize and Mp3ParserFrame for every frame. The parser instance
// runs the engine with these throughout (interface/mp3_engine.h); each
// answers exactly as those callbacks do, which tests/mp3/header_forms_test.cpp
// and tests/mp3/search_agreement_test.cpp hold.
#pragma once

#include <cstdint>

#include "engine/format_traits.h"
#include "mp3/frame_walk.h"
#include "mp3/header_fields.h"

namespace mp3p {

static_assert(HEADER_BYTES == FRAME_HEADER_BYTES);

struct Mp3Format {
    // One read of the table the layer's own decode fills, keyed by the
    // header's twelve deciding bits (mp3/header_fields.h); the kind is the
    // entry's samples and rate code.
    [[gnu::always_inline]] static bool frame_size(const AudioParserBase *, uint32_t word, FrameSize &out) {
        const uint32_t entry = delivery_entry(word);
        const uint32_t kind = entry >> DELIVERY_KIND_SHIFT;
        out.length = entry & DELIVERY_LENGTH_MASK;
        out.samples = kind & DELIVERY_SAMPLES_MASK;
        out.kind = kind;
        return entry != 0;
    }
    [[nodiscard]] static uint32_t rate_of(const FrameSize &f) {
        return delivery_rates[f.kind >> DELIVERY_RATE_SHIFT & 0xF];
    }
    // The frames that Mp3ParserFrame would find one by one, each where the
    // last one ended (mp3/frame_walk.h).
    template <typename OnFrame>
    [[nodiscard]] static uint32_t walk_later_frames(AudioFrameInfo &rec, const uint8_t *bytes, uint32_t length,
                                                    OnFrame &&on_frame) {
        return mp3p::walk_later_frames(rec, bytes, length, on_frame);
    }
};
static_assert(EngineFormat<Mp3Format>);

}  // namespace mp3p
