// The ID3 reader as the engine and the metadata entry point see it: created
// at open, sized for the begin point, queried, deleted.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "mp3parser.h"

struct ID3Parser;

MP3_EXPORT int32_t ID3ParserCreate2(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle,
                                    void *context, ID3Parser **result, uint32_t convert, int64_t start_offset);
MP3_EXPORT int32_t ID3ParserCreate(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle,
                                   void *context, ID3Parser **result, uint32_t convert);
MP3_EXPORT int32_t ID3ParserGetID3V2Size(ID3Parser *reader, uint32_t *size);
MP3_EXPORT int32_t ID3ParserDelete(ID3Parser *reader);
MP3_EXPORT int32_t ID3ParserGetMetaData(ID3Parser *reader, uint32_t id, uint32_t *kind, const uint8_t **data,
                                        uint32_t *size);

namespace mp3p::id3 {

// How the parser's open creates its reader. ID3ParserCreate2 is create_reader
// with readable false.
struct ReaderOptions {
    uint32_t convert = 1;      // as ID3ParserCreate's convert flag
    bool readable = false;     // values as people read them (CREATE_FLAG_READABLE_TAGS)
    int64_t start_offset = 0;  // where an ID3v2 tag is looked for
};
int32_t create_reader(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle, void *context,
                      ID3Parser **result, const ReaderOptions &options);

}  // namespace mp3p::id3
