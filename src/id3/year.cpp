// The year of an ID3v2.4 tag. Version 2.4 replaced TYER by TDRC, a time
// stamp ("2004", "2004-05-06", "2004-05-06T10:20") whose first four digits
// are the year, and every common tagger writes only TDRC in a 2.4 tag.
#include "id3/id3_reader.h"

namespace {

constexpr uint32_t YEAR_DIGITS = 4;

bool starts_with_year(const char *text) {
    for (uint32_t i = 0; i < YEAR_DIGITS; ++i)
        if (text[i] < '0' || text[i] > '9') return false;  // also stops at the terminator
    return true;
}

}  // namespace

namespace mp3p::id3 {

// Only a 2.4 tag without TYER is read this way (find_tag_frames): where a
// tag has TYER, that frame alone decides, as in every other version.
void store_recording_year(ID3Parser *reader, const FrameIterator &recording_time) {
    if (Miss(&recording_time)) return;
    FrameIterator it = recording_time;
    char *value = nullptr;
    FetchFrameVal(&it, &value, FETCH_WHOLE_VALUE);
    if (!value) return;
    if (!starts_with_year(value)) {
        release(reader->mem_ops, value);
        return;
    }
    value[YEAR_DIGITS] = '\0';  // month, day and time are not part of the year
    set_meta(reader, META_SLOT_YEAR, value, YEAR_DIGITS, META_KIND_TEXT);
}

}  // namespace mp3p::id3
