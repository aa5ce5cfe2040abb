// The seek-table scan's count of samples: one index entry for every whole
// second of audio, at the frame during which the stream reaches it.
#pragma once

#include <cstdint>

#include "engine/audio_parser.h"
#include "index/index_table.h"

namespace mp3p {

// An index with a hole would put every later second one entry early; one
// that cannot grow is dropped instead, and seeks go on linearly. A full table
// (over a thousand hours) keeps what it has.
inline void add_index_entry(AudioParserBase *e, uint64_t position) {
    if (e->index_table == nullptr) return;
    if (AudioIndexTableAddItem(e->index_table, position) == RESULT_NO_MEMORY) {
        AudioIndexTableDestroy(e->index_table);
        e->index_table = nullptr;
    }
}

// One located frame of the seek-table scan, frame_offset bytes from the
// start of the chunk being read (negative: in the carried bytes before it).
// Runs for every frame of the scan: the common case is an addition and a
// comparison.
inline void count_for_seek_table(AudioParserBase *e, int64_t frame_offset, uint32_t samples, uint32_t sample_rate) {
    e->index_samples += samples;
    if (sample_rate != 0) e->sample_rate = sample_rate;
    if (e->index_samples < sample_rate) return;  // this frame does not complete a second

    // A negative offset lies in the carried bytes, just before the chunk in the file.
    add_index_entry(e, e->chunk_file_pos + uint64_t(frame_offset));
    e->index_samples -= sample_rate;
    if (++e->index_seconds == 60) {
        e->index_seconds = 0;
        if (++e->index_minutes == 60) {
            e->index_minutes = 0;
            ++e->index_hours;
        }
    }
}

}  // namespace mp3p
