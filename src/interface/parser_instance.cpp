// Creation and deletion of a parser instance over the host's callback tables.
#include <cstring>

#include "interface/parser_instance.h"
#include "common/host_io.h"
#include "mp3/mp3.h"

namespace {

constexpr uint32_t FLAG_NO_TEXT_CONVERSION = CREATE_FLAG_NO_TEXT_CONVERSION;

// Runs on the zeroed instance and before AudioParserBaseCreate, so the engine is created with
// these settings already in place.
void apply_creation_flags(ParserInstance *p, uint32_t flags) {
    // Live needs every bit of CREATE_FLAGS_LIVE; a caller passing only some of them gets an
    // ordinary stream.
    if ((flags & CREATE_FLAGS_LIVE) == CREATE_FLAGS_LIVE) p->engine.stream_flags |= STREAM_LIVE | STREAM_LIVE_AUX;
    // Inverted: flags of 0 leave text conversion on.
    p->engine.id3_convert = (flags & FLAG_NO_TEXT_CONVERSION) ? 0 : 1;
    p->engine.accurate.enabled = (flags & CREATE_FLAG_ACCURATE_SEEK) ? 1 : 0;
    p->engine.id3_readable = (flags & CREATE_FLAG_READABLE_TAGS) ? 1 : 0;
    p->engine.quick_open = (flags & CREATE_FLAG_QUICK_OPEN) ? 1 : 0;
}

}  // namespace

MP3_EXPORT int32_t mp3_parser_open(ParserHandle *handle, uint32_t flags, const FileOps *file_ops,
                                   const MemOps *mem_ops, const BufferOps *buffer_ops, void *context) {
    auto *p = static_cast<ParserInstance *>(mp3p::alloc(*mem_ops, sizeof(ParserInstance)));
    if (p == nullptr) {
        *handle = nullptr;
        return RESULT_NO_MEMORY;
    }
    // Must come before the flags are applied: stream_flags is only ORed into, so it has to start
    // at 0.
    std::memset(p, 0, sizeof *p);
    p->file_ops = *file_ops;
    p->mem_ops = *mem_ops;
    p->buffer_ops = *buffer_ops;
    mp3p::seal(p->buffer_ops);  // checked once here, not before every sample
    apply_creation_flags(p, flags);

    p->context = context;  // what the open callback is asked to open
    p->file_handle = mp3p::file_open(*p);
    if (p->file_handle == nullptr) {
        // Only the memory is given back here; there is no file to close and no engine yet, so
        // mp3_parser_close is not used.
        mp3p::release(p->mem_ops, p);
        *handle = nullptr;
        return RESULT_OPEN_FAILED;
    }

    AudioParserParams params{};
    params.file_ops = p->file_ops;
    params.file_handle = p->file_handle;
    params.mem_ops = p->mem_ops;
    params.context = context;
    params.parse_file_header = Mp3ParserFileHeader;
    params.parse_frame = Mp3ParserFrame;
    params.get_frame_size = Mp3GetFrameSize;
    const int32_t result = AudioParserBaseCreate(&p->engine, &params);
    if (result != RESULT_OK) {
        // Closes the file, destroys the engine and frees p, so nothing may touch p afterwards; the
        // error code is already in a local.
        mp3_parser_close(p);
        *handle = nullptr;
        return result;
    }
    if (p->engine.accurate.enabled) AccurateSeekPrepare(&p->engine);
    // Taken before the host gets the handle, so no query or seek can have started a scan that
    // rewrites frame_info.
    capture_stream_facts(p);
    p->gapless_present = p->engine.frame_info.gapless_present;
    p->encoder_delay = p->engine.frame_info.encoder_delay;
    p->encoder_padding = p->engine.frame_info.encoder_padding;
    *handle = p;
    return RESULT_OK;
}

MP3_EXPORT int32_t mp3_parser_close(ParserInstance *p) {
    mp3p::file_close(*p);
    p->file_handle = nullptr;
    AudioParserBaseDestroy(&p->engine);
    // The release callback lives inside the block being freed, so the table is copied out first.
    const MemOps mem = p->mem_ops;
    mp3p::release(mem, p);
    return RESULT_OK;
}
