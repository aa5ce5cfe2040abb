/* A host built against the installed library (pkg-config or find_package)
 * or the library's own target (add_subdirectory): it links the library,
 * checks the header's version macros, and plays the file it is given.
 * usage: host FILE; prints "RATE Hz, N samples". */
#define _POSIX_C_SOURCE 200809L
#define _FILE_OFFSET_BITS 64
#include <stdio.h>
#include <stdlib.h>

#include "host/stdio_host.h"
#include "mp3parser.h"

#if !defined(MP3PARSER_VERSION_MAJOR) || !defined(MP3PARSER_VERSION_MINOR) || !defined(MP3PARSER_VERSION_PATCH)
#error "mp3parser.h has no version macros"
#endif

int main(int argc, char **argv) {
    ParserEntryPoint create = 0, next = 0, rate_of = 0, destroy = 0;
    ParserHandle parser;
    uint32_t rate = 0, track, size, flags;
    uint64_t time_us, following;
    uint8_t *buffer;
    void *buffer_context;
    unsigned samples = 0;

    if (argc != 2) return 2;
    ZelParserQueryInterface(QID_CREATE_PARSER2, &create);
    ZelParserQueryInterface(QID_FILE_NEXT_SAMPLE, &next);
    ZelParserQueryInterface(QID_AUDIO_SAMPLE_RATE, &rate_of);
    ZelParserQueryInterface(QID_DELETE_PARSER, &destroy);
    if (!create || !next || !rate_of || !destroy) return 1;
    if (((MP3CreateParser2Fn)create)(0, &stdio_file_ops, &heap_mem_ops, &heap_buffer_ops, argv[1], &parser) !=
        RESULT_OK)
        return 1;
    ((MP3ParserGetU32Fn)rate_of)(parser, 0, &rate);
    while (((MP3ParserGetFileNextSampleFn)next)(parser, &track, &buffer, &buffer_context, &size, &time_us,
                                                 &following, &flags) == RESULT_OK) {
        ++samples;
        free(buffer);
    }
    ((MP3DeleteParserFn)destroy)(parser);
    printf("mp3parser %d.%d.%d: %u Hz, %u samples\n", MP3PARSER_VERSION_MAJOR, MP3PARSER_VERSION_MINOR,
           MP3PARSER_VERSION_PATCH, (unsigned)rate, samples);
    return rate != 0 && samples != 0 ? 0 : 1;
}
