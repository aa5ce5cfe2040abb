// Delivery from the open to the end of the file, as the integrator's guide
// tells a host to play past long damage: after RESULT_END_OF_STREAM, while
// the file position is short of the end of the audio and the call before
// moved it, call again. On the way it notes where bytes were passed over
// (between one delivered frame's end and the next one's start) and whether
// the last frame is cut short by the end of the file.
#pragma once

#include <cstdint>
#include <vector>

#include "output.h"
#include "plugin.h"
#include "stream.h"

namespace probe {

// Bytes between two delivered frames (or between the start of the audio and
// the first one) that no delivered frame covers.
struct Skip {
    int64_t offset = 0;
    int64_t length = 0;
    uint64_t before_sample = 0;  // the number of the sample that follows them
};

struct CutFrame {
    bool present = false;
    int64_t offset = 0;
    uint32_t size = 0;    // bytes delivered
    uint32_t length = 0;  // bytes its header announces
};

class Playthrough {
public:
    // `d` says where the audio begins and ends; without a description (a
    // live stream) only the size of the file bounds the calls again.
    Playthrough(Session &session, const MpegLayer &mpeg, const StreamDescription &d);

    // The next sample; its result is not RESULT_OK once the stream has ended.
    Sample next();
    // The header of the sample `next` returned last, decoded by the library.
    const FrameHeader &header() const { return header_; }

    uint64_t delivered() const { return delivered_; }
    int32_t end_result() const { return end_result_; }
    // RESULT_END_OF_STREAM answers that were not the end: delivery went on after them.
    uint64_t resumed() const { return resumed_; }
    const std::vector<Skip> &skips() const { return skips_; }
    uint64_t skipped_bytes() const;
    const CutFrame &cut_frame() const { return cut_; }
    // Bytes after the last delivered frame, up to the end of the audio, that
    // no frame covers (a trailing tag the library does not know, or junk);
    // length 0 when there are none or the end is not known. Valid once the
    // stream has ended.
    Skip trailing() const;
    // Skipped bytes or a cut last frame: audio the file should hold and does not.
    bool damaged() const { return !skips_.empty() || cut_.present; }

    Json json() const;  // "skipped", "resumed", "cut_last_frame", "trailing"
    // One line per finding, e.g. "skipped 200000 bytes at offset 1400 (before sample 2887)".
    std::vector<std::string> text() const;

private:
    Session &session_;
    const MpegLayer &mpeg_;
    int64_t end_ = -1;       // the end of the audio data, -1 when not known
    int64_t expected_ = -1;  // where the next frame should start
    int64_t last_end_ = -1;
    FrameHeader header_;
    uint64_t delivered_ = 0, resumed_ = 0;
    int32_t end_result_ = RESULT_OK;
    bool ended_ = false;
    std::vector<Skip> skips_;
    CutFrame cut_;
};

}  // namespace probe
