// Volume controls of the platform's mixer lines. Each operation works on a
// mixer handle it is given or opens and closes itself; none keeps state.
// Host threads only.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// The component type a line selector names: 1 wave-out source,
// 2 synthesizer source, 3 microphone source, any other the speakers.
DWORD ComponentTypeForSelector(uint32_t selector);

// Finds the line of `componentType` (the microphone among the sources of the
// wave-in destination) and fills *control with its control of
// `controlType`. 1 when found, 0 when not.
int FindVolumeControl(HMIXER mixer, DWORD componentType, DWORD controlType, MIXERCONTROLA* control);
// The control's value, -1 when it cannot be read.
int32_t GetControlValue(HMIXER mixer, const MIXERCONTROLA& control);
// 1 when the value was written, 0 when not.
int SetControlValue(HMIXER mixer, const MIXERCONTROLA& control, uint32_t value);

// Sets the volume of the selector's line on every mixer device. 1 when it
// was set on at least one mixer and every mixer could be opened; a mixer
// that cannot be opened stops the walk (0).
int SetAllMixersVolume(uint32_t selector, uint32_t value);
