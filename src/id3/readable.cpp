// Values as people read them, for hosts that show tags to people
// (CREATE_FLAG_READABLE_TAGS): a genre as names, and the ID3v1 bytes that
// mean "none" (genre 255, track 0) as absent values. The picture's choice
// is the reader's (the front cover first).
#include "id3/id3_reader.h"

namespace mp3p::id3 {

bool readable_value(ID3Parser *reader, MetaSlot slot, FrameIterator &frame, char *&value) {
    value = nullptr;
    const uint32_t version = ID3Ver(&reader->core);
    const bool v1 = version == ID3_V1 || version == ID3_V1_1;
    switch (slot) {
    case META_SLOT_GENRE:
        // An ID3v1 field is one byte: the genre's number.
        value = v1 ? readable_v1_genre(reader->mem_ops, frame.frame_data[0]) : readable_genre(frame);
        return true;
    case META_SLOT_TRACK_NUMBER:
        // ID3v1.1's track byte; 0 is a record without one (or an ID3v1.0
        // comment padded with zeros).
        return v1 && frame.frame_data[0] == 0;
    default: return false;
    }
}

}  // namespace mp3p::id3
