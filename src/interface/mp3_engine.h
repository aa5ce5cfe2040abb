// The engine as the parser instance runs it: every loop over frames
// instantiated for the MPEG layer's traits (mp3/mp3_format.h). The instance
// passes these loops to every engine operation it runs, and its sample entry
// point delivers with the same traits, so that from the open on no frame
// goes through a callback that the layer can do inline.
#pragma once

#include "engine/frame_loops.h"

namespace mp3p {

extern const FrameLoops MP3_LOOPS;

}  // namespace mp3p
