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

// Where the host's file stands while the open reads it: `start` is the
// offset of the first byte handed to the reader, `position` where the file
// stands when `known` is true.
struct FileCursor {
    uint64_t start;
    uint64_t position;
    bool known;
};

// The reader of the open, which has read the first bytes of the file
// (head, count of them, from offset cursor.start = 0) and hands them over:
// a leading tag is taken from them, and the rest of a tag longer than those
// is read on from the file, cursor telling and following where it stands.
// The file's last 128 bytes follow with finish_with_tail once the open has
// them; only then are the values prepared. The result codes of
// ID3ParserCreate; the host's file position is not restored.
MP3_INTERNAL int32_t create_from_head(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle,
                                      void *context, uint64_t file_size, ID3Parser **result, uint32_t convert,
                                      bool readable, const uint8_t *head, uint32_t count, FileCursor &cursor);
// The file's last 128 bytes (null: the file has fewer, or they could not be
// read): the ID3v1 record of a file without a usable ID3v2 tag, and whether
// there is one at all.
MP3_INTERNAL void finish_with_tail(ID3Parser *reader, const uint8_t *tail);
// Whether finish_with_tail has a use for the last 128 bytes.
MP3_INTERNAL bool wants_tail(const ID3Parser *reader);

}  // namespace mp3p::id3
