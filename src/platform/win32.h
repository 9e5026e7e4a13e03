// The one include for the Windows API the library calls. On Windows the
// system headers; elsewhere our own declarations, implemented in posix/.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#else
#include "platform/posix/kernel/kernel.h"
#include "platform/posix/winmm/winmm.h"
#endif
