// The seek-table scan: one pass over the audio data that counts every frame's
// samples, records the file position of the frame during which each whole
// second is reached, and from the count gives the exact duration.
#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/scan_buffer.h"
#include "engine/seek_method.h"
#include "engine/seek_table.h"
#include "index/index_table.h"

using namespace mp3p;

MP3_EXPORT int32_t ParserCalculateVBRDuration(AudioParserBase *e) {
    if (e->index_ready != 0) return RESULT_OK;
    if (e->data_end == UNKNOWN_END) {
        e->duration_us = 0;
        e->duration_source = DURATION_UNKNOWN;
        record_seek_fact(e, SeekFact::IndexBuilt);
        return RESULT_OK;
    }
    ScanBuffer buffer(e, SCAN_CHUNK_SIZE);
    if (buffer.chunk() == nullptr) return RESULT_NO_MEMORY;  // nothing changed; a later query tries again

    // Playback may already be under way: the scan must leave the file where it found it.
    const int64_t resume_at = file_tell(*e);
    // Counted from anywhere but the begin point, the frames would give a wrong
    // duration and an index of wrong seconds. Nothing has changed yet, and a
    // later query tries again.
    if (file_seek(*e, int64_t(e->data_begin), SEEK_FROM_START) != 0) return RESULT_ERROR;
    if (e->index_table == nullptr) AudioIndexTableCreate(&e->index_table, &e->mem_ops);
    add_index_entry(e, e->data_begin);  // time 0
    e->index_seconds = 1;
    e->index_minutes = 0;
    e->index_hours = 0;

    const uint64_t span = scan_span(e);
    uint64_t total = 0;
    for (;;) {
        e->chunk_file_pos = uint64_t(file_tell(*e));
        const int32_t n = file_read(*e, buffer.chunk(), scan_request(total, span));
        if (n <= 0) break;  // a read error ends the scan like the end of the data
        total += uint32_t(n);
        ParserAudioFrame(e, buffer.chunk(), uint32_t(n), SCAN_SEEK_TABLE);
        if (uint32_t(n) < SCAN_CHUNK_SIZE) break;
    }
    file_seek(*e, resume_at, SEEK_FROM_START);
    if (e->file_size == 0) e->file_size = e->data_end = total;

    const uint32_t entries = e->index_hours * 3600u + e->index_minutes * 60u + e->index_seconds;
    e->duration_us = uint64_t(entries - 1) * US_PER_SECOND + samples_to_us(e->index_samples, e->sample_rate);
    e->duration_source = DURATION_FROM_SCAN;
    record_seek_fact(e, SeekFact::IndexBuilt);
    return RESULT_OK;
}

MP3_EXPORT int32_t AudioParserBuildSeekTable(AudioParserBase *e, int32_t frame_offset, uint32_t samples,
                                             uint32_t sample_rate) {
    count_for_seek_table(e, frame_offset, samples, sample_rate);
    return 0;
}
