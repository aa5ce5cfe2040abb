// How a seek without CREATE_FLAG_ACCURATE_SEEK turns a time into a file
// position, and the three engine fields that record it (cbr, use_toc,
// index_ready, which the instance's queries and the index image read too).
// One function decides them from what the engine learns, in whatever order
// the open, the scans and the imports learn it, so that they never disagree.
#pragma once

#include <cstdint>

struct AudioParserBase;

namespace mp3p {

enum class SeekMethod : uint32_t {
    Linear,           // over the audio data: a constant bit rate, or nothing better known yet
    TableOfContents,  // interpolation in the first frame's 100-entry table
    Index,            // the per-second index
};

// What the engine learns that bears on the seek method.
enum class SeekFact : uint32_t {
    Reset,            // the open begins: nothing is known
    ProbeBegins,      // the probe starts by taking the bit rate for constant
    BitRateVaries,    // a frame the probe located has another bit rate
    TableOfContents,  // the first frame's tag has a byte count and a table of contents to go by
    IndexBuilt,       // the duration is final and an index exists: the seek-table scan, or an import
    TocImported,      // an imported table of contents
};

void record_seek_fact(AudioParserBase *engine, SeekFact fact);
[[nodiscard]] SeekMethod seek_method(const AudioParserBase *engine);

}  // namespace mp3p
