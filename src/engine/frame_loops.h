// The engine's loops over frames for one format, chosen once where the format
// is chosen. The loops are templates over a format's traits
// (engine/format_traits.h); a FrameLoops holds one format's instantiation of
// each, and the engine's operations that run them take it from their
// caller: the exported operations pass CALLED_LOOPS, the function-pointer
// form, and a format's instance passes its own (interface/mp3_engine.h).
// Per frame nothing asks which format it is: a scan's window, a walk of
// the playthrough, and sample delivery (a template itself, engine/delivery.h)
// each run one format's code from start to end.
#pragma once

#include <cstdint>

#include "engine/audio_parser.h"

namespace mp3p {

struct FrameLoops {
    // The frames of one scan window (engine/scan_window.h).
    void (*scan_window)(AudioParserBase *e, const uint8_t *window, uint32_t length, uint32_t mode);
};

// The function-pointer form: every frame through the engine's callbacks
// (called_format.cpp).
extern const FrameLoops CALLED_LOOPS;

// The engine's operations that run the loops. Each exported operation of
// the same work is this with CALLED_LOOPS.
int32_t open_engine(AudioParserBase *e, const AudioParserParams *params, const FrameLoops &loops);  // AudioParserBaseCreate
int32_t find_begin_point(AudioParserBase *e, const FrameLoops &loops);                             // ParserFindBeginPoint
int32_t vbr_duration(AudioParserBase *e, const FrameLoops &loops);                                 // ParserCalculateVBRDuration

}  // namespace mp3p
