/*
 * Finds a volume control on a platform mixer and reads or writes its value. A selector becomes a
 * component type, the type leads to a line, and the line's ID leads to the control that the value
 * calls act on. A caller therefore runs the lookup first and uses the control only if it
 * succeeded, with the mixer still open. The microphone takes a longer path through the recording
 * destination's sources. Nothing is kept between calls, so each operation repeats the lookup.
 */
#include "device/mixer_volume.h"

#include <cstring>

namespace {

HMIXEROBJ AsObject(HMIXER mixer) {
    return reinterpret_cast<HMIXEROBJ>(mixer);
}

// The microphone is the source of that type among the recording
// destination's sources, not any line of that type.
bool FindMicrophoneLine(HMIXER mixer, MIXERLINEA* line) {
    std::memset(line, 0, sizeof(*line));
    line->cbStruct = sizeof(MIXERLINEA);
    line->dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    // A failed query leaves the connection count at 0.
    mixerGetLineInfoA(AsObject(mixer), line,
                      MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE);
    // Saved before the loop because each source query below overwrites the whole line structure,
    // this count included. The destination index from this first query stays in the structure and
    // tells those queries whose sources to list.
    const DWORD connections = line->cConnections;
    if (connections == 0) {
        return false;
    }
    for (DWORD source = 0; source < connections; ++source) {
        line->dwSource = source;
        if (mixerGetLineInfoA(AsObject(mixer), line,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
            MMSYSERR_NOERROR) {
            return false;
        }
        if (line->dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
            // The first microphone source decides the result: a line ID of 0 counts as not found,
            // and later sources are not tried.
            return line->dwLineID != 0;
        }
    }
    return false;
}

}  // namespace

DWORD ComponentTypeForSelector(uint32_t selector) {
    switch (selector) {
        case 1:
            return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
        case 2:
            return MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER;
        case 3:
            return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
        default:
            // Selector 4, which CAudio uses for the speakers, arrives here, as does 0.
            return MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    }
}

int FindVolumeControl(HMIXER mixer, DWORD componentType, DWORD controlType,
                      MIXERCONTROLA* control) {
    MIXERLINEA line{};
    if (componentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
        if (!FindMicrophoneLine(mixer, &line)) {
            return 0;
        }
    } else {
        line.cbStruct = sizeof(MIXERLINEA);
        line.dwComponentType = componentType;
        if (mixerGetLineInfoA(AsObject(mixer), &line, MIXER_GETLINEINFOF_COMPONENTTYPE) !=
            MMSYSERR_NOERROR) {
            return 0;
        }
    }
    MIXERLINECONTROLSA controls{};
    controls.cbStruct = sizeof(MIXERLINECONTROLSA);
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = controlType;
    // Room for exactly one control, written straight into the caller's structure.
    controls.cControls = 1;
    controls.cbmxctrl = sizeof(MIXERCONTROLA);
    controls.pamxctrl = control;
    return mixerGetLineControlsA(AsObject(mixer), &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
                   MMSYSERR_NOERROR
               ? 1
               : 0;
}

namespace {

// The result keeps the pointer, not a copy, so value must outlive the mixer call: a read fills it
// and a write takes from it.
MIXERCONTROLDETAILS OneValue(const MIXERCONTROLA& control, MIXERCONTROLDETAILS_UNSIGNED* value) {
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof(MIXERCONTROLDETAILS);
    details.dwControlID = control.dwControlID;
    details.cChannels = 1;  // all channels at once
    details.cMultipleItems = 0;
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    details.paDetails = value;
    return details;
}

}  // namespace

int32_t GetControlValue(HMIXER mixer, const MIXERCONTROLA& control) {
    MIXERCONTROLDETAILS_UNSIGNED value{0};
    MIXERCONTROLDETAILS details = OneValue(control, &value);
    if (mixerGetControlDetailsA(AsObject(mixer), &details,
                                MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR) {
        return -1;
    }
    return static_cast<int32_t>(value.dwValue);
}

int SetControlValue(HMIXER mixer, const MIXERCONTROLA& control, uint32_t value) {
    MIXERCONTROLDETAILS_UNSIGNED detail{value};
    MIXERCONTROLDETAILS details = OneValue(control, &detail);
    return mixerSetControlDetails(AsObject(mixer), &details,
                                  MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
                   MMSYSERR_NOERROR
               ? 1
               : 0;
}

int SetAllMixersVolume(uint32_t selector, uint32_t value) {
    const UINT count = mixerGetNumDevs();
    int result = 0;
    for (UINT index = 0; index < count; ++index) {
        HMIXER mixer = nullptr;
        if (mixerOpen(&mixer, index, 0, 0, 0) != MMSYSERR_NOERROR) {
            return 0;
        }
        MIXERCONTROLA control{};
        if (FindVolumeControl(mixer, ComponentTypeForSelector(selector),
                              MIXERCONTROL_CONTROLTYPE_VOLUME, &control) &&
            SetControlValue(mixer, control, value)) {
            // One success is enough: with two mixers where only the first has the line, the result
            // is still 1. If the second cannot be opened, the result is 0 but the first keeps its
            // new volume.
            result = 1;
        }
        mixerClose(mixer);
    }
    return result;
}
