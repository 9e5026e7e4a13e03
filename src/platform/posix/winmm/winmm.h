// The wave-output, wave-input and mixer subset of WinMM, declared for POSIX
// from the documented API. Values that the device code hands back and forth
// with the layer (instances, message parameters, header user values) are
// pointer-sized, as on 64-bit Windows.
//
// Contract of the POSIX implementation (winmm.cpp), which the device code
// relies on:
// - 0 is success; every other result is a failure.
// - Preparing a prepared header succeeds and changes nothing.
// - Every notice of a device is delivered on a thread of the layer, one at
//   a time and in order: WOM_OPEN/WIM_OPEN first, a WOM_DONE/WIM_DATA for
//   each finished header, WOM_CLOSE/WIM_CLOSE last. No notice runs on the
//   caller's thread or while the layer holds a lock of its own. Devices of
//   a driver that blocks (alsa, the stepped virtual device) have a thread
//   each; the real-time ones without a card (null, wav, the real-time
//   virtual device) share a few threads, so successive notices of one such
//   device may come on different threads, never two at once.
// - A finished header may be unprepared, prepared, written or added again
//   from inside its own notice.
// - A reset returns every queued header, the one in progress first (their
//   notices have returned) before it returns; a header written while it
//   runs (from a notice) comes back at once, unplayed, and is not waited
//   for. Called from the device's own notice it only marks them.
// - A close refuses (WAVERR_STILLPLAYING) while headers are queued; else it
//   returns once the close notice has returned. Later calls on the handle
//   fail with MMSYSERR_INVALHANDLE.
// - WHDR_DONE is set on a header before its notice is delivered.
// - The mixer functions are meant for one thread at a time per handle.
#pragma once

#include "platform/posix/kernel/kernel.h"
#include "platform/posix/winmm/wave_types.h"

using LPDWORD = DWORD*;

struct HWAVEOUT__;
struct HWAVEIN__;
struct HMIXER__;
struct HMIXEROBJ__;
struct HDRVR__;
using HWAVEOUT = HWAVEOUT__*;
using HWAVEIN = HWAVEIN__*;
using HMIXER = HMIXER__*;
using HMIXEROBJ = HMIXEROBJ__*;
using HDRVR = HDRVR__*;
using LPHWAVEOUT = HWAVEOUT*;
using LPHWAVEIN = HWAVEIN*;
using LPHMIXER = HMIXER*;

// Opening. -------------------------------------------------------------------

constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);

constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD CALLBACK_TASK = 0x00020000;
constexpr DWORD CALLBACK_THREAD = CALLBACK_TASK;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD CALLBACK_EVENT = 0x00050000;

constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
constexpr DWORD WAVE_MAPPED = 0x0004;
constexpr DWORD WAVE_FORMAT_DIRECT = 0x0008;

// Notices. -------------------------------------------------------------------

constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;
constexpr UINT MM_WIM_OPEN = 0x3BE;
constexpr UINT MM_WIM_CLOSE = 0x3BF;
constexpr UINT MM_WIM_DATA = 0x3C0;
constexpr UINT WOM_OPEN = MM_WOM_OPEN;
constexpr UINT WOM_CLOSE = MM_WOM_CLOSE;
constexpr UINT WOM_DONE = MM_WOM_DONE;
constexpr UINT WIM_OPEN = MM_WIM_OPEN;
constexpr UINT WIM_CLOSE = MM_WIM_CLOSE;
constexpr UINT WIM_DATA = MM_WIM_DATA;

// The callback of CALLBACK_FUNCTION. A wave-output device passes its
// HWAVEOUT as the first argument and a wave-input device its HWAVEIN, so a
// callback may be declared with the device's own handle type.
using DRVCALLBACK = void CALLBACK(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2);
using LPDRVCALLBACK = DRVCALLBACK*;
using LPWAVECALLBACK = DRVCALLBACK*;

// Headers. -------------------------------------------------------------------

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;  // the layer's own while the header is queued
    DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;

constexpr DWORD WHDR_DONE = 0x00000001;
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_BEGINLOOP = 0x00000004;
constexpr DWORD WHDR_ENDLOOP = 0x00000008;
constexpr DWORD WHDR_INQUEUE = 0x00000010;

// Wave output. ---------------------------------------------------------------

UINT waveOutGetNumDevs();
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
MMRESULT waveOutReset(HWAVEOUT device);
// Left channel in the low 16 bits, right channel in the high 16 bits.
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
MMRESULT waveOutGetVolume(HWAVEOUT device, LPDWORD volume);

// Wave input. ----------------------------------------------------------------

UINT waveInGetNumDevs();
MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInClose(HWAVEIN device);
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInStop(HWAVEIN device);
MMRESULT waveInReset(HWAVEIN device);

// Mixer. ---------------------------------------------------------------------

UINT mixerGetNumDevs();
MMRESULT mixerOpen(LPHMIXER mixer, UINT mixerId, DWORD_PTR callback, DWORD_PTR instance,
                   DWORD flags);
MMRESULT mixerClose(HMIXER mixer);
MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, LPMIXERLINEA line, DWORD flags);
MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, LPMIXERLINECONTROLSA controls, DWORD flags);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags);

// Device capabilities. --------------------------------------------------------
// Device ids run from 0 to waveOutGetNumDevs() - 1 (waveIn alike); WAVE_MAPPER
// and 0 open the driver's own device. szPname is UTF-8, cut to fit.

struct WAVEOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};
using LPWAVEOUTCAPSA = WAVEOUTCAPSA*;

struct WAVEINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
using LPWAVEINCAPSA = WAVEINCAPSA*;

MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT capsSize);
MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT capsSize);
