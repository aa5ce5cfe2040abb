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

// Only a 2.4 tag without TYER is read this way: where a tag has TYER, that
// frame alone decides, as in every other version.
void store_recording_year(ID3Parser *reader) {
    ID3Core *core = &reader->core;
    if (ID3Ver(core) != ID3_V2_4 || has_frame(core, "TYER")) return;
    FrameIterator it;
    IteratorInit(&it, core, "TDRC");
    char *value = nullptr;
    if (!Miss(&it)) FetchFrameVal(&it, &value, FETCH_WHOLE_VALUE);
    IteratorExit(&it);
    if (!value) return;
    if (!starts_with_year(value)) {
        release(reader->mem_ops, value);
        return;
    }
    value[YEAR_DIGITS] = '\0';  // month, day and time are not part of the year
    ID3ParserSetMetaData(reader, "year", value, YEAR_DIGITS, META_KIND_TEXT);
}

}  // namespace mp3p::id3
