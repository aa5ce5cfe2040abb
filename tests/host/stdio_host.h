/* The callback tables of a small C host over stdio and the C heap, for the
 * C programs among the tests (C99; include it once, in the file with main).
 * The context is the file's path. */
#ifndef MP3P_TESTS_STDIO_HOST_H
#define MP3P_TESTS_STDIO_HOST_H

#include <stdio.h>
#include <stdlib.h>

#include "mp3parser.h"

/* The table's name argument is ignored: the path comes from the context, so a null name is fine
   but a null context is not. */
static void *stdio_open(const char *name, const char *mode, void *context) {
    (void)name;
    return fopen((const char *)context, mode);
}
static int32_t stdio_close(void *f, void *context) {
    (void)context;
    return fclose(f);
}
static int32_t stdio_read(void *f, void *buffer, uint32_t count, void *context) {
    (void)context;
    /* fread's short count stands for both end of file and a read error, so this host never answers
       a negative count. */
    return (int32_t)fread(buffer, 1, count, f);
}
static int32_t stdio_seek(void *f, int64_t offset, int32_t origin, void *context) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    (void)context;
    /* The range test on origin must stay first: it keeps 3 or -1 from indexing outside whence. */
    return origin >= 0 && origin <= 2 && fseeko(f, (off_t)offset, whence[origin]) == 0 ? 0 : -1;
}
static int64_t stdio_tell(void *f, void *context) {
    (void)context;
    return ftello(f);
}
/* Measures by seeking to the end and then back to where the file stood, so a call between two
   reads does not move the next one. A failed measurement answers 0. */
static int64_t stdio_size(void *f, void *context) {
    const off_t here = ftello(f);
    off_t end;
    (void)context;
    fseeko(f, 0, SEEK_END);
    end = ftello(f);
    fseeko(f, here, SEEK_SET);
    return end < 0 ? 0 : end;
}
static void *heap_calloc(uint32_t count, uint32_t size) { return calloc(count, size); }
static void *heap_malloc(uint32_t size) { return malloc(size); }
static void heap_free(void *block) { free(block); }
static uint8_t *heap_request(uint32_t stream, uint32_t *size, void **buffer_context, void *context) {
    (void)stream, (void)context;
    *buffer_context = NULL;
    /* The implicit conversion from void * is why this header compiles as C only. */
    return malloc(*size);
}
static void heap_release(uint32_t stream, uint8_t *buffer, void *buffer_context, void *context) {
    (void)stream, (void)buffer_context, (void)context;
    free(buffer);
}

/* Both tables are filled by position, so their entries must keep the field order of the structs. */
static const FileOps stdio_file_ops = {stdio_open, stdio_close, stdio_read, stdio_seek, stdio_tell, stdio_size,
                                       0, 0, 0};
static const MemOps heap_mem_ops = {heap_calloc, heap_malloc, heap_free, 0};
static const BufferOps heap_buffer_ops = {heap_request, heap_release};

#endif
