// The function-pointer form of the engine's per-frame operations: the
// format's own callbacks, called for every frame, and the engine's loops
// over them.
#include "common/export.h"
#include "engine/audio_parser.h"
#include "engine/format_traits.h"
#include "engine/loops_for.h"
#include "engine/sample_clock.h"

using namespace mp3p;

bool CalledFormat::frame_size(const AudioParserBase *e, uint32_t word, FrameSize &out) {
    uint32_t bit_rate = 0, rate = 0;
    if (e->get_frame_size(word, &out.length, &rate, nullptr, &bit_rate, &out.samples) != 0 ||
        out.length < FRAME_HEADER_BYTES || rate == 0)
        return false;
    out.kind = clock_kind(rate, out.samples);  // rate_of reads it back
    return true;
}

constinit const FrameLoops mp3p::CALLED_LOOPS = LOOPS_FOR<CalledFormat>;
