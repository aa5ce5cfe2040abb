// One open MP3 stream: the host's callbacks, its file and the engine state.
#pragma once

#include "common/export.h"
#include "engine/audio_parser.h"
#include "mp3parser.h"

struct ParserInstance {
    void *context;
    void *file_handle;
    FileOps file_ops;
    MemOps mem_ops;
    BufferOps buffer_ops;
    AudioParserBase engine;
    // The encoder delay and padding of the first frame as found at open. The
    // seek-table scan later rewrites the engine's first-frame record from the
    // first audio frame, which carries no encoder tag; the host's answer must
    // not change with it.
    uint32_t gapless_present;
    int32_t encoder_delay;
    int32_t encoder_padding;
};

MP3_EXPORT int32_t mp3_parser_open(ParserHandle *handle, uint32_t flags, const FileOps *file_ops,
                                   const MemOps *mem_ops, const BufferOps *buffer_ops, void *context);
MP3_EXPORT int32_t mp3_parser_close(ParserInstance *instance);
