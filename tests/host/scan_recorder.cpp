#include "host/scan_recorder.h"

#include <cstdlib>
#include <cstring>

#include "mp3/mp3.h"

namespace testhost {

namespace {

// The frame callback has no context of its own: one recording at a time.
RecordingEngine *g_current = nullptr;
FileOps g_host_ops{};
// For scan_in_chunks, which has no engine object of its own.
struct ChunkView {
    const uint8_t *chunk = nullptr;
    int64_t pos = 0;
    std::vector<int64_t> located;
} *g_chunks = nullptr;

}  // namespace

int32_t RecordingEngine::read(void *handle, void *buffer, uint32_t count, void *context) {
    if (g_current) {
        g_current->chunk_ = static_cast<const uint8_t *>(buffer);
        g_current->chunk_pos_ = g_current->host_.position();
    }
    return g_host_ops.Read(handle, buffer, count, context);
}

int32_t RecordingEngine::parse_frame(AudioFrameInfo *info, const uint8_t *data, uint32_t length) {
    // A scan starts with no frame counted (the scan buffer resets the count).
    const bool scan_start = info->frame_count == 0;
    const int32_t r = Mp3ParserFrame(info, data, length);
    if (info->found == 0) return r;
    // The header lies 4 bytes before the payload; the window is the last
    // chunk read, with the carried bytes that came just before it in the file.
    const uint8_t *header = data + info->payload_offset - 4;
    if (g_chunks) {
        g_chunks->located.push_back(g_chunks->pos + (header - g_chunks->chunk));
        return r;
    }
    if (g_current == nullptr) std::abort();
    if (scan_start || g_current->scans.empty()) g_current->scans.emplace_back();
    g_current->scans.back().push_back(g_current->chunk_pos_ + (header - g_current->chunk_));
    return r;
}

RecordingEngine::RecordingEngine(Host &host) : host_(host) {
    if (g_current) std::abort();
    g_current = this;
    g_host_ops = host.file_ops;
    handle_ = host.file_ops.Open(nullptr, "rb", host.context());
    AudioParserParams params{};
    params.file_ops = host.file_ops;
    params.file_ops.Read = read;
    params.file_handle = handle_;
    params.mem_ops = Memory::ops();
    params.context = host.context();
    params.parse_file_header = Mp3ParserFileHeader;
    params.parse_frame = parse_frame;
    params.get_frame_size = Mp3GetFrameSize;
    engine.id3_convert = 1;
    open_result = AudioParserBaseCreate(&engine, &params);
}

RecordingEngine::~RecordingEngine() {
    if (handle_) host_.file_ops.Close(handle_, host_.context());
    AudioParserBaseDestroy(&engine);
    g_current = nullptr;
}

std::vector<int64_t> RecordingEngine::deliver_all() {
    std::vector<int64_t> positions;
    for (;;) {
        uint8_t *buffer = nullptr;
        void *buffer_context = nullptr;
        uint32_t size = 0, flags = 0;
        uint64_t time_us = 0, following = 0;
        const int32_t r = GetNextSample(&engine, &host_.buffer_ops, host_.context(), &buffer, &buffer_context, &size,
                                        &time_us, &following, &flags);
        if (r != RESULT_OK) break;
        positions.push_back(host_.position() - int64_t(size));  // the frame was the last thing read
        host_.free_buffer(buffer);
    }
    return positions;
}

std::vector<int64_t> RecordingEngine::scan_in_chunks(const std::vector<uint8_t> &bytes, uint32_t chunk) {
    ChunkView view;
    g_chunks = &view;
    AudioParserBase e{};
    e.mem_ops = Memory::ops();
    e.parse_frame = parse_frame;
    Mp3ParserFileHeader(&e.file_info, nullptr, 0);
    uint8_t *area = AudioParserGetBuffer(&e, SCAN_CHUNK_SIZE);
    if (area) {
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const uint32_t n = uint32_t(std::min<size_t>(chunk, bytes.size() - at));
            std::memcpy(area, bytes.data() + at, n);
            view.chunk = area;
            view.pos = int64_t(at);
            ParserAudioFrame(&e, area, n, SCAN_SEEK_TABLE);
        }
        AudioParserFreeBuffer(&e, area);
    }
    g_chunks = nullptr;
    return view.located;
}

}  // namespace testhost
