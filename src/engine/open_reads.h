// The open's read plan: the bytes the open sequence needs (the first bytes
// and a leading tag, the file-header step's bytes, the begin-point search,
// the probe's three segments and the ID3v1 record) brought in with as few
// host reads as they allow. Every host read is a system call, or a request
// over a network behind a host's FileOps, while the bytes each step looks at
// stay those of the step-by-step forms (scan.cpp): the frame loop finds the
// same frames whatever the size of the pieces it is given.
#pragma once

#include <cstdint>

#include "engine/audio_parser.h"
#include "id3/id3_parser.h"

namespace mp3p {

// One read brings in a probe segment, and the last one the closing byte too.
inline constexpr uint32_t OPEN_READ = 2 * SCAN_CHUNK_SIZE;
inline constexpr uint32_t OPEN_AREA = OPEN_READ + 1;
// With CREATE_FLAG_QUICK_OPEN the reads after the first are of one chunk.
inline constexpr uint32_t QUICK_READ = SCAN_CHUNK_SIZE;
inline constexpr uint32_t ID3V1_BYTES = 128;

// The file's bytes that the chunk area holds, the file's position, and the
// file's last 128 bytes as far as a read has brought them in.
class OpenReads {
public:
    OpenReads(AudioParserBase *e, uint8_t *area, uint32_t read_size);

    // The file's first 32 KiB, after a seek to its start. RESULT_ERROR when
    // that seek fails: bytes read from elsewhere would be taken for the
    // file's start (a tag's sync words for frames).
    int32_t read_head();
    [[nodiscard]] const uint8_t *head() const { return held_ ? area_ : nullptr; }
    [[nodiscard]] uint32_t head_count() const { return held_ && held_at_ == 0 ? held_count_ : 0; }
    id3::FileCursor &cursor() { return cursor_; }

    enum Outcome { BYTES, READ_FAILED, SEEK_FAILED };
    // Bytes from file offset pos on, at most `most` of them (> 0): from the
    // chunk area when it holds them, else from one read of up to `ahead`
    // bytes (at least `most`, at most OPEN_AREA) at pos into it. Before such
    // a read the bytes the scan carries move in front of the chunk area; a
    // piece that continues the last one in memory has them in front already.
    // `count` is 0 at the end of the data.
    // With `whole`, the bytes held count only when they reach `most` (or
    // the data's end).
    Outcome fetch(uint64_t pos, uint32_t most, uint32_t ahead, const uint8_t *&bytes, uint32_t &count,
                  bool whole = false);
    // Whether the last piece fetched ends where a read came back short: the
    // end of the data, or a host that will give no more.
    [[nodiscard]] bool came_short() const { return piece_short_; }
    // The host's result of the seek that failed.
    [[nodiscard]] int32_t seek_result() const { return seek_result_; }
    // The largest read the plan makes for the bytes a step wants next.
    [[nodiscard]] uint32_t read_size() const { return read_size_; }

    // The last 128 bytes, when the reads brought them in whole; else one
    // read of them now. Null when the file has fewer or they cannot be read.
    const uint8_t *tail();
    [[nodiscard]] bool tail_seen() const { return tail_have_ == ID3V1_BYTES; }

private:
    bool read_at(uint64_t pos, uint32_t request);
    void note_tail(uint64_t at, const uint8_t *bytes, uint32_t n);

    AudioParserBase *e_;
    uint8_t *area_;
    uint32_t read_size_;
    bool held_ = false;
    uint64_t held_at_ = 0;
    uint32_t held_count_ = 0;
    bool short_ = false;        // the read of the held bytes came back short
    bool piece_short_ = false;
    int32_t seek_result_ = 0;
    const uint8_t *last_end_ = nullptr;  // where the last piece handed out ends
    id3::FileCursor cursor_{0, 0, false};
    uint8_t tail_bytes_[ID3V1_BYTES];
    uint32_t tail_have_ = 0;  // bytes of the last 128 in tail_bytes_, from the front
};

// The file-header callback over the first bytes of the audio data, `got` of
// them (0: none could be read), and what it says of the layout (open.cpp).
int32_t apply_file_header(AudioParserBase *e, const uint8_t *bytes, uint32_t got);

// What the open makes of its steps' findings once the probe is done: the
// begin point, sample rate and channels, the average bit rate, the duration,
// the information frame, and the file positioned at the first frame
// (open.cpp). After the step-by-step forms it gives the same instance.
int32_t settle_open(AudioParserBase *e);

// The open's steps over the plan (open_reads.cpp). The results are those of
// AudioParserFileHeader, ParserFindBeginPoint and ParserThreeSegmentAudio.
int32_t plan_file_header(AudioParserBase *e, OpenReads &reads);
int32_t plan_begin_point(AudioParserBase *e, OpenReads &reads);
// The probe's three segments; with `first_only`, the bytes of the first
// fetch from the begin point and nothing more (CREATE_FLAG_QUICK_OPEN).
int32_t plan_probe(AudioParserBase *e, OpenReads &reads, bool first_only);

}  // namespace mp3p
