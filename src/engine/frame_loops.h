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
#include "engine/playthrough.h"

namespace mp3p {

struct FrameLoops {
    // The frames of one scan window (engine/scan_window.h).
    void (*scan_window)(AudioParserBase *e, const uint8_t *window, uint32_t length, uint32_t mode);
    // The walks of the playthrough (engine/playthrough_walk.h).
    WalkResult (*walk_from)(AudioParserBase *e, const PlayPoint &from, int64_t t, bool headers_only);
    WalkResult (*walk_index)(AudioParserBase *e, int64_t t, bool headers_only);
};

// The function-pointer form: every frame through the engine's callbacks
// (called_format.cpp).
extern const FrameLoops CALLED_LOOPS;

// The engine's operations that run the loops: AudioParserBaseCreate,
// ParserFindBeginPoint, ParserCalculateVBRDuration and Seek are these with
// CALLED_LOOPS.
int32_t open_engine(AudioParserBase *e, const AudioParserParams *params, const FrameLoops &loops);
int32_t find_begin_point(AudioParserBase *e, const FrameLoops &loops);
int32_t vbr_duration(AudioParserBase *e, const FrameLoops &loops);
int32_t seek_to_time(AudioParserBase *e, int64_t *time_us, uint32_t mode, const FrameLoops &loops);
// With CREATE_FLAG_ACCURATE_SEEK (engine/accurate_seek.h). Positions at the
// frame that holds t (after the end rule) and writes its stamp back;
// RESULT_ERROR with nothing changed when the host's file failed.
int32_t accurate_seek(AudioParserBase *e, int64_t t, int64_t *time_us, const FrameLoops &loops);
// The whole playthrough walked, for a host that has the cost paid early
// (the duration query). RESULT_OK also when it is walked already, or when
// no memory could be had (seeks then walk as they go); RESULT_ERROR when
// the host's file failed.
int32_t accurate_seek_index(AudioParserBase *e, const FrameLoops &loops);

}  // namespace mp3p
