#include "mp3p_frame_memory.h"

#include <string.h>

/* The largest MPEG audio frame: MPEG-2.5 Layer II at 160 kbit/s and 8 kHz,
 * 144 * 160000 / 8000 + 1 padding byte. */
#define FRAME_ROOM 2881
/* Blocks a thread keeps for reuse: more than any pipeline holds between
 * the element and a decoder. */
#define KEPT_MAX 256

typedef struct FrameBlock {
    GstMemory mem;
    struct FrameBlock *next; /* in a free list */
    guint8 data[FRAME_ROOM];
} FrameBlock;

/* Each thread keeps the blocks it frees and takes its blocks from them: no
 * lock and no atomic operation for the frame a stream reads and the buffer
 * its decoder drops on the same thread (pull mode without a queue). A block
 * freed on another thread serves that thread's next request. */
typedef struct {
    FrameBlock *head;
    guint count;
} FreeList;

typedef struct {
    GstAllocator parent;
} FrameAllocator;

static void free_list_release(gpointer data) {
    FreeList *list = data;
    while (list->head) {
        FrameBlock *next = list->head->next;
        g_free(list->head);
        list->head = next;
    }
    g_free(list);
}

static GPrivate free_lists = G_PRIVATE_INIT(free_list_release);

static FreeList *this_threads_list(void) {
    FreeList *list = g_private_get(&free_lists);
    if (!list) {
        list = g_new0(FreeList, 1);
        g_private_set(&free_lists, list);
    }
    return list;
}

typedef struct {
    GstAllocatorClass parent;
} FrameAllocatorClass;

G_DEFINE_TYPE(FrameAllocator, frame_allocator, GST_TYPE_ALLOCATOR)

static gpointer block_map(GstMemory *mem, gsize maxsize, GstMapFlags flags) { return ((FrameBlock *)mem)->data; }

static void block_unmap(GstMemory *mem) {}

/* A share is a read-only view of the block, which keeps it alive. */
static GstMemory *block_share(GstMemory *mem, gssize offset, gssize size) {
    GstMemory *parent = mem->parent ? mem->parent : mem;
    FrameBlock *block = (FrameBlock *)parent;
    if (size == -1) size = (gssize)mem->size - offset;
    return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, block->data, FRAME_ROOM, mem->offset + (gsize)offset,
                                  (gsize)size, gst_memory_ref(parent), (GDestroyNotify)gst_memory_unref);
}

static GstMemory *block_copy(GstMemory *mem, gssize offset, gssize size) {
    GstMemory *copy;
    GstMapInfo map;
    if (size == -1) size = (gssize)mem->size - offset;
    copy = gst_allocator_alloc(NULL, (gsize)size, NULL);
    if (copy && gst_memory_map(copy, &map, GST_MAP_WRITE)) {
        memcpy(map.data, ((FrameBlock *)mem)->data + mem->offset + offset, (gsize)size);
        gst_memory_unmap(copy, &map);
    }
    return copy;
}

static GstMemory *frame_alloc(GstAllocator *allocator, gsize size, GstAllocationParams *params) {
    return NULL; /* blocks come from mp3p_frame_memory_new only */
}

static void frame_free(GstAllocator *allocator, GstMemory *mem) {
    FreeList *list = this_threads_list();
    FrameBlock *block = (FrameBlock *)mem;
    if (list->count >= KEPT_MAX) {
        g_free(block);
        return;
    }
    block->next = list->head;
    list->head = block;
    list->count++;
}

static void frame_allocator_class_init(FrameAllocatorClass *klass) {
    GST_ALLOCATOR_CLASS(klass)->alloc = frame_alloc;
    GST_ALLOCATOR_CLASS(klass)->free = frame_free;
}

static void frame_allocator_init(FrameAllocator *self) {
    GstAllocator *a = GST_ALLOCATOR(self);
    a->mem_type = "mp3parser-frame";
    a->mem_map = block_map;
    a->mem_unmap = block_unmap;
    a->mem_share = block_share;
    a->mem_copy = block_copy;
    GST_OBJECT_FLAG_SET(self, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

/* One allocator for the process: blocks of ended streams serve the next. */
static FrameAllocator *the_allocator(void) {
    static gsize once;
    static FrameAllocator *allocator;
    if (g_once_init_enter(&once)) {
        allocator = g_object_new(frame_allocator_get_type(), NULL);
        gst_object_ref_sink(allocator);
        GST_OBJECT_FLAG_SET(allocator, GST_OBJECT_FLAG_MAY_BE_LEAKED);
        g_once_init_leave(&once, 1);
    }
    return allocator;
}

GstMemory *mp3p_frame_memory_new(gsize size, guint8 **data) {
    FrameAllocator *allocator = the_allocator();
    FreeList *list = this_threads_list();
    FrameBlock *block = list->head;
    if (size > FRAME_ROOM) return NULL;
    if (block) {
        list->head = block->next;
        list->count--;
    } else if (!(block = g_try_malloc(sizeof *block))) {
        return NULL;
    }
    gst_memory_init(&block->mem, 0, GST_ALLOCATOR(allocator), NULL, FRAME_ROOM, 0, 0, size);
    *data = block->data;
    return &block->mem;
}
