/* Compiled as C99: the public headers must be usable from C. */
#include "mp3parser.h"
#include "mp3parser_frame.h"

/* Only the returned status is used; entry merely gives the call somewhere to write. */
static int32_t query_version(void) {
    ParserEntryPoint entry = 0;
    return ZelParserQueryInterface(QID_VERSION_INFO, &entry);
}

int header_check_anchor(void);
/* Defining the structures by value compiles only if the headers give C their complete types, and
   reading mp3_bit_rate[9][2], which is 128, makes the exported table part of the link. */
int header_check_anchor(void) {
    FileOps f = {0};
    MemOps m = {0};
    BufferOps b = {0};
    Mp3StreamInfo info = {0};
    Mp3HeaderInfo frame = {0};
    (void)f;
    (void)m;
    (void)b;
    info.size = (uint32_t)sizeof info;
    return (int)query_version() + (int)sizeof(ParserHandle) + mp3_bit_rate[9][2] + (int)info.size +
           (int)frame.frame_length;
}
