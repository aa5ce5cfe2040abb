// The engine opened directly over a test host with the MP3 callbacks, and a
// frame callback that also notes where in the file each frame it reports
// lies: what every scan located, one list per scan, to compare with what
// sample delivery delivers.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/audio_parser.h"
#include "host/test_host.h"

namespace testhost {

class RecordingEngine {
public:
    // Runs the open sequence (begin point and probe) over the host's file.
    explicit RecordingEngine(Host &host);
    ~RecordingEngine();
    RecordingEngine(const RecordingEngine &) = delete;
    RecordingEngine &operator=(const RecordingEngine &) = delete;

    // The seek-table scan, recorded like the open's scans.
    int32_t seek_table_scan() { return ParserCalculateVBRDuration(&engine); }
    // Delivers every sample from where the file stands; their file positions.
    std::vector<int64_t> deliver_all();

    // Runs the chunk step over `bytes` as a scan would, in mode SCAN_SEEK_TABLE,
    // handing it `chunk` bytes at a time (less for the last piece); the frames
    // located, by offset in `bytes`. Needs no open engine.
    static std::vector<int64_t> scan_in_chunks(const std::vector<uint8_t> &bytes, uint32_t chunk);

    AudioParserBase engine{};
    int32_t open_result = RESULT_ERROR;
    // Frame positions each scan located, in order: for a file without an
    // information-tag frame, the begin-point search, the probe, then the
    // seek-table scan. A scan that located nothing has no list.
    std::vector<std::vector<int64_t>> scans;

private:
    static int32_t read(void *handle, void *buffer, uint32_t count, void *context);
    static int32_t parse_frame(AudioFrameInfo *info, const uint8_t *data, uint32_t length);

    Host &host_;
    void *handle_ = nullptr;
    // The last chunk read: where it went and from where in the file.
    const uint8_t *chunk_ = nullptr;
    int64_t chunk_pos_ = 0;
};

}  // namespace testhost
