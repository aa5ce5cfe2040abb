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
};

MP3_EXPORT int32_t mp3_parser_open(ParserHandle *handle, uint32_t flags, const FileOps *file_ops,
                                   const MemOps *mem_ops, const BufferOps *buffer_ops, void *context);
MP3_EXPORT int32_t mp3_parser_close(ParserInstance *instance);
