// One format's instantiation of the engine's loops: what the code that
// chooses a format includes, once, to make its FrameLoops.
#pragma once

#include "engine/format_traits.h"
#include "engine/frame_loops.h"
#include "engine/playthrough_walk.h"
#include "engine/scan_window.h"

namespace mp3p {

template <EngineFormat F>
inline constexpr FrameLoops LOOPS_FOR{&scan_window<F>, &walk_from<F>, &walk_index<F>};

}  // namespace mp3p
