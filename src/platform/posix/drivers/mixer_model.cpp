/*
 * Answers WinMM mixer queries from a MixerModel, a tree of destinations, their source lines and
 * the controls on each. AssignMixerIds hands out the ids by which the line and control queries
 * later look things up. ModelGetLineInfo settles on one Place and has Describe write it out; the
 * control queries find a control by its id, or a line first, and copy between it and the caller's
 * structure. Nothing here takes a lock, and only AssignMixerIds and ModelSetControlDetails write
 * to the model.
 */
#include "platform/posix/drivers/mixer_model.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// A line with where it sits: destination index, and source index or -1.
struct Place {
    // Points into the model, so a Place holds only while the model's vectors stay unchanged.
    const MixerLineModel* line = nullptr;
    DWORD destination = 0;
    int source = -1;
    // How many sources feed a destination; 0 for a source line.
    DWORD connections = 0;
};

// Cuts a long name to size - 1 bytes. string::copy adds no terminator, so the zero fill supplies
// it and also clears what the caller's buffer held; size must be at least 1.
void CopyName(char* out, size_t size, const std::string& name) {
    std::memset(out, 0, size);
    name.copy(out, std::min(name.size(), size - 1));
}

// Visits all destinations before any source, and stops with true as soon as visit returns true.
// Searches rely on this order: when a destination and a source both match, the destination wins.
template <typename Visit>
bool ForEachLine(const MixerModel& mixer, Visit visit) {
    for (size_t d = 0; d < mixer.destinations.size(); ++d) {
        const MixerDestinationModel& destination = mixer.destinations[d];
        Place place{&destination.line, static_cast<DWORD>(d), -1,
                    static_cast<DWORD>(destination.sources.size())};
        if (visit(place)) {
            return true;
        }
    }
    for (size_t d = 0; d < mixer.destinations.size(); ++d) {
        const MixerDestinationModel& destination = mixer.destinations[d];
        for (size_t s = 0; s < destination.sources.size(); ++s) {
            Place place{&destination.sources[s], static_cast<DWORD>(d), static_cast<int>(s), 0};
            if (visit(place)) {
                return true;
            }
        }
    }
    return false;
}

// Fills the caller's structure except cbStruct, which stays as it came. A destination reports
// dwSource 0, the same as a first source, so MIXERLINE_LINEF_SOURCE is what tells the two apart.
void Describe(const MixerModel& mixer, const Place& place, MIXERLINEA* out) {
    const MixerLineModel& line = *place.line;
    out->dwDestination = place.destination;
    out->dwSource = place.source >= 0 ? static_cast<DWORD>(place.source) : 0;
    out->dwLineID = line.lineId;
    out->fdwLine = MIXERLINE_LINEF_ACTIVE | (place.source >= 0 ? MIXERLINE_LINEF_SOURCE : 0);
    out->dwUser = 0;
    out->dwComponentType = line.componentType;
    out->cChannels = line.channels;
    out->cConnections = place.connections;
    out->cControls = static_cast<DWORD>(line.controls.size());
    const std::string name = line.name.empty() ? "Line" : line.name;
    CopyName(out->szShortName, sizeof(out->szShortName), name);
    CopyName(out->szName, sizeof(out->szName), name);
    out->Target.dwType = line.componentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN
                             ? MIXERLINE_TARGETTYPE_WAVEIN
                             : MIXERLINE_TARGETTYPE_UNDEFINED;
    out->Target.dwDeviceID = 0;
    out->Target.wMid = 0;
    out->Target.wPid = 0;
    out->Target.vDriverVersion = 0x0100;
    CopyName(out->Target.szPname, sizeof(out->Target.szPname), mixer.name);
}

// Clears the whole entry first, so fields not set here read as zero. The step count is the width
// of the range: 0 to 65535 gives 65535.
void DescribeControl(const MixerControlModel& control, MIXERCONTROLA* out) {
    std::memset(out, 0, sizeof(*out));
    out->cbStruct = sizeof(MIXERCONTROLA);
    out->dwControlID = control.id;
    out->dwControlType = control.type;
    out->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
    CopyName(out->szShortName, sizeof(out->szShortName), "Volume");
    CopyName(out->szName, sizeof(out->szName), "Volume");
    out->Bounds.dwMinimum = control.minimum;
    out->Bounds.dwMaximum = control.maximum;
    out->Metrics.cSteps = control.maximum - control.minimum;
}

const MixerLineModel* FindLineById(const MixerModel& mixer, DWORD lineId) {
    const MixerLineModel* found = nullptr;
    ForEachLine(mixer, [&](const Place& place) {
        if (place.line->lineId == lineId) {
            found = place.line;
            return true;
        }
        return false;
    });
    return found;
}

}  // namespace

// Must run before lookups by id: lines or controls still at kAutoMixerId share one value, and a
// search would stop at the first of them. Ids set beforehand are kept.
void AssignMixerIds(MixerModel& mixer) {
    DWORD nextControl = 1;
    for (size_t d = 0; d < mixer.destinations.size(); ++d) {
        MixerDestinationModel& destination = mixer.destinations[d];
        auto assign = [&](MixerLineModel& line, DWORD id) {
            if (line.lineId == kAutoMixerId) {
                line.lineId = id;
            }
            for (MixerControlModel& control : line.controls) {
                if (control.id == kAutoMixerId) {
                    control.id = nextControl;
                }
                // Counts controls with a preset id too, so an automatic id is the control's
                // position in this walk: of three controls with the second preset to 50, the ids
                // are 1, 50 and 3.
                ++nextControl;
            }
        };
        // Destinations count down from the top and sources up from 1, which keeps the ranges
        // apart: destination 0 gets 0xFFFF0000 and its sources 1, 2 and so on; destination 1 gets
        // 0xFFFE0000 and its sources 0x10001 onwards.
        assign(destination.line, static_cast<DWORD>(0xFFFF0000 - 0x10000 * d));
        for (size_t s = 0; s < destination.sources.size(); ++s) {
            assign(destination.sources[s], static_cast<DWORD>(0x10000 * d + s + 1));
        }
    }
}

// The same structure carries the question in and the answer out. The line is settled in found
// before Describe overwrites the fields asked with, and a failed query leaves the structure
// untouched.
MMRESULT ModelGetLineInfo(const MixerModel& mixer, MIXERLINEA* line, DWORD query) {
    Place found;
    bool ok = false;
    switch (query) {
        case MIXER_GETLINEINFOF_DESTINATION:
            if (line->dwDestination >= mixer.destinations.size()) {
                return MMSYSERR_INVALPARAM;
            }
            found =
                Place{&mixer.destinations[line->dwDestination].line, line->dwDestination, -1,
                      static_cast<DWORD>(mixer.destinations[line->dwDestination].sources.size())};
            ok = true;
            break;
        case MIXER_GETLINEINFOF_SOURCE: {
            if (line->dwDestination >= mixer.destinations.size()) {
                return MMSYSERR_INVALPARAM;
            }
            const MixerDestinationModel& destination = mixer.destinations[line->dwDestination];
            // Comes before the source index check, so a destination set to fail gives its own
            // result even for an index out of range.
            if (destination.sourceQueryResult != MMSYSERR_NOERROR) {
                return destination.sourceQueryResult;
            }
            if (line->dwSource >= destination.sources.size()) {
                return MMSYSERR_INVALPARAM;
            }
            found = Place{&destination.sources[line->dwSource], line->dwDestination,
                          static_cast<int>(line->dwSource), 0};
            ok = true;
            break;
        }
        case MIXER_GETLINEINFOF_LINEID:
        case MIXER_GETLINEINFOF_COMPONENTTYPE:
            // Several lines may share a component type; the first in ForEachLine order is the
            // answer.
            ok = ForEachLine(mixer, [&](const Place& place) {
                const bool match = query == MIXER_GETLINEINFOF_LINEID
                                       ? place.line->lineId == line->dwLineID
                                       : place.line->componentType == line->dwComponentType;
                if (match) {
                    found = place;
                }
                return match;
            });
            if (!ok) {
                return MIXERR_INVALLINE;
            }
            break;
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
    if (!ok) {
        return MIXERR_INVALLINE;
    }
    Describe(mixer, found, line);
    return MMSYSERR_NOERROR;
}

MMRESULT ModelGetLineControls(const MixerModel& mixer, MIXERLINECONTROLSA* controls, DWORD query) {
    if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
        // FindModelControl takes a mutable model; the control is only read here.
        auto& model = const_cast<MixerModel&>(mixer);
        const MixerControlModel* control = FindModelControl(model, controls->dwControlID);
        if (control == nullptr) {
            return MIXERR_INVALCONTROL;
        }
        DescribeControl(*control, controls->pamxctrl);
        return MMSYSERR_NOERROR;
    }
    // The remaining queries start from a line, so an unknown line id is reported before an
    // unsupported query is.
    const MixerLineModel* line = FindLineById(mixer, controls->dwLineID);
    if (line == nullptr) {
        return MIXERR_INVALLINE;
    }
    if (query == MIXER_GETLINECONTROLSF_ONEBYTYPE) {
        for (const MixerControlModel& control : line->controls) {
            if (control.type == controls->dwControlType) {
                DescribeControl(control, controls->pamxctrl);
                return MMSYSERR_NOERROR;
            }
        }
        return MIXERR_INVALCONTROL;
    }
    if (query == MIXER_GETLINECONTROLSF_ALL) {
        // Checked before anything is written, so an array too small for the whole line gets no
        // partial answer: two controls with cControls 1 fail. A larger array is accepted and its
        // extra entries stay untouched.
        if (controls->cControls < line->controls.size()) {
            return MMSYSERR_INVALPARAM;
        }
        for (size_t i = 0; i < line->controls.size(); ++i) {
            DescribeControl(line->controls[i], controls->pamxctrl + i);
        }
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_NOTSUPPORTED;
}

MMRESULT ModelGetControlDetails(const MixerModel& mixer, MIXERCONTROLDETAILS* details,
                                DWORD query) {
    if (query != MIXER_GETCONTROLDETAILSF_VALUE) {
        return MMSYSERR_NOTSUPPORTED;
    }
    auto& model = const_cast<MixerModel&>(mixer);
    const MixerControlModel* control = FindModelControl(model, details->dwControlID);
    if (control == nullptr) {
        return MIXERR_INVALCONTROL;
    }
    // Room for one value per entry is required, and one or two channels; an unknown control id has
    // been reported before this.
    if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED) || details->cChannels < 1 ||
        details->cChannels > 2) {
        return MMSYSERR_INVALPARAM;
    }
    if (control->readResult != MMSYSERR_NOERROR) {
        return control->readResult;
    }
    auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails);
    // A control holds one value for all channels, so a stereo caller gets it twice.
    for (DWORD i = 0; i < details->cChannels; ++i) {
        values[i].dwValue = control->value;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT ModelSetControlDetails(MixerModel& mixer, const MIXERCONTROLDETAILS* details,
                                DWORD query) {
    if (query != MIXER_SETCONTROLDETAILSF_VALUE) {
        return MMSYSERR_NOTSUPPORTED;
    }
    MixerControlModel* control = FindModelControl(mixer, details->dwControlID);
    if (control == nullptr) {
        return MIXERR_INVALCONTROL;
    }
    if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED) || details->cChannels < 1 ||
        details->cChannels > 2) {
        return MMSYSERR_INVALPARAM;
    }
    // The configured failure applies only to well-formed requests, and leaves both the value and
    // the write count as they were.
    if (control->writeResult != MMSYSERR_NOERROR) {
        return control->writeResult;
    }
    // Values are stored as given: the caller's unsigned value passes unchanged.
    control->value = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails)->dwValue;
    // Counts successful writes, including one that stores the value already there. Only the first
    // channel's entry was taken above, even when two were passed.
    ++control->writes;
    return MMSYSERR_NOERROR;
}

// Goes through each destination and then its own sources, the order in which AssignMixerIds
// numbers controls. The pointer leads into the model's vectors and lasts until they change.
MixerControlModel* FindModelControl(MixerModel& mixer, DWORD controlId) {
    for (MixerDestinationModel& destination : mixer.destinations) {
        for (MixerControlModel& control : destination.line.controls) {
            if (control.id == controlId) {
                return &control;
            }
        }
        for (MixerLineModel& source : destination.sources) {
            for (MixerControlModel& control : source.controls) {
                if (control.id == controlId) {
                    return &control;
                }
            }
        }
    }
    return nullptr;
}

MixerControlModel* FindModelControl(MixerModel& mixer, DWORD componentType, DWORD controlType) {
    const MixerLineModel* found = nullptr;
    ForEachLine(mixer, [&](const Place& place) {
        if (place.line->componentType == componentType) {
            found = place.line;
            return true;
        }
        return false;
    });
    if (found == nullptr) {
        return nullptr;
    }
    // Only the first line of the component type is searched. If it lacks such a control the result
    // is null, even when a later line of that type has one.
    for (const MixerControlModel& control : found->controls) {
        if (control.type == controlType) {
            // The mixer came in mutable; const was added only by ForEachLine's signature.
            return const_cast<MixerControlModel*>(&control);
        }
    }
    return nullptr;
}

}  // namespace platform
