// One open MP3 stream: the host's callbacks, its file and the engine state.
#pragma once

#include "common/export.h"
#include "engine/audio_parser.h"
#include "mp3parser.h"

// The stream as the open found it: the first frame, its information tag and
// the probe's verdict.
struct StreamFacts {
    uint32_t header;              // the first frame's header word
    uint32_t version, layer, sample_rate, channels, samples_per_frame;
    uint32_t probe_constant;      // 1: every probed frame had the first one's bit rate
    uint32_t probe_skipped;       // 1: the quick open probed the first bytes only
    uint32_t info_kind;           // INFO_FRAME_
    uint32_t info_frame_length, info_frames, info_bytes, info_has_toc;
    uint32_t encoder_method;
    char encoder[10];
    uint64_t stream_begin;
};

struct ParserInstance {
    // First, so that the handle is the engine's address: the sample entry
    // point reaches the engine without an offset kept aside for its rare ways.
    AudioParserBase engine;
    void *context;
    void *file_handle;
    FileOps file_ops;
    MemOps mem_ops;
    BufferOps buffer_ops;
    // The encoder delay and padding of the first frame as found at open. The
    // seek-table scan later rewrites the engine's first-frame record from the
    // first audio frame, which carries no encoder tag; the host's answer must
    // not change with it.
    uint32_t gapless_present;
    int32_t encoder_delay;
    int32_t encoder_padding;
    // What the stream description reports of the open, kept for the same
    // reason: later scans rewrite the engine's first-frame record.
    StreamFacts facts;
};

// Notes the open's findings in the instance's facts (stream_info.cpp).
MP3_INTERNAL void capture_stream_facts(ParserInstance *instance);

MP3_EXPORT int32_t mp3_parser_open(ParserHandle *handle, uint32_t flags, const FileOps *file_ops,
                                   const MemOps *mem_ops, const BufferOps *buffer_ops, void *context);
MP3_EXPORT int32_t mp3_parser_close(ParserInstance *instance);
