/* Compiled as C99: the public header must be usable from C. */
#include "mp3parser.h"

static int32_t query_version(void) {
    ParserEntryPoint entry = 0;
    return ZelParserQueryInterface(QID_VERSION_INFO, &entry);
}

int header_check_anchor(void);
int header_check_anchor(void) {
    FileOps f = {0};
    MemOps m = {0};
    BufferOps b = {0};
    (void)f;
    (void)m;
    (void)b;
    return (int)query_version() + (int)sizeof(ParserHandle) + mp3_bit_rate[9][2];
}
