// The format-independent audio parser engine: its state, the open sequence,
// the scans, duration, sample delivery and seek.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/export.h"
#include "engine/accurate_seek.h"
#include "engine/format.h"
#include "engine/sample_clock.h"
#include "mp3parser.h"

struct ID3Parser;
struct AudioIndexTable;

struct AudioParserParams {
    FileOps file_ops;
    void *file_handle;
    MemOps mem_ops;
    void *context;
    ParseFileHeaderFn parse_file_header;
    ParseFrameFn parse_frame;
    GetFrameSizeFn get_frame_size;
};

inline constexpr uint32_t STREAM_LIVE = 1;
inline constexpr uint32_t STREAM_LIVE_AUX = 2;

// Scan modes handed down to the frame loop.
inline constexpr uint32_t SCAN_PROBE_START = 0;
inline constexpr uint32_t SCAN_PROBE_MIDDLE = 1;
inline constexpr uint32_t SCAN_PROBE_END = 2;
inline constexpr uint32_t SCAN_BEGIN_POINT = 3;
inline constexpr uint32_t SCAN_SEEK_TABLE = 4;

inline constexpr uint32_t SCAN_CHUNK_SIZE = 16384;
inline constexpr uint32_t MAX_CARRY = 8192;
inline constexpr uint64_t UNKNOWN_END = ~uint64_t(0);

struct AudioParserBase {
    uint64_t data_begin;             // first audio frame; every scan starts here
    int64_t frame_offset_in_chunk;   // first frame of a scan, from the start of its chunk
    uint64_t read_pos;               // next byte sample delivery reads
    uint64_t data_end;               // end of the audio data; UNKNOWN_END when unknown
    uint64_t file_size;              // 0 = unknown
    ID3Parser *id3;
    uint32_t cbr;
    uint32_t index_ready;            // duration final and a seek index exists
    uint32_t begin_found;
    uint32_t avg_bit_rate;           // bits per second
    uint8_t *scan_buffer;
    uint32_t carry;
    uint64_t duration_us;
    uint64_t bit_rate_sum;
    AudioIndexTable *index_table;
    uint64_t chunk_file_pos;
    int64_t time_base_us;
    uint32_t index_seconds;
    uint32_t index_minutes;
    uint32_t index_hours;
    uint32_t index_samples;
    uint32_t sample_rate;
    uint32_t channels;
    uint64_t sample_count;
    // The time stamp the next sample gets is time_base_us + clock.us: the
    // clock holds the samples before it.
    AudioFileInfo file_info;
    AudioFrameInfo frame_info;
    uint32_t first_after_seek;
    uint32_t use_toc;
    FileOps file_ops;
    void *file_handle;
    MemOps mem_ops;
    void *context;
    uint32_t stream_flags;
    uint32_t id3_convert;
    ParseFileHeaderFn parse_file_header;
    ParseFrameFn parse_frame;
    GetFrameSizeFn get_frame_size;
    // Bytes at the start of the next chunk that belong to the last frame a
    // scan counted: that frame ran past the end of its window, and the next
    // window starts where it ends. Never set together with carry.
    uint32_t overhang;
    // The samples delivered since open or the last seek, the last one
    // included, as microseconds, carried from frame to frame.
    mp3p::SampleClock clock;
    // Frame-accurate seeking, when the host asked for it at creation.
    AccurateSeekState accurate;
    // Where duration_us comes from (DURATION_ of the public header), and
    // what resynchronisation has passed over since the open.
    uint32_t duration_source;
    uint32_t skips;
    uint64_t skipped_bytes;
    // The tag reader prepares values as people read them
    // (CREATE_FLAG_READABLE_TAGS).
    uint32_t id3_readable;
    // CREATE_FLAG_QUICK_OPEN asked for, and whether the open took it: the
    // probe scanned the first bytes only, the rest coming from the first
    // frame's information frame.
    uint32_t quick_open;
    uint32_t probe_skipped;
};

// Open sequence and buffers.
MP3_EXPORT int32_t AudioParserBaseCreate(AudioParserBase *engine, const AudioParserParams *params);
MP3_EXPORT int32_t AudioParserBaseDestroy(AudioParserBase *engine);
MP3_EXPORT int32_t AudioParserFileHeader(AudioParserBase *engine);
MP3_EXPORT uint8_t *AudioParserGetBuffer(AudioParserBase *engine, uint32_t chunk_size);
MP3_EXPORT int32_t AudioParserFreeBuffer(AudioParserBase *engine, uint8_t *chunk);

// Frame scanning.
MP3_EXPORT int32_t ParserAudioFrame(AudioParserBase *engine, uint8_t *chunk, uint32_t bytes_read, uint32_t mode);
MP3_EXPORT int32_t ParserAudioFrameOverlap(AudioParserBase *engine, const uint8_t *window, uint32_t length,
                                           uint32_t mode);
MP3_EXPORT int32_t ParserFindBeginPoint(AudioParserBase *engine);
MP3_EXPORT int32_t ParserThreeSegmentAudio(AudioParserBase *engine);
MP3_EXPORT uint32_t GetAvrageBitRate(AudioParserBase *engine);

// Duration and seek table.
MP3_EXPORT int32_t ParserCalculateVBRDuration(AudioParserBase *engine);
MP3_EXPORT int32_t AudioParserBuildSeekTable(AudioParserBase *engine, int32_t frame_offset, uint32_t samples,
                                             uint32_t sample_rate);

// Sample delivery and seek.
MP3_EXPORT int32_t GetNextSample(AudioParserBase *engine, const BufferOps *buffer_ops, void *context,
                                 uint8_t **buffer, void **buffer_context, uint32_t *size, uint64_t *time_us,
                                 uint64_t *following, uint32_t *flags);
// After a rejected header, whose 4 bytes `rejected` holds, with the file just after them.
MP3_INTERNAL int32_t ParserResync(AudioParserBase *engine, const uint8_t *rejected);
// The header word of 4 bytes as read, first byte in the most significant
// position. Inline: delivery forms one for every frame.
MP3_INTERNAL inline uint32_t ReadBigEndian32(const uint8_t *bytes) { return mp3p::be32(bytes); }
MP3_EXPORT int32_t Seek(AudioParserBase *engine, int64_t *time_us, uint32_t mode);
