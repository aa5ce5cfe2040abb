// The year of an ID3v2.4 tag. Version 2.4 replaced TYER by time stamps
// ("2004", "2004-05-06", "2004-05-06T10:20") whose first four digits are the
// year: TDRC, the recording time, which every common tagger writes, and
// TDRL, the release time, which eyeD3's --release-year (-Y) writes alone.
#include "id3/id3_reader.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

constexpr uint32_t YEAR_DIGITS = 4;

bool starts_with_year(const char *text) {
    for (uint32_t i = 0; i < YEAR_DIGITS; ++i)
        if (text[i] < '0' || text[i] > '9') return false;  // also stops at the terminator
    return true;
}

// Stores the year the time stamp starts with; false when it starts with none.
bool store_year_of(ID3Parser *reader, const FoundFrame &frame) {
    if (frame.data == nullptr) return false;
    FrameIterator it = iterator_on(&reader->core, frame);
    char *value = nullptr;
    FetchFrameVal(&it, &value, FETCH_WHOLE_VALUE);
    if (!value) return false;
    if (!starts_with_year(value)) {
        release(reader->mem_ops, value);
        return false;
    }
    value[YEAR_DIGITS] = '\0';  // month, day and time are not part of the year
    set_meta(reader, META_SLOT_YEAR, value, YEAR_DIGITS, META_KIND_TEXT);
    return true;
}

}  // namespace

namespace mp3p::id3 {

// Only a 2.4 tag without TYER has these frames noted (find_tag_frames):
// where a tag has TYER, that frame alone decides, as in every other
// version. The recording time comes first; the release time answers only
// when the recording time holds no year.
void store_time_stamp_year(ID3Parser *reader, const TagFrames &frames) {
    if (!store_year_of(reader, frames.recording_time)) (void)store_year_of(reader, frames.release_time);
}

}  // namespace mp3p::id3
