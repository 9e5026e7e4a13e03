// The wave-output, wave-input and mixer subset of WinMM, declared for POSIX.
// Filled in with the device layer.
#pragma once

#include "platform/posix/kernel.h"
