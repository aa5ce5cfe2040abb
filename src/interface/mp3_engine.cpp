// The MP3 instantiation of the engine's loops.
#include "interface/mp3_engine.h"

#include "engine/loops_for.h"
#include "mp3/mp3_format.h"

constinit const mp3p::FrameLoops mp3p::MP3_LOOPS = LOOPS_FOR<Mp3Format>;
