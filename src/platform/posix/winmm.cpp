// The POSIX WinMM layer: handles, header bookkeeping, one notice thread per
// open device, and the mixer handles, over the driver in use.
#include "platform/posix/winmm.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/posix/audio_driver.h"

namespace platform {
namespace {

using OutputProc = void (*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
using InputProc = void (*)(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// Handle values are identifiers that are never reused, so a stale handle
// fails instead of reaching another device. Mixer handles start high so that
// they are never mistaken for a mixer index.
constexpr uintptr_t kFirstWaveId = 0x1000;
// Indexes and handles share one number space in MixerObject, which looks a value up as a handle
// first. An index would have to reach 0x100000 to be taken for the first handle given out.
constexpr uintptr_t kFirstMixerId = 0x100000;

// One open wave stream and its notice thread. The mutex guards the lists, the state flags, the
// volume and the flags of the headers handed in. The identity, driver, stream and callback fields
// are set before the thread starts and are then read without the lock. A header moves from the
// queue to inFlight to the done list, and is held in only one of these places at a time because
// lpNext serves both lists.
struct WaveDevice {
    uintptr_t id = 0;
    WaveDirection direction = WaveDirection::kOutput;
    // Taken once at open, so the stream keeps its driver even if another becomes current. The
    // driver table must therefore outlive every stream opened on it.
    const AudioDriver* driver = nullptr;
    void* stream = nullptr;
    DWORD callbackType = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;

    std::mutex mutex;
    std::condition_variable work;     // wakes the device thread
    std::condition_variable settled;  // wakes a reset waiting for the notices
    WAVEHDR* queueHead = nullptr;     // queued, linked through lpNext
    WAVEHDR* queueTail = nullptr;
    WAVEHDR* doneHead = nullptr;  // finished, notice not yet delivered
    WAVEHDR* doneTail = nullptr;
    // At most one header at a time. It keeps WHDR_INQUEUE while it is here, so it can be neither
    // unprepared nor queued again.
    WAVEHDR* inFlight = nullptr;  // with the driver
    // Needed apart from doneHead: the header leaves the done list before its notice runs, so an
    // empty list alone does not mean that the last notice has returned.
    bool delivering = false;      // a done notice is running
    // Keeps kIdle to one event per idle spell. Delivering a notice, starting a transfer, queueing
    // a header or starting an input clears it.
    bool idleReported = false;
    bool started = false;  // input: recording
    bool paused = false;   // output: waveOutPause
    // A count rather than a flag, because a reset and a stop may overlap on different threads.
    // Transfers resume only when the last of them has let go.
    int holding = 0;       // resets and stops under way: nothing new starts
    // Set by an ordinary close: pending notices are still delivered, then the close notice. The
    // killed flag below ends the thread without delivering what is pending.
    bool closing = false;
    bool killed = false;
    bool finishing = false;  // the thread has left its loop
    bool closeNotice = true;
    // What waveOutGetVolume reports until waveOutSetVolume stores another value. The driver is not
    // asked for it.
    DWORD volume = 0xFFFFFFFF;
    // Kept apart from thread.get_id(), which no longer names the thread once it is detached. The
    // thread writes it under the mutex; calls compare it with their own id to learn whether they
    // run inside a notice.
    std::thread::id threadId;
    std::thread thread;

    bool IsOutput() const { return direction == WaveDirection::kOutput; }
};

// An open mixer with the driver that opened it, so that later calls and the close go to that
// driver even if the current one has changed.
struct MixerHandle {
    const AudioDriver* driver;
    void* mixer;
};

// Never destroyed: a device thread left running at exit must not find them
// gone.
std::mutex& g_registry = *new std::mutex;
// Shared ownership lets a call go on using a device after it has released the registry lock, even
// if the entry is erased meanwhile. No path takes a device mutex while holding g_registry, or the
// other way round; keep it so, or two threads could deadlock.
auto& g_devices = *new std::unordered_map<uintptr_t, std::shared_ptr<WaveDevice>>;
auto& g_mixers = *new std::unordered_map<uintptr_t, MixerHandle>;
uintptr_t g_nextWaveId = kFirstWaveId;
uintptr_t g_nextMixerId = kFirstMixerId;

// Looks a handle up and returns a counted reference. An input handle passed to an output call, or
// the reverse, is treated like an unknown one, so callers report MMSYSERR_INVALHANDLE for both.
std::shared_ptr<WaveDevice> FindDevice(const void* handle, WaveDirection direction) {
    std::lock_guard<std::mutex> hold(g_registry);
    auto it = g_devices.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_devices.end() || it->second->direction != direction) {
        return nullptr;
    }
    return it->second;
}

// Asks the driver whether a call should fail. Without the hook the answer is no error. It is
// called before any state changes and without the device mutex, so a refused call leaves the
// device as it was.
MMRESULT Fault(const WaveDevice& device, WaveCall call) {
    return device.driver->fault != nullptr ? device.driver->fault(device.stream, call)
                                           : MMSYSERR_NOERROR;
}

void Event(const WaveDevice& device, StreamEvent event) {
    if (device.driver->event != nullptr) {
        device.driver->event(device.stream, event);
    }
}

// Unlike fault and event, abort has no null check: every driver must supply it.
void Abort(const WaveDevice& device, bool aborting) {
    device.driver->abort(device.stream, aborting);
}

// Delivers one notice. Called on the device thread without any lock.
void Notify(const WaveDevice& device, UINT message, DWORD_PTR param1) {
    if (device.callbackType == CALLBACK_FUNCTION) {
        if (device.IsOutput()) {
            reinterpret_cast<OutputProc>(device.callback)(reinterpret_cast<HWAVEOUT>(device.id),
                                                          message, device.instance, param1, 0);
        } else {
            reinterpret_cast<InputProc>(device.callback)(reinterpret_cast<HWAVEIN>(device.id),
                                                         message, device.instance, param1, 0);
        }
    } else if (device.callbackType == CALLBACK_EVENT) {
        SetEvent(reinterpret_cast<HANDLE>(device.callback));
    }
}

// Adds a header at the tail. The header must not be on another list, because its lpNext is
// overwritten.
void Append(WAVEHDR*& head, WAVEHDR*& tail, WAVEHDR* header) {
    header->lpNext = nullptr;
    if (tail != nullptr) {
        tail->lpNext = header;
    } else {
        head = header;
    }
    tail = header;
}

// Takes the head off a list that must not be empty, since the head is dereferenced unchecked. The
// tail is cleared along with the last element; otherwise the next Append would link onto a header
// that has already left.
WAVEHDR* PopFront(WAVEHDR*& head, WAVEHDR*& tail) {
    WAVEHDR* header = head;
    head = header->lpNext;
    if (head == nullptr) {
        tail = nullptr;
    }
    header->lpNext = nullptr;
    return header;
}

// Turns a queued header into a finished one and lines it up for its notice. Clearing WHDR_INQUEUE
// here, before the notice runs, is what lets the callback unprepare or requeue that same header.
// The caller holds the mutex and must already have unlinked the header.
void MarkDone(WaveDevice& device, WAVEHDR* header) {
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    Append(device.doneHead, device.doneTail, header);
}

// The condition a reset waits for: nothing with the driver, no notice pending and none running. A
// killed device counts as settled, since its thread will not deliver the rest and the waiter would
// hang. Call with the mutex held.
bool Settled(const WaveDevice& device) {
    return device.killed ||
           (device.inFlight == nullptr && device.doneHead == nullptr && !device.delivering);
}

// The device thread. Each pass does the first thing that applies: deliver one finished header,
// leave if closing, start one transfer, report idle, or sleep. The lock is dropped around every
// callback and driver call, so each pass tests the state afresh. Taking the shared pointer by
// value keeps the device alive when the thread is detached and its registry entry is gone.
void RunDevice(std::shared_ptr<WaveDevice> self) {
    WaveDevice& device = *self;
    const bool output = device.IsOutput();
    std::unique_lock<std::mutex> lock(device.mutex);
    device.threadId = std::this_thread::get_id();
    lock.unlock();
    // The open notice also comes from this thread, so it may run before the open call has returned
    // to its caller.
    Notify(device, output ? WOM_OPEN : WIM_OPEN, 0);
    lock.lock();
    while (!device.killed) {
        // Finished headers go first, ahead of the closing test, so a close still delivers every
        // pending notice before the close notice.
        if (device.doneHead != nullptr) {
            WAVEHDR* header = PopFront(device.doneHead, device.doneTail);
            device.delivering = true;
            device.idleReported = false;
            lock.unlock();
            Notify(device, output ? WOM_DONE : WIM_DATA, reinterpret_cast<DWORD_PTR>(header));
            // Sent after the callback has returned but before delivering is cleared, so a reset
            // waiting on this device cannot return ahead of the event.
            Event(device, StreamEvent::kDelivered);
            lock.lock();
            device.delivering = false;
            device.settled.notify_all();
            continue;
        }
        // No queued header is stranded here: CloseDevice refuses while the queue holds any, and
        // QueueHeader refuses once closing is set.
        if (device.closing) {
            break;
        }
        // An output plays from the moment it opens unless paused; an input records nothing until
        // waveInStart, and buffers added earlier just wait.
        const bool runs = output ? !device.paused : device.started;
        if (device.queueHead != nullptr && device.holding == 0 && runs) {
            WAVEHDR* header = PopFront(device.queueHead, device.queueTail);
            // Recorded before the lock is dropped, so that a close, reset or status query made
            // during the transfer still sees the buffer that is no longer in the queue.
            device.inFlight = header;
            device.idleReported = false;
            lock.unlock();
            auto* data = reinterpret_cast<BYTE*>(header->lpData);
            DWORD recorded = 0;
            if (output) {
                device.driver->play(device.stream, data, header->dwBufferLength);
            } else {
                recorded = device.driver->record(device.stream, data, header->dwBufferLength);
            }
            lock.lock();
            if (!output) {
                header->dwBytesRecorded = recorded;
            }
            device.inFlight = nullptr;
            MarkDone(device, header);
            // A stop needs only inFlight to be empty and can return now. A reset also wakes here
            // but waits on until the notice has been delivered.
            device.settled.notify_all();
            continue;
        }
        if (!device.idleReported) {
            device.idleReported = true;
            lock.unlock();
            Event(device, StreamEvent::kIdle);
            lock.lock();
            // The lock was free during the event, so a header may have been queued and its wake-up
            // missed. Going round again tests everything before sleeping.
            continue;
        }
        // No predicate is needed: a spurious wake-up only runs the tests again and, with
        // idleReported still set, sleeps without a second idle event.
        device.work.wait(lock);
    }
    // Past here the thread owns the stream's close, unless it was killed:
    // then the killer closes it after joining.
    device.finishing = true;
    // Read under the same lock that sets finishing, so this thread and CloseAllWaveDevices agree
    // on who closes the stream: whichever of killed and finishing is set first decides it.
    const bool killed = device.killed;
    lock.unlock();
    if (killed) {
        return;
    }
    // The handle still works inside the close notice (headers can be
    // unprepared there); it stops working when the notice has returned.
    if (device.closeNotice) {
        Notify(device, output ? WOM_CLOSE : WIM_CLOSE, 0);
    }
    {
        std::lock_guard<std::mutex> hold(g_registry);
        auto it = g_devices.find(device.id);
        // The entry may already be gone, because CloseAllWaveDevices empties the registry while a
        // thread is still finishing.
        if (it != g_devices.end() && it->second == self) {
            g_devices.erase(it);
        }
    }
    device.driver->close(device.stream);
}

// Opens a stream, registers it and starts its thread; any failure after the driver's open gives
// the stream back. handleOut is untyped because it receives either an HWAVEOUT or an HWAVEIN.
// Device 0 and WAVE_MAPPER are the only ids accepted.
MMRESULT OpenDevice(WaveDirection direction, void* handleOut, UINT deviceId, LPCWAVEFORMATEX format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (format == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (deviceId != WAVE_MAPPER && deviceId != 0) {
        return MMSYSERR_BADDEVICEID;
    }
    const AudioDriver& driver = CurrentAudioDriver();
    // A query is answered before the handle and callback checks, so it may pass a null handle
    // pointer. It creates nothing.
    if ((flags & WAVE_FORMAT_QUERY) != 0) {
        return driver.query(direction, *format);
    }
    if (handleOut == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *static_cast<void**>(handleOut) = nullptr;
    const DWORD callbackType = flags & CALLBACK_TYPEMASK;
    // Window and thread callbacks are refused, since Notify can only call a function or set an
    // event.
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION &&
        callbackType != CALLBACK_EVENT) {
        return MMSYSERR_INVALFLAG;
    }
    if (callbackType != CALLBACK_NULL && callback == 0) {
        return MMSYSERR_INVALPARAM;
    }
    void* stream = nullptr;
    MMRESULT result = driver.open(direction, *format, &stream);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    // Allocation and insertion may throw. Exceptions must not escape through the WinMM call, and
    // the driver's stream has no other owner yet.
    std::shared_ptr<WaveDevice> device;
    try {
        device = std::make_shared<WaveDevice>();
        device->direction = direction;
        device->driver = &driver;
        device->stream = stream;
        device->callbackType = callbackType;
        device->callback = callback;
        device->instance = instance;
        std::lock_guard<std::mutex> hold(g_registry);
        device->id = g_nextWaveId++;
        g_devices.emplace(device->id, device);
    } catch (...) {
        driver.close(stream);
        return MMSYSERR_NOMEM;
    }
    // The handle is in place before the first notice can look for it.
    *static_cast<void**>(handleOut) = reinterpret_cast<void*>(device->id);
    try {
        // Held until the thread object is in place: the thread takes this
        // lock first, so it never sees the object half assigned.
        std::lock_guard<std::mutex> hold(device->mutex);
        device->thread = std::thread(RunDevice, device);
    } catch (...) {
        std::lock_guard<std::mutex> hold(g_registry);
        g_devices.erase(device->id);
        driver.close(stream);
        *static_cast<void**>(handleOut) = nullptr;
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

// Closes an idle device. Off the device thread it returns only after the pending notices and the
// close notice have returned and the driver has closed the stream, so the caller must not hold a
// lock that its callback also takes. A second close fails with MMSYSERR_INVALHANDLE.
MMRESULT CloseDevice(const void* handle, WaveDirection direction) {
    std::shared_ptr<WaveDevice> device = FindDevice(handle, direction);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (MMRESULT result = Fault(*device, WaveCall::kClose)) {
        return result;
    }
    // A fault here does not fail the close; it only suppresses the close notice.
    const bool notice = Fault(*device, WaveCall::kCloseNotice) == MMSYSERR_NOERROR;
    bool ownThread = false;
    {
        std::lock_guard<std::mutex> hold(device->mutex);
        if (device->closing || device->killed) {
            return MMSYSERR_INVALHANDLE;
        }
        // Headers already finished do not block the close, only queued or playing ones do. With
        // one buffer in flight and two queued the result is WAVERR_STILLPLAYING; after a reset has
        // returned all three, the close goes through.
        if (device->queueHead != nullptr || device->inFlight != nullptr) {
            return WAVERR_STILLPLAYING;
        }
        device->closing = true;
        device->closeNotice = notice;
        ownThread = device->threadId == std::this_thread::get_id();
        device->work.notify_all();
    }
    // The close came from inside a notice, where joining would mean the thread waiting for itself.
    // Detached, it finishes the close once the callback returns.
    if (ownThread) {
        device->thread.detach();  // the thread ends itself after this notice
    } else {
        // Joined with the mutex released, because the thread needs it to see closing and leave its
        // loop.
        device->thread.join();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT PrepareHeader(const void* handle, WaveDirection direction, LPWAVEHDR header, UINT size) {
    std::shared_ptr<WaveDevice> device = FindDevice(handle, direction);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || header->lpData == nullptr || size < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    if (MMRESULT result = Fault(*device, WaveCall::kPrepare)) {
        return result;
    }
    // Header flags are changed by the device thread too, so even this single bit is set under the
    // mutex.
    std::lock_guard<std::mutex> hold(device->mutex);
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(const void* handle, WaveDirection direction, LPWAVEHDR header, UINT size) {
    std::shared_ptr<WaveDevice> device = FindDevice(handle, direction);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || size < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    if (MMRESULT result = Fault(*device, WaveCall::kUnprepare)) {
        return result;
    }
    std::lock_guard<std::mutex> hold(device->mutex);
    // Refused while the header is queued or with the driver, which would otherwise go on using
    // memory the caller believes is its own again. A finished header passes, even from inside its
    // own done notice.
    if ((header->dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Hands a prepared header to the device thread, for both waveOutWrite and waveInAddBuffer. It
// never waits for a transfer, and may be called from inside a notice because the thread holds no
// lock there.
MMRESULT QueueHeader(const void* handle, WaveDirection direction, LPWAVEHDR header, UINT size) {
    std::shared_ptr<WaveDevice> device = FindDevice(handle, direction);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || size < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    if (MMRESULT result = Fault(*device, WaveCall::kQueue)) {
        return result;
    }
    std::lock_guard<std::mutex> hold(device->mutex);
    if (device->closing || device->killed) {
        return MMSYSERR_INVALHANDLE;
    }
    if ((header->dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    // A header already queued must not be appended again: rewriting its lpNext would cut off the
    // headers behind it.
    if ((header->dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (!device->IsOutput()) {
        header->dwBytesRecorded = 0;
    }
    Append(device->queueHead, device->queueTail, header);
    device->idleReported = false;
    device->work.notify_all();
    return MMSYSERR_NOERROR;
}

// Stops new transfers, aborts the one in progress and waits until it is back.
// With `returnQueued`, every queued header is returned too, and the wait
// lasts until all their notices have returned. On the device's own thread
// nothing can be in progress and nothing is waited for.
void Hold(WaveDevice& device, bool returnQueued) {
    std::unique_lock<std::mutex> lock(device.mutex);
    if (returnQueued) {
        while (device.queueHead != nullptr) {
            MarkDone(device, PopFront(device.queueHead, device.queueTail));
        }
    }
    device.work.notify_all();
    // A notice is running on this very thread, so waiting for it to return would never end.
    // Headers returned above get their notices after the current callback has come back.
    if (device.threadId == std::this_thread::get_id()) {
        return;
    }
    // Raised before the lock is released, so no new transfer can start between the unlock and the
    // abort. It also holds back buffers that callbacks queue again during the reset; they start
    // once the count is back to zero.
    ++device.holding;
    const bool abort = device.inFlight != nullptr;
    if (abort) {
        lock.unlock();
        Abort(device, true);
        lock.lock();
    }
    // A stop waits only for the buffer in flight; a reset waits for the notices as well. The
    // caller must therefore not hold a lock that its callback takes.
    device.settled.wait(lock, [&] {
        return returnQueued ? Settled(device) : device.inFlight == nullptr || device.killed;
    });
    --device.holding;
    // The device thread may be asleep with headers queued during the hold, and nothing else would
    // wake it to start them.
    device.work.notify_all();
    if (abort) {
        lock.unlock();
        Abort(device, false);
    }
}

MMRESULT ResetDevice(const void* handle, WaveDirection direction) {
    std::shared_ptr<WaveDevice> device = FindDevice(handle, direction);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (MMRESULT result = Fault(*device, WaveCall::kReset)) {
        return result;
    }
    {
        std::lock_guard<std::mutex> hold(device->mutex);
        // After a reset an input stays stopped until the next waveInStart. An output never reads
        // this flag, and its paused state is left as it was.
        device->started = false;
    }
    Hold(*device, true);
    return MMSYSERR_NOERROR;
}

}  // namespace

// Finds a device by its driver stream rather than by handle, and reports what is queued, in flight
// and allowed to run. An unknown stream gives a default status. It takes both locks in turn, so it
// must not be called with either held. The device thread holds neither during play, record and
// event calls.
WaveQueueStatus QueueStatus(const void* stream) {
    std::shared_ptr<WaveDevice> device;
    {
        std::lock_guard<std::mutex> hold(g_registry);
        for (auto& [id, candidate] : g_devices) {
            if (candidate->stream == stream) {
                device = candidate;
                break;
            }
        }
    }
    WaveQueueStatus status;
    if (device == nullptr) {
        return status;
    }
    std::lock_guard<std::mutex> hold(device->mutex);
    // Counts only headers still waiting: with one playing and two behind it, queued is 2 and
    // inFlight is true.
    for (const WAVEHDR* header = device->queueHead; header != nullptr; header = header->lpNext) {
        ++status.queued;
    }
    status.inFlight = device->inFlight != nullptr;
    status.runs = device->holding == 0 && !device->closing &&
                  (device->IsOutput() ? !device->paused : device->started);
    return status;
}

// Tears down every open wave device and mixer without the usual close checks. Notices not yet
// delivered are dropped, and no close notice is sent unless a thread was already finishing its own
// close.
void CloseAllWaveDevices() {
    std::unordered_map<uintptr_t, std::shared_ptr<WaveDevice>> devices;
    std::unordered_map<uintptr_t, MixerHandle> mixers;
    {
        std::lock_guard<std::mutex> hold(g_registry);
        // Swapping the maps out makes all handles invalid at once and frees the registry lock
        // before the joins below. A finishing thread needs that lock to leave, so joining with it
        // held would deadlock. The id counters run on, so old handles never match later devices.
        devices.swap(g_devices);
        mixers.swap(g_mixers);
    }
    for (auto& [id, device] : devices) {
        bool finishing = false;
        {
            std::lock_guard<std::mutex> hold(device->mutex);
            // A thread already past its loop closes its own stream. Killing it as well would have
            // the stream closed twice.
            finishing = device->finishing;
            if (!finishing) {
                device->killed = true;
                device->work.notify_all();
                device->settled.notify_all();
            }
        }
        if (!finishing) {
            // The thread may be deep in a play or record call, where it cannot see killed; the
            // abort is meant to bring it back so that the join can end.
            Abort(*device, true);
        }
        if (device->thread.joinable() && device->thread.get_id() == std::this_thread::get_id()) {
            device->thread.detach();  // called from a notice: the stream stays
            continue;
        }
        if (device->thread.joinable()) {
            device->thread.join();
        }
        if (!finishing) {
            device->driver->close(device->stream);
        }
    }
    for (auto& [id, mixer] : mixers) {
        mixer.driver->mixerClose(mixer.mixer);
    }
}

}  // namespace platform

using platform::WaveCall;
using platform::WaveDirection;

// Wave output. ---------------------------------------------------------------

UINT waveOutGetNumDevs() {
    // Must agree with OpenDevice, which accepts device 0 and WAVE_MAPPER only.
    return 1;
}

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
    return platform::OpenDevice(WaveDirection::kOutput, device, deviceId, format, callback,
                                instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT device) {
    return platform::CloseDevice(device, WaveDirection::kOutput);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
    return platform::PrepareHeader(device, WaveDirection::kOutput, header, headerSize);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
    return platform::UnprepareHeader(device, WaveDirection::kOutput, header, headerSize);
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
    return platform::QueueHeader(device, WaveDirection::kOutput, header, headerSize);
}

// Pausing only keeps the next buffer from starting: one already with the driver plays to its end
// and its notice still comes. The wake-up matters for a restart, when the thread may be asleep
// over a filled queue.
static MMRESULT SetOutputPaused(HWAVEOUT handle, bool paused) {
    auto device = platform::FindDevice(handle, WaveDirection::kOutput);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    {
        std::lock_guard<std::mutex> hold(device->mutex);
        device->paused = paused;
        device->work.notify_all();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT device) {
    return SetOutputPaused(device, true);
}
MMRESULT waveOutRestart(HWAVEOUT device) {
    return SetOutputPaused(device, false);
}

MMRESULT waveOutReset(HWAVEOUT device) {
    return platform::ResetDevice(device, WaveDirection::kOutput);
}

MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume) {
    auto device = platform::FindDevice(handle, WaveDirection::kOutput);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    {
        std::lock_guard<std::mutex> hold(device->mutex);
        // Stored even when the driver has no volume control, so that waveOutGetVolume returns what
        // was set.
        device->volume = volume;
    }
    if (device->driver->setVolume != nullptr) {
        device->driver->setVolume(device->stream, volume);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT handle, LPDWORD volume) {
    auto device = platform::FindDevice(handle, WaveDirection::kOutput);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (volume == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard<std::mutex> hold(device->mutex);
    *volume = device->volume;
    return MMSYSERR_NOERROR;
}

// Wave input. ----------------------------------------------------------------

UINT waveInGetNumDevs() {
    return 1;
}

MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags) {
    return platform::OpenDevice(WaveDirection::kInput, device, deviceId, format, callback, instance,
                                flags);
}

MMRESULT waveInClose(HWAVEIN device) {
    return platform::CloseDevice(device, WaveDirection::kInput);
}

MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) {
    return platform::PrepareHeader(device, WaveDirection::kInput, header, headerSize);
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) {
    return platform::UnprepareHeader(device, WaveDirection::kInput, header, headerSize);
}

MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT headerSize) {
    return platform::QueueHeader(device, WaveDirection::kInput, header, headerSize);
}

MMRESULT waveInStart(HWAVEIN handle) {
    auto device = platform::FindDevice(handle, WaveDirection::kInput);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (MMRESULT result = platform::Fault(*device, WaveCall::kStart)) {
        return result;
    }
    std::lock_guard<std::mutex> hold(device->mutex);
    device->started = true;
    // Lets an input started without any buffers report idle again, even if it did so before the
    // start.
    device->idleReported = false;
    device->work.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN handle) {
    auto device = platform::FindDevice(handle, WaveDirection::kInput);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (MMRESULT result = platform::Fault(*device, WaveCall::kStop)) {
        return result;
    }
    {
        std::lock_guard<std::mutex> hold(device->mutex);
        // Cleared before Hold, so that the thread does not go on to the next queued buffer once
        // the hold is over.
        device->started = false;
    }
    // The buffer being recorded comes back with what it holds; the queued
    // ones stay.
    platform::Hold(*device, false);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN device) {
    return platform::ResetDevice(device, WaveDirection::kInput);
}

// Mixer. ---------------------------------------------------------------------

namespace platform {
namespace {

// The driver and mixer a mixer object names: an open handle, or with
// MIXER_OBJECTF_MIXER also a device index (opened for this call only).
class MixerObject {
public:
    MixerObject(HMIXEROBJ object, DWORD flags) {
        // The top four bits of the flags say what kind of object is passed; the callers give the
        // query bits of the same word to the driver.
        const DWORD kind = flags & 0xF0000000;
        const auto value = reinterpret_cast<uintptr_t>(object);
        if (kind != MIXER_OBJECTF_HMIXER && kind != MIXER_OBJECTF_MIXER) {
            result_ = MMSYSERR_INVALFLAG;
            return;
        }
        {
            std::lock_guard<std::mutex> hold(g_registry);
            // Open handles are looked up for both kinds, before the value is tried as an index.
            // With MIXER_OBJECTF_MIXER, 0x100000 can thus name the first mixer opened, while 0
            // falls through to device index 0.
            auto it = g_mixers.find(value);
            if (it != g_mixers.end()) {
                driver_ = it->second.driver;
                mixer_ = it->second.mixer;
                result_ = MMSYSERR_NOERROR;
                return;
            }
        }
        if (kind == MIXER_OBJECTF_HMIXER) {
            result_ = MMSYSERR_INVALHANDLE;
            return;
        }
        const AudioDriver& driver = CurrentAudioDriver();
        // A driver without mixerCount has no mixers, and none of its other mixer functions is then
        // called.
        if (driver.mixerCount == nullptr || value >= driver.mixerCount()) {
            result_ = MMSYSERR_BADDEVICEID;
            return;
        }
        result_ = driver.mixerOpen(static_cast<UINT>(value), &mixer_);
        if (result_ == MMSYSERR_NOERROR) {
            driver_ = &driver;
            // Set only after a successful open, so the destructor closes what this call opened and
            // leaves a mixer found by its handle open.
            temporary_ = true;
        }
    }
    ~MixerObject() {
        if (temporary_) {
            driver_->mixerClose(mixer_);
        }
    }
    MixerObject(const MixerObject&) = delete;
    MixerObject& operator=(const MixerObject&) = delete;

    MMRESULT result() const { return result_; }
    // Valid only when result() is MMSYSERR_NOERROR; otherwise driver_ is null. OnMixer checks that
    // first.
    const AudioDriver& driver() const { return *driver_; }
    void* mixer() const { return mixer_; }

private:
    MMRESULT result_ = MMSYSERR_INVALHANDLE;
    const AudioDriver* driver_ = nullptr;
    void* mixer_ = nullptr;
    bool temporary_ = false;
};

// Runs `call` with the driver and mixer the object names, or says why there
// is none.
template <class Call>
MMRESULT OnMixer(HMIXEROBJ object, DWORD flags, Call call) {
    MixerObject mixer(object, flags);
    if (mixer.result() != MMSYSERR_NOERROR) {
        return mixer.result();
    }
    // The MixerObject lives until the call has returned, so a mixer opened by index stays open for
    // exactly that long.
    return call(mixer.driver(), mixer.mixer());
}

bool ValidDetails(const MIXERCONTROLDETAILS* details) {
    return details != nullptr && details->cbStruct >= sizeof(MIXERCONTROLDETAILS) &&
           details->paDetails != nullptr;
}

}  // namespace
}  // namespace platform

UINT mixerGetNumDevs() {
    const platform::AudioDriver& driver = platform::CurrentAudioDriver();
    return driver.mixerCount != nullptr ? driver.mixerCount() : 0;
}

MMRESULT mixerOpen(LPHMIXER mixer, UINT mixerId, DWORD_PTR, DWORD_PTR, DWORD flags) {
    if (mixer == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *mixer = nullptr;
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;  // no callbacks, and only mixer indexes
    }
    const platform::AudioDriver& driver = platform::CurrentAudioDriver();
    // Only an index is accepted here, not the handle of an open mixer as in the query calls.
    if (driver.mixerCount == nullptr || mixerId >= driver.mixerCount()) {
        return MMSYSERR_BADDEVICEID;
    }
    void* opened = nullptr;
    if (MMRESULT result = driver.mixerOpen(mixerId, &opened)) {
        return result;
    }
    // Registering the handle may throw. The mixer is then closed again, as no handle exists
    // through which the caller could do it.
    try {
        std::lock_guard<std::mutex> hold(platform::g_registry);
        const uintptr_t id = platform::g_nextMixerId++;
        platform::g_mixers.emplace(id, platform::MixerHandle{&driver, opened});
        *mixer = reinterpret_cast<HMIXER>(id);
    } catch (...) {
        driver.mixerClose(opened);
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
    platform::MixerHandle handle{};
    {
        std::lock_guard<std::mutex> hold(platform::g_registry);
        auto it = platform::g_mixers.find(reinterpret_cast<uintptr_t>(mixer));
        if (it == platform::g_mixers.end()) {
            return MMSYSERR_INVALHANDLE;
        }
        handle = it->second;
        // Erased under the lock before the driver closes the mixer, so of two closes of one handle
        // only the first reaches the driver.
        platform::g_mixers.erase(it);
    }
    handle.driver->mixerClose(handle.mixer);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags) {
    // The size check comes before the object is resolved, so a bad structure never causes a mixer
    // to be opened by index.
    if (line == nullptr || line->cbStruct < sizeof(MIXERLINEA)) {
        return MMSYSERR_INVALPARAM;
    }
    return platform::OnMixer(object, flags, [&](const platform::AudioDriver& driver, void* mixer) {
        return driver.mixerGetLineInfo(mixer, line, flags & MIXER_GETLINEINFOF_QUERYMASK);
    });
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags) {
    // Both sizes are checked: that of the request itself and that of one element in the caller's
    // control array.
    if (controls == nullptr || controls->cbStruct < sizeof(MIXERLINECONTROLSA) ||
        controls->pamxctrl == nullptr || controls->cbmxctrl < sizeof(MIXERCONTROLA)) {
        return MMSYSERR_INVALPARAM;
    }
    return platform::OnMixer(object, flags, [&](const platform::AudioDriver& driver, void* mixer) {
        return driver.mixerGetLineControls(mixer, controls,
                                           flags & MIXER_GETLINECONTROLSF_QUERYMASK);
    });
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
    if (!platform::ValidDetails(details)) {
        return MMSYSERR_INVALPARAM;
    }
    return platform::OnMixer(object, flags, [&](const platform::AudioDriver& driver, void* mixer) {
        return driver.mixerGetControlDetails(mixer, details,
                                             flags & MIXER_GETCONTROLDETAILSF_QUERYMASK);
    });
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
    if (!platform::ValidDetails(details)) {
        return MMSYSERR_INVALPARAM;
    }
    return platform::OnMixer(object, flags, [&](const platform::AudioDriver& driver, void* mixer) {
        return driver.mixerSetControlDetails(mixer, details,
                                             flags & MIXER_SETCONTROLDETAILSF_QUERYMASK);
    });
}
