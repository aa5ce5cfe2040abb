/*
 * Memory for frames: a GstAllocator whose blocks (a GstMemory and room for
 * the largest MPEG audio frame) go back to a free list of the thread that
 * drops them when a buffer is done with them, so that a stream allocates a few dozen blocks instead of
 * two allocations and two frees for each of its frames. The library reads a
 * frame straight into a block, which then becomes the buffer's memory.
 */
#ifndef MP3P_FRAME_MEMORY_H
#define MP3P_FRAME_MEMORY_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* A block of at least `size` bytes (its data in *data), or null. */
GstMemory *mp3p_frame_memory_new(gsize size, guint8 **data);

G_END_DECLS

#endif /* MP3P_FRAME_MEMORY_H */
