// Symbol visibility for the library's own operations. The library is built
// with hidden visibility; every operation a host or a test may reach by name
// is marked MP3_EXPORT, the internal helpers are marked MP3_INTERNAL.
#pragma once

#define MP3_EXPORT extern "C" __attribute__((visibility("default")))
#define MP3_INTERNAL extern "C" __attribute__((visibility("hidden")))
