// What the wave half of the layer needs from its mixer half
// (winmm_mixer.cpp).
#pragma once

namespace platform {

// Closes every open mixer handle (a test's fresh start).
void CloseAllMixerHandles();

}  // namespace platform
