// The virtual device: a driver whose streams finish buffers when the test
// says so (or in real time), with scripted results and described mixers.
#include "platform/posix/testing/virtual_audio.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/drivers/realtime_clock.h"

namespace platform {
namespace {

// One open stream. OpenOn makes it and lists it in the state, the layer passes it back as an
// opaque pointer, and Close unlists and deletes it. The const members are fixed at opening.
struct VirtualStream {
    VirtualStream(WaveDirection way, UINT deviceId, const WAVEFORMATEX& format, bool realTime)
        : direction(way),
          device(deviceId),
          paced(realTime),
          echoes(format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels == 1 &&
                 format.nSamplesPerSec == 8000 && format.wBitsPerSample == 16),
          clock(format.nAvgBytesPerSec) {}

    const WaveDirection direction;
    const UINT device;
    // Opened in real-time mode: the layer paces it on its shared threads and
    // stepping does not apply. Otherwise it waits for steps on its device's
    // own thread (and for the clock, while real-time mode is on).
    const bool paced;
    // Mono 16-bit PCM at 8000 samples a second, so that two bytes are one step of the timeline.
    const bool echoes;  // its format can carry the echo path
    RealTimeClock clock;
    int64_t position = 0;  // on the echo's timeline: where its next sample is
    // Guarded by the state's mutex.
    bool aborted = false;
    size_t credits = 0;    // buffers the test lets finish
    size_t delivered = 0;  // done notices that have returned
};

// What the test has scripted and what the driver has to report, guarded by the one mutex. The
// changed condition serves two kinds of waiter: Transfer waits for credits, aborts and real-time
// mode, Finish for done notices and closes. Each has its own predicate, so a notifier has to wake
// them all.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    virtual_audio::Script script;
    bool realTime = false;
    std::vector<VirtualStream*> streams;  // open, oldest first
    // Buffers lie end to end here; the two lists that follow have one entry per buffer and must
    // grow together with it.
    std::vector<uint8_t> playedBytes;
    std::vector<size_t> playedLengths;
    std::vector<UINT> playedDevices;  // the device of each played buffer
    std::vector<std::string> outputNames{virtual_audio::kDefaultDeviceName};
    std::vector<std::string> inputNames{virtual_audio::kDefaultDeviceName};
    std::vector<uint8_t> input;
    // Bytes of input already recorded; never more than input holds.
    size_t inputRead = 0;
    // The echo path (none while room is empty) and what the microphone is
    // yet to hear of it, from sample heardFrom of the timeline on.
    int echoDelay = 0;
    // The echo's gain at each sample after the delay: {0.5, 0.25} gives half the sound at first
    // and a quarter one sample later.
    std::vector<double> room;
    // Where on the timeline, in samples, the last echo transfer ended; a new stream starts here.
    int64_t now = 0;
    int lateness = 0;
    uint32_t lateState = 1;
    std::deque<double> heard;
    int64_t heardFrom = 0;
    std::vector<MixerModel> mixers;
    int openMixers = 0;
    DWORD lastVolume = 0;
    int volumeCalls = 0;
};

State& TheState() {
    static State* state = new State;  // outlives every device thread
    return *state;
}

constexpr UINT kAnyDevice = WAVE_MAPPER;

// New streams are appended, so searching from the end finds the latest opened one. The caller must
// hold the mutex; null means that none matches.
VirtualStream* Latest(State& state, WaveDirection direction, UINT device = kAnyDevice) {
    for (auto it = state.streams.rbegin(); it != state.streams.rend(); ++it) {
        if ((*it)->direction == direction && (device == kAnyDevice || (*it)->device == device)) {
            return *it;
        }
    }
    return nullptr;
}

// All three lists have to grow here, because Played finds where a buffer starts by adding up the
// lengths before it.
void LogPlayed(State& state, UINT device, const BYTE* data, DWORD length) {
    state.playedBytes.insert(state.playedBytes.end(), data, data + length);
    state.playedLengths.push_back(length);
    state.playedDevices.push_back(device);
}

// Returns a reference into the state, to be used only while the caller holds the mutex.
const std::vector<std::string>& Names(const State& state, WaveDirection direction) {
    return direction == WaveDirection::kOutput ? state.outputNames : state.inputNames;
}

// Gives the fed bytes first and zeros after them, so a recording is filled to its full length:
// with 100 bytes left and 320 wanted, 100 are copied and 220 set to zero.
void TakeInput(State& state, BYTE* data, DWORD length) {
    const size_t available = state.input.size() - state.inputRead;
    const size_t taken = std::min<size_t>(available, length);
    if (taken > 0) {
        std::memcpy(data, state.input.data() + state.inputRead, taken);
        state.inputRead += taken;
    }
    std::memset(data + taken, 0, length - taken);
}

// The echo. -------------------------------------------------------------------

// The echo never holds more than this (16 s) for a microphone that does not
// record.
constexpr size_t kHeardLimit = size_t{16} * 8000;

// The echo needs a room, a fitting format and a stepped stream. A stream opened in real-time mode
// neither feeds nor hears it, nor does it move the timeline.
bool Echoes(const State& state, const VirtualStream& stream) {
    return !state.room.empty() && stream.echoes && !stream.paced;
}

// Adds the played sound, spread by the room, to what the microphone will hear. With position 0,
// heardFrom 0, a delay of 80 and the room {0.5, 0.25}, a first sample of 1000 adds 500 at 80 and
// 250 at 81. Needs the state's mutex held.
void SendEcho(State& state, VirtualStream& stream, const BYTE* data, DWORD length) {
    const size_t count = length / 2;
    const int64_t first = stream.position + state.echoDelay;
    const size_t reach = static_cast<size_t>(first - state.heardFrom) + count + state.room.size();
    // A buffer whose echo would begin before heardFrom is left out whole, since that stretch has
    // been heard or discarded. reach means something only past this test: a negative difference
    // would wrap around.
    if (first >= state.heardFrom) {
        if (state.heard.size() < reach) {
            state.heard.resize(reach, 0.0);
        }
        for (size_t i = 0; i < count; ++i) {
            int16_t sample = 0;
            std::memcpy(&sample, data + 2 * i, 2);
            const size_t at = static_cast<size_t>(first - state.heardFrom) + i;
            for (size_t k = 0; k < state.room.size(); ++k) {
                // Adds rather than stores, because the echo tails of neighbouring samples and
                // buffers overlap.
                state.heard[at + k] += state.room[k] * sample;
            }
        }
    }
    // The oldest samples go first, and heardFrom moves on with each, so that heard[0] remains the
    // sample at heardFrom.
    while (state.heard.size() > kHeardLimit) {
        state.heard.pop_front();
        ++state.heardFrom;
    }
}

// Mixes the echo into the input already in data, so it has to run after TakeInput, and before
// Moved changes the stream's position.
void HearEcho(State& state, const VirtualStream& stream, BYTE* data, DWORD length) {
    const size_t count = length / 2;
    for (size_t i = 0; i < count; ++i) {
        const int64_t at = stream.position + static_cast<int64_t>(i);
        // No echo is held for this sample, so the input stays as it was fed.
        if (at < state.heardFrom ||
            at - state.heardFrom >= static_cast<int64_t>(state.heard.size())) {
            continue;
        }
        int16_t sample = 0;
        std::memcpy(&sample, data + 2 * i, 2);
        const double sum = sample + state.heard[static_cast<size_t>(at - state.heardFrom)];
        // Clamped before the conversion, as a loud sum does not fit 16 bits: 30000 plus 5000 is
        // stored as 32767.
        sample = static_cast<int16_t>(std::lround(std::min(32767.0, std::max(-32768.0, sum))));
        std::memcpy(data + 2 * i, &sample, 2);
    }
    // What was heard is gone.
    const int64_t end = stream.position + static_cast<int64_t>(count);
    while (state.heardFrom < end && !state.heard.empty()) {
        state.heard.pop_front();
        ++state.heardFrom;
    }
    // With nothing left to hear, the start jumps to the end of this recording, so that later
    // echoes are placed from there: an empty echo at 0 and a recording of 160 samples give 160.
    if (state.heard.empty() && state.heardFrom < end) {
        state.heardFrom = end;
    }
}

// A transfer of `length` bytes ended: the stream and the timeline move on.
void Moved(State& state, VirtualStream& stream, DWORD length) {
    // Two bytes are one sample, so 320 bytes move the stream by 160. now takes the position of the
    // stream that moved last.
    stream.position += length / 2;
    state.now = stream.position;
}

// Driver entries. ------------------------------------------------------------

bool Select(const char*) {
    return true;
}

// A scripted failure comes before the real format check. Output has no query result of its own and
// uses the one for opening; the device number plays no part.
MMRESULT QueryOn(WaveDirection direction, UINT, const WAVEFORMATEX& format) {
    State& state = TheState();
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        const MMRESULT scripted =
            direction == WaveDirection::kOutput ? state.script.outputOpen : state.script.inputQuery;
        if (scripted != MMSYSERR_NOERROR) {
            return scripted;
        }
    }
    return CheckWaveFormat(format);
}

// The script is consulted first, so a scripted failure is returned even for a bad format. On
// success the stream starts at the timeline's present position and keeps the real-time mode in
// force now, whatever is set later.
MMRESULT OpenOn(WaveDirection direction, UINT device, const WAVEFORMATEX& format, void** stream) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    const MMRESULT scripted =
        direction == WaveDirection::kOutput ? state.script.outputOpen : state.script.inputOpen;
    if (scripted != MMSYSERR_NOERROR) {
        return scripted;
    }
    if (MMRESULT result = CheckWaveFormat(format)) {
        return result;
    }
    auto* opened = new (std::nothrow) VirtualStream(direction, device, format, state.realTime);
    if (opened == nullptr) {
        return MMSYSERR_NOMEM;
    }
    opened->position = state.now;
    state.streams.push_back(opened);
    *stream = opened;
    return MMSYSERR_NOERROR;
}

MMRESULT Query(WaveDirection direction, const WAVEFORMATEX& format) {
    return QueryOn(direction, 0, format);
}

MMRESULT Open(WaveDirection direction, const WAVEFORMATEX& format, void** stream) {
    return OpenOn(direction, 0, format, stream);
}

UINT DeviceCount(WaveDirection direction) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    return static_cast<UINT>(Names(state, direction).size());
}

// Returns a copy, as SetDevices can replace the list once the lock is released. A number past the
// end gives an empty name.
std::string DeviceName(WaveDirection direction, UINT device) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::vector<std::string>& names = Names(state, direction);
    return device < names.size() ? names[device] : std::string();
}

void Close(void* stream) {
    State& state = TheState();
    auto* closing = static_cast<VirtualStream*>(stream);
    {
        // The stream leaves the list under the lock before it is deleted, so a Finish waiting on
        // it wakes, no longer finds it and does not read it.
        std::lock_guard<std::mutex> hold(state.mutex);
        state.streams.erase(std::remove(state.streams.begin(), state.streams.end(), closing),
                            state.streams.end());
        state.changed.notify_all();
    }
    delete closing;
}

// Waits for a step or real time. True when the buffer counts as done with
// the driver; false when it was aborted unplayed. Returns with the lock held.
bool Transfer(State& state, VirtualStream& stream, std::unique_lock<std::mutex>& lock,
              DWORD length) {
    state.changed.wait(lock,
                       [&] { return stream.credits > 0 || stream.aborted || state.realTime; });
    // An abort wins over a credit, and a credit found here wins over real time, so that buffer
    // finishes without waiting for the clock.
    if (stream.aborted) {
        return false;
    }
    if (stream.credits > 0) {
        --stream.credits;
        return true;
    }
    // The clock can block for a whole buffer's time, so the mutex is released meanwhile for the
    // test and the other streams. An abort may come in during that time, which is why the flag is
    // read again afterwards.
    lock.unlock();
    stream.clock.Wait(length);
    lock.lock();
    return !stream.aborted;
}

// A paced stream is called when its time has come: it never waits.
void Play(void* opaque, const BYTE* data, DWORD length) {
    State& state = TheState();
    auto& stream = *static_cast<VirtualStream*>(opaque);
    std::unique_lock<std::mutex> lock(state.mutex);
    // An aborted buffer is neither logged nor sent to the echo, and the timeline stays where it
    // was.
    if (stream.paced || Transfer(state, stream, lock, length)) {
        LogPlayed(state, stream.device, data, length);
        if (Echoes(state, stream)) {
            SendEcho(state, stream, data, length);
            Moved(state, stream, length);
        }
    }
}

DWORD Record(void* opaque, BYTE* data, DWORD length) {
    State& state = TheState();
    auto& stream = *static_cast<VirtualStream*>(opaque);
    std::unique_lock<std::mutex> lock(state.mutex);
    // An aborted recording returns 0 bytes and uses up none of the fed input.
    if (!stream.paced && !Transfer(state, stream, lock, length)) {
        return 0;
    }
    TakeInput(state, data, length);
    if (Echoes(state, stream)) {
        HearEcho(state, stream, data, length);
        Moved(state, stream, length);
    }
    return length;
}

void Abort(void* opaque, bool aborting) {
    State& state = TheState();
    auto& stream = *static_cast<VirtualStream*>(opaque);
    {
        // Two waits may have to end: the one for a step and the one in the clock. The flag is set
        // first, because Transfer reads it as soon as the clock lets go and would otherwise count
        // the buffer as done.
        std::lock_guard<std::mutex> hold(state.mutex);
        stream.aborted = aborting;
        state.changed.notify_all();
    }
    stream.clock.Abort(aborting);
}

// Gives the scripted result of a call. Preparing can fail only for output, starting and resetting
// only for input, while the close notice is the same for both directions.
MMRESULT Fault(void* opaque, WaveCall call) {
    State& state = TheState();
    auto& stream = *static_cast<VirtualStream*>(opaque);
    const bool output = stream.direction == WaveDirection::kOutput;
    std::lock_guard<std::mutex> hold(state.mutex);
    virtual_audio::Script& script = state.script;
    switch (call) {
        case WaveCall::kPrepare:
            // Counts down over all output streams: with 2 failures set, the first two prepares
            // return prepareResult and the third succeeds.
            if (output && script.outputPrepareFailures > 0) {
                --script.outputPrepareFailures;
                return script.prepareResult;
            }
            return MMSYSERR_NOERROR;
        case WaveCall::kStart:
            return output ? MMSYSERR_NOERROR : script.inputStart;
        case WaveCall::kReset:
            return output ? MMSYSERR_NOERROR : script.inputReset;
        case WaveCall::kCloseNotice:
            return script.closeNotice ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
        default:
            return MMSYSERR_NOERROR;
    }
}

bool Paced(const void* opaque) {
    return static_cast<const VirtualStream*>(opaque)->paced;
}

std::chrono::steady_clock::time_point Due(void* opaque, DWORD length) {
    return static_cast<VirtualStream*>(opaque)->clock.Next(length);
}

void OnEvent(void* opaque, StreamEvent event) {
    // Going idle concerns only the clock. Any other event counts as a done notice that has
    // returned, which is what Finish waits for.
    if (event == StreamEvent::kIdle) {
        static_cast<VirtualStream*>(opaque)->clock.Idle();
        return;
    }
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    ++static_cast<VirtualStream*>(opaque)->delivered;
    state.changed.notify_all();
}

void SetVolume(void*, DWORD volume) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.lastVolume = volume;
    ++state.volumeCalls;
}

// Mixers: a handle is the mixer's index plus one.

UINT MixerCount() {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    return static_cast<UINT>(state.mixers.size());
}

MMRESULT MixerOpen(UINT index, void** mixer) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (index >= state.mixers.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    MixerModel& model = state.mixers[index];
    // A scripted failure leaves both open counts and the caller's handle as they were.
    if (model.openResult != MMSYSERR_NOERROR) {
        return model.openResult;
    }
    ++model.opens;
    ++state.openMixers;
    *mixer = reinterpret_cast<void*>(static_cast<uintptr_t>(index) + 1);
    return MMSYSERR_NOERROR;
}

MixerModel* ModelOf(State& state, void* mixer) {
    // A null handle wraps around to the largest uintptr_t and fails the range test, like a handle
    // past the end of the list.
    const uintptr_t index = reinterpret_cast<uintptr_t>(mixer) - 1;
    return index < state.mixers.size() ? &state.mixers[index] : nullptr;
}

void MixerClose(void* mixer) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    --state.openMixers;
    if (MixerModel* model = ModelOf(state, mixer)) {
        ++model->closes;
    }
}

// Runs a query on the model behind a handle while holding the mutex, so the query must not lock
// the state again. An unknown handle gives MMSYSERR_INVALHANDLE and the query does not run.
template <typename Query>
MMRESULT OnModel(void* mixer, Query query) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    MixerModel* model = ModelOf(state, mixer);
    return model != nullptr ? query(*model) : MMSYSERR_INVALHANDLE;
}

MMRESULT MixerGetLineInfo(void* mixer, MIXERLINEA* line, DWORD query) {
    return OnModel(mixer, [&](MixerModel& model) { return ModelGetLineInfo(model, line, query); });
}

MMRESULT MixerGetLineControls(void* mixer, MIXERLINECONTROLSA* controls, DWORD query) {
    return OnModel(mixer,
                   [&](MixerModel& model) { return ModelGetLineControls(model, controls, query); });
}

MMRESULT MixerGetControlDetails(void* mixer, MIXERCONTROLDETAILS* details, DWORD query) {
    return OnModel(
        mixer, [&](MixerModel& model) { return ModelGetControlDetails(model, details, query); });
}

MMRESULT MixerSetControlDetails(void* mixer, const MIXERCONTROLDETAILS* details, DWORD query) {
    return OnModel(
        mixer, [&](MixerModel& model) { return ModelSetControlDetails(model, details, query); });
}

// Finishes up to n buffers of the latest stream of `direction`, one at a
// time, each waited for until its notice has returned.
size_t Finish(WaveDirection direction, size_t n, UINT device = kAnyDevice) {
    State& state = TheState();
    size_t finished = 0;
    while (finished < n) {
        std::unique_lock<std::mutex> lock(state.mutex);
        VirtualStream* stream = Latest(state, direction, device);
        if (stream == nullptr) {
            break;
        }
        // The state is unlocked while the layer is asked about its queue, so the stream is looked
        // up again before it gets a credit.
        lock.unlock();
        const WaveQueueStatus status = QueueStatus(stream);
        // With no buffer to finish, a credit would be left over and let a later buffer through at
        // once.
        if (!status.runs || (status.queued == 0 && !status.inFlight)) {
            break;
        }
        lock.lock();
        if (Latest(state, direction, device) != stream) {
            break;
        }
        // Read under the same lock that grants the credit, so the notice cannot come in between:
        // with 4 delivered, the wait ends at 5.
        const size_t target = stream->delivered + 1;
        ++stream->credits;
        state.changed.notify_all();
        // A safety net only: a working device answers at once.
        const bool done = state.changed.wait_for(lock, std::chrono::seconds(10), [&] {
            // The order of the two tests matters: delivered is read only when the stream is still
            // the latest listed one, as a closed stream may have been deleted.
            return Latest(state, direction, device) != stream || stream->delivered >= target;
        });
        if (!done || Latest(state, direction, device) != stream) {
            break;
        }
        ++finished;
    }
    return finished;
}

size_t Queued(WaveDirection direction) {
    State& state = TheState();
    VirtualStream* stream = nullptr;
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        stream = Latest(state, direction);
    }
    if (stream == nullptr) {
        return 0;
    }
    // The buffer the driver holds is reported apart from those waiting, so 2 queued and one in
    // flight give 3.
    const WaveQueueStatus status = QueueStatus(stream);
    return status.queued + (status.inFlight ? 1 : 0);
}

size_t CountStreams(WaveDirection direction) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    return static_cast<size_t>(
        std::count_if(state.streams.begin(), state.streams.end(),
                      [&](const VirtualStream* stream) { return stream->direction == direction; }));
}

}  // namespace

// Filled by position, so the entries have to stay in the order of AudioDriver's members. The plain
// Query and Open go through the per-device versions with device 0.
const AudioDriver kVirtualDriver = {
    "virtual",
    Select,
    Query,
    Open,
    Close,
    Play,
    Record,
    Abort,
    Fault,
    OnEvent,
    SetVolume,
    MixerCount,
    MixerOpen,
    MixerClose,
    MixerGetLineInfo,
    MixerGetLineControls,
    MixerGetControlDetails,
    MixerSetControlDetails,
    Paced,
    Due,
    DeviceCount,
    DeviceName,
    QueryOn,
    OpenOn,
};

// The driver is added before it is selected, and the name selected has to match the one in
// kVirtualDriver. The reset then puts the device into its default state for the test.
void UseVirtualAudio() {
    AddAudioDriver(kVirtualDriver);
    SelectAudioDriver("virtual");
    virtual_audio::Reset();
}

namespace virtual_audio {

void Reset() {
    // Comes before the lock is taken: driver entries such as Close and Abort lock the same mutex,
    // which is not recursive, so closing devices while holding it could deadlock.
    CloseAllWaveDevices();
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.script = Script{};
    state.realTime = false;
    state.playedBytes.clear();
    state.playedLengths.clear();
    state.playedDevices.clear();
    state.outputNames = {kDefaultDeviceName};
    state.inputNames = {kDefaultDeviceName};
    state.input.clear();
    state.inputRead = 0;
    state.echoDelay = 0;
    state.room.clear();
    // The timeline, the held echo and its start go back to zero together; otherwise new streams
    // would start at 0 while the echo was still counted from an old position.
    state.now = 0;
    state.lateness = 0;
    state.heard.clear();
    state.heardFrom = 0;
    state.mixers.clear();
    state.openMixers = 0;
    state.lastVolume = 0;
    state.volumeCalls = 0;
    state.changed.notify_all();
}

// An empty room turns the echo off, and a negative delay counts as none. Echo already on its way
// keeps the path it was sent with.
void SetEchoPath(int delaySamples, std::vector<double> room) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.echoDelay = std::max(0, delaySamples);
    state.room = std::move(room);
}

// Gives the timeline in nanoseconds: at 8000 samples a second each sample is 125000, so 160
// samples read as 20000000. With a lateness set, each call adds between 0 and that many samples,
// so successive readings can go backwards.
int64_t EchoClock() {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    int64_t late = 0;
    if (state.lateness > 0) {
        // A linear congruential generator, taken modulo 2^32 by unsigned overflow. The low bits of
        // such a generator repeat after few steps, so they are shifted out before the remainder is
        // formed.
        state.lateState = state.lateState * 1664525u + 1013904223u;
        late = static_cast<int64_t>((state.lateState >> 8) %
                                    static_cast<uint32_t>(state.lateness + 1));
    }
    return (state.now + late) * 125000;
}

// The same seed gives the same series of delays, which keeps a test repeatable. Zero or a negative
// number turns lateness off.
void SetEchoClockLateness(int samples, uint32_t seed) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.lateness = std::max(0, samples);
    state.lateState = seed;
}

// Replaces the script whole, so a partly used count of prepare failures starts again from the
// given one.
void SetScript(const Script& script) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.script = script;
}

size_t FinishOutput(size_t n) {
    return Finish(WaveDirection::kOutput, n);
}
size_t FinishOutputOn(UINT device, size_t n) {
    return Finish(WaveDirection::kOutput, n, device);
}
size_t FinishInput(size_t n) {
    return Finish(WaveDirection::kInput, n);
}

// Appends behind the input not yet recorded; bytes already read stay stored until Reset.
void FeedInput(const void* data, size_t length) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    const auto* bytes = static_cast<const uint8_t*>(data);
    state.input.insert(state.input.end(), bytes, bytes + length);
}

// Unpaced streams waiting for a step wake up and go over to their clocks. Streams opened while the
// mode is on are paced by the layer and stay so after it is turned off.
void SetRealTime(bool on) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.realTime = on;
    state.changed.notify_all();
}

// Cuts the flat record into buffers again: lengths 320 and 160 give bytes 0 to 319 and 320 to 479.
// The result is a copy, which further playing does not change.
std::vector<std::vector<uint8_t>> Played() {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    std::vector<std::vector<uint8_t>> played;
    played.reserve(state.playedLengths.size());
    size_t offset = 0;
    for (size_t length : state.playedLengths) {
        played.emplace_back(
            state.playedBytes.begin() + static_cast<std::ptrdiff_t>(offset),
            state.playedBytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    }
    return played;
}

std::vector<std::vector<uint8_t>> PlayedOn(UINT device) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    std::vector<std::vector<uint8_t>> played;
    size_t offset = 0;
    for (size_t i = 0; i < state.playedLengths.size(); ++i) {
        const size_t length = state.playedLengths[i];
        if (state.playedDevices[i] == device) {
            played.emplace_back(
                state.playedBytes.begin() + static_cast<std::ptrdiff_t>(offset),
                state.playedBytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
        }
        // Moves past the buffers of other devices as well, since the bytes of all devices lie in
        // one row.
        offset += length;
    }
    return played;
}

void ClearPlayed() {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.playedBytes.clear();
    state.playedLengths.clear();
    state.playedDevices.clear();
}

// Changes the names and counts reported from now on; streams already open keep their device
// number.
void SetDevices(std::vector<std::string> outputs, std::vector<std::string> inputs) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.outputNames = std::move(outputs);
    state.inputNames = std::move(inputs);
}

// Makes room for this much on top of what is logged already, so that logging up to that amount
// does not reallocate the lists.
void ReservePlayed(size_t bytes, size_t buffers) {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.playedBytes.reserve(state.playedBytes.size() + bytes);
    state.playedLengths.reserve(state.playedLengths.size() + buffers);
    state.playedDevices.reserve(state.playedDevices.size() + buffers);
}

size_t OpenOutputs() {
    return CountStreams(WaveDirection::kOutput);
}
size_t OpenInputs() {
    return CountStreams(WaveDirection::kInput);
}
size_t QueuedOutput() {
    return Queued(WaveDirection::kOutput);
}
size_t QueuedInput() {
    return Queued(WaveDirection::kInput);
}

DWORD LastOutputVolume() {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.lastVolume;
}

int OutputVolumeCalls() {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.volumeCalls;
}

// Ids are assigned in the function's own copy before the lock is taken. A handle is only an index,
// so one opened earlier refers to whatever model now stands in its place.
void SetMixers(std::vector<MixerModel> mixers) {
    for (MixerModel& mixer : mixers) {
        AssignMixerIds(mixer);
    }
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.mixers = std::move(mixers);
}

// Returns a copy taken under the lock, in which a test can read the opens and closes counted so
// far; changing it does not affect the device.
std::vector<MixerModel> Mixers() {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.mixers;
}

int OpenMixers() {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.openMixers;
}

// Builds only a description; its ids are assigned when it is passed to SetMixers. The speakers
// with a wave source come first, recording with a microphone source second. The arguments become
// the values of the speaker and microphone controls, while the wave control keeps its default.
MixerModel StandardMixer(DWORD speakers, DWORD microphone) {
    MixerModel mixer;
    MixerDestinationModel out;
    out.line.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    out.line.name = "Speakers";
    out.line.channels = 2;
    out.line.controls.push_back(MixerControlModel{});
    out.line.controls.back().value = speakers;
    MixerLineModel wave;
    wave.componentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    wave.name = "Wave";
    wave.controls.push_back(MixerControlModel{});
    out.sources.push_back(wave);
    MixerDestinationModel in;
    in.line.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    in.line.name = "Recording";
    MixerLineModel microphoneLine;
    microphoneLine.componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    microphoneLine.name = "Microphone";
    microphoneLine.controls.push_back(MixerControlModel{});
    microphoneLine.controls.back().value = microphone;
    in.sources.push_back(microphoneLine);
    // push_back stores copies, so both destinations have to be complete, sources included, by this
    // point.
    mixer.destinations.push_back(out);
    mixer.destinations.push_back(in);
    return mixer;
}

}  // namespace virtual_audio
}  // namespace platform
