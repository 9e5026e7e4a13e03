// A mixer device described as data, and the WinMM mixer queries answered
// from that description. The virtual device keeps its mixers this way; a
// driver with a real mixer may build one as a snapshot of it.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/winmm/wave_types.h"

namespace platform {

// An identifier the model assigns itself (AssignMixerIds).
constexpr DWORD kAutoMixerId = 0xFFFFFFFF;

struct MixerControlModel {
    DWORD type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    DWORD value = 0;
    DWORD minimum = 0;
    DWORD maximum = 65535;
    MMRESULT readResult = MMSYSERR_NOERROR;   // nonzero: reading the value fails so
    MMRESULT writeResult = MMSYSERR_NOERROR;  // nonzero: writing the value fails so
    DWORD id = kAutoMixerId;
    int writes = 0;  // values written into this control
};

struct MixerLineModel {
    DWORD componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    DWORD lineId = kAutoMixerId;
    DWORD channels = 1;
    std::string name;
    std::vector<MixerControlModel> controls;
};

struct MixerDestinationModel {
    MixerLineModel line;
    std::vector<MixerLineModel> sources;
    // Nonzero: asking for a source line of this destination fails so.
    MMRESULT sourceQueryResult = MMSYSERR_NOERROR;
};

struct MixerModel {
    std::string name = "Virtual Mixer";
    std::vector<MixerDestinationModel> destinations;
    MMRESULT openResult = MMSYSERR_NOERROR;  // nonzero: mixerOpen fails so
    int opens = 0;                           // successful opens
    int closes = 0;
};

// Gives every line and control still at kAutoMixerId a distinct nonzero id.
void AssignMixerIds(MixerModel& mixer);

// The queries, with `query` the flags' query part. The caller has checked
// cbStruct and the object kind.
MMRESULT ModelGetLineInfo(const MixerModel& mixer, MIXERLINEA* line, DWORD query);
MMRESULT ModelGetLineControls(const MixerModel& mixer, MIXERLINECONTROLSA* controls, DWORD query);
MMRESULT ModelGetControlDetails(const MixerModel& mixer, MIXERCONTROLDETAILS* details, DWORD query);
MMRESULT ModelSetControlDetails(MixerModel& mixer, const MIXERCONTROLDETAILS* details, DWORD query);

// The control with `controlId`, or null.
MixerControlModel* FindModelControl(MixerModel& mixer, DWORD controlId);
// The first control of `controlType` on the first line of `componentType`
// (destinations first, then sources), or null.
MixerControlModel* FindModelControl(MixerModel& mixer, DWORD componentType, DWORD controlType);

}  // namespace platform
