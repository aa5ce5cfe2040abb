// The exported frame search: the next MPEG audio frame in a buffer,
// confirmed by the header that follows it (first frame) or matched against
// the stream's first frame (every later one), with the first frame's
// information tag.
#include "mp3/frame_search.h"

using namespace mp3p;

MP3_EXPORT Mp3HeaderInfo mp3_parser_parse_frame_header(const uint8_t *bytes, uint32_t length,
                                                       const Mp3HeaderInfo *reference) {
    Mp3HeaderInfo r{};
    r.frame_offset = length;
    if (!bytes) return r;
    FrameHeader h;
    uint32_t offset = 0;
    if (search_frame<Searcher::Exported>(bytes, length, reference, &r, h, offset) == Search::NeedMoreData)
        r.need_more_data = 1;
    return r;
}
