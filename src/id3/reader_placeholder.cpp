// Placeholder until the tag reader lands: creation reports failure, so the
// open goes on without a reader.
#include "id3/id3_parser.h"

MP3_EXPORT int32_t ID3ParserCreate2(const FileOps *, const MemOps *, void *, void *, ID3Parser **, uint32_t,
                                    int64_t) {
    return RESULT_ERROR;
}
MP3_EXPORT int32_t ID3ParserCreate(const FileOps *f, const MemOps *m, void *h, void *c, ID3Parser **r,
                                   uint32_t convert) {
    return ID3ParserCreate2(f, m, h, c, r, convert, 0);
}
MP3_EXPORT int32_t ID3ParserGetID3V2Size(ID3Parser *, uint32_t *) { return RESULT_INVALID_PARAM; }
MP3_EXPORT int32_t ID3ParserDelete(ID3Parser *) { return RESULT_INVALID_PARAM; }
MP3_EXPORT int32_t ID3ParserGetMetaData(ID3Parser *, uint32_t, uint32_t *, const uint8_t **, uint32_t *) {
    return RESULT_INVALID_PARAM;
}
