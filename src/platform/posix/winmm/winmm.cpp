// The POSIX WinMM layer, wave half: handles, header bookkeeping and the
// order of notices of every open device, over the driver in use. A device
// whose driver blocks in play and record (alsa, the stepped virtual device)
// has a thread of its own; paced devices (null, wav, the real-time virtual
// device) are served by the few threads of one DevicePool. Both run the
// same steps (Serve); what differs is one Serving table each. The mixer
// half is in winmm_mixer.cpp.
#include "platform/posix/winmm/winmm.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/winmm/device_pool.h"
#include "platform/posix/winmm/header_queue.h"
#include "platform/posix/winmm/winmm_mixer.h"

namespace platform {

// Where a device is in its life.
enum class Phase {
    kOpen,
    kClosing,    // a close was asked; notices still pending go out first
    kFinishing,  // the close notice runs, then the stream is released
    kClosed,
    kKilled,  // closed at once, without notices (CloseAllWaveDevices)
};

// What a device is doing at the moment.
enum class Activity {
    kNone,          // nothing; the next step is not decided yet
    kIdling,        // nothing to do; the driver is being told so
    kIdle,          // nothing to do, and the driver was told so
    kStarting,      // paced: the driver learns of a transfer and tells when it is due
    kTransferring,  // a header is with the driver (paced: waiting for its time)
    kCompleting,    // paced: its time has come; the driver moves its bytes
    kNotifying,     // a notice runs
};

struct WaveDevice;
using Lock = std::unique_lock<std::mutex>;

// How a device is served: what differs between a thread of its own, which
// blocks in the driver, and the pool's threads, which keep the driver's
// time. "With the lock" means the device's mutex, held on entry and exit.
struct Serving {
    // Before the device exists and after its stream is gone.
    bool (*attach)();
    void (*detach)();
    // Starts serving the device just registered (with the lock).
    void (*start)(const std::shared_ptr<WaveDevice>& device);
    // The device's state changed (with the lock).
    void (*wake)(WaveDevice& device);
    // Hands the header just taken to the driver (with the lock).
    void (*transfer)(WaveDevice& device, Lock& lock, WAVEHDR* header);
    // Nothing to do now: true to go on serving here once woken, false to
    // return (with the lock).
    bool (*wait)(WaveDevice& device, Lock& lock);
    // A reset or stop: brings the header in flight back at once (with the
    // lock). True when the stream was cut and must then be restarted.
    bool (*cut)(WaveDevice& device, Lock& lock);
    void (*restart)(WaveDevice& device);  // without the lock
    // Until the close asked has ended; `own`: asked from the device's own
    // notice, which ends first. The lock is released on return.
    void (*awaitClose)(WaveDevice& device, Lock& lock, bool own);
    // Until the server has let go of a device that ends at once (`release`:
    // it ended now, so its stream is to go). The lock is released on return.
    void (*awaitKill)(WaveDevice& device, Lock& lock, bool own, bool release);
};

struct WaveDevice : std::enable_shared_from_this<WaveDevice> {
    uintptr_t id = 0;
    WaveDirection direction = WaveDirection::kOutput;
    const AudioDriver* driver = nullptr;
    void* stream = nullptr;
    const Serving* serving = nullptr;
    DWORD callbackType = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;

    std::mutex mutex;
    std::condition_variable work;     // wakes the device's own thread
    std::condition_variable settled;  // wakes a reset, close or kill waiting
    Phase phase = Phase::kOpen;
    Activity activity = Activity::kNone;
    bool openNoticePending = true;
    HeaderQueue queued;  // waiting for the driver
    HeaderQueue done;    // finished, notice not yet delivered
    WAVEHDR* inFlight = nullptr;
    uint64_t transfer = 0;    // paced: the transfer in flight, as its timer knows it
    bool due = false;         // paced: that transfer's time has come
    bool scheduled = false;   // paced: a thread of the pool has it, or will
    bool running = true;      // output: not paused; input: started
    int holding = 0;          // resets and stops under way: nothing new starts
    int resetting = 0;        // resets under way: a header written now comes back at once
    uint64_t marked = 0;      // headers marked done so far
    uint64_t delivered = 0;   // done notices returned so far
    bool closeNotice = true;  // false: the close sends none
    DWORD volume = 0xFFFFFFFF;
    std::thread::id noticeThread;  // where the running notice runs
    std::thread thread;            // devices that are not paced only

    bool IsOutput() const { return direction == WaveDirection::kOutput; }
};

namespace {

using OutputProc = void (*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
using InputProc = void (*)(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
// Handle values are identifiers that are never reused, so a stale handle
// fails instead of reaching another device.
constexpr uintptr_t kFirstWaveId = 0x1000;

// Never destroyed: a device thread left running at exit must not find them
// gone.
std::mutex& g_registry = *new std::mutex;
auto& g_devices = *new std::unordered_map<uintptr_t, std::shared_ptr<WaveDevice>>;
uintptr_t g_nextWaveId = kFirstWaveId;

void ServeDevice(const std::shared_ptr<WaveDevice>& self);
void ExpirePooled(const std::shared_ptr<WaveDevice>& self, uint64_t transfer);
extern const Serving kOwnThread;
extern const Serving kPooled;

DevicePool& Pool() {
    static DevicePool* pool =
        new DevicePool(DevicePool::DefaultThreads(), DevicePool::Hooks{ServeDevice, ExpirePooled});
    return *pool;
}

std::shared_ptr<WaveDevice> FindDevice(const void* handle, WaveDirection direction) {
    std::lock_guard<std::mutex> hold(g_registry);
    auto it = g_devices.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_devices.end() || it->second->direction != direction) {
        return nullptr;
    }
    return it->second;
}

void Unregister(const WaveDevice& device) {
    std::lock_guard<std::mutex> hold(g_registry);
    auto it = g_devices.find(device.id);
    if (it != g_devices.end() && it->second.get() == &device) {
        g_devices.erase(it);
    }
}

MMRESULT Fault(const WaveDevice& device, WaveCall call) {
    return device.driver->fault != nullptr ? device.driver->fault(device.stream, call)
                                           : MMSYSERR_NOERROR;
}

void Event(const WaveDevice& device, StreamEvent event) {
    if (device.driver->event != nullptr) {
        device.driver->event(device.stream, event);
    }
}

void Abort(const WaveDevice& device, bool aborting) {
    device.driver->abort(device.stream, aborting);
}

// The stream goes, and so does what served it.
void Release(const AudioDriver& driver, void* stream, const Serving& serving) {
    driver.close(stream);
    serving.detach();
}

// Delivers one notice. Called on a thread of the layer without any lock.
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

// True on the thread of the device's running notice: nothing of the device
// can move on until it returns, so nothing there may wait for the device.
bool InOwnNotice(const WaveDevice& device) {
    return device.activity == Activity::kNotifying &&
           device.noticeThread == std::this_thread::get_id();
}

// True while the device's server calls its driver or its notice runs (a
// paced device's stream must stay until it is back).
bool InDriver(const WaveDevice& device) {
    switch (device.activity) {
        case Activity::kStarting:
        case Activity::kCompleting:
        case Activity::kIdling:
        case Activity::kNotifying:
            return true;
        default:
            return false;
    }
}

// Tells the device's server that its state changed. With its lock held.
void Wake(WaveDevice& device) {
    device.serving->wake(device);
}

void MarkDone(WaveDevice& device, WAVEHDR* header) {
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    device.done.Push(header);
    ++device.marked;
}

// The header in flight is back from the driver.
void EndTransfer(WaveDevice& device, DWORD recorded) {
    WAVEHDR* header = device.inFlight;
    if (!device.IsOutput()) {
        header->dwBytesRecorded = recorded;
    }
    device.inFlight = nullptr;
    device.activity = Activity::kNone;
    MarkDone(device, header);
    device.settled.notify_all();
}

// Runs a notice with the lock released; the lock is held again on return.
void Deliver(WaveDevice& device, Lock& lock, UINT message, WAVEHDR* header) {
    device.activity = Activity::kNotifying;
    device.noticeThread = std::this_thread::get_id();
    lock.unlock();
    Notify(device, message, reinterpret_cast<DWORD_PTR>(header));
    if (header != nullptr) {
        Event(device, StreamEvent::kDelivered);
    }
    lock.lock();
    if (header != nullptr) {
        ++device.delivered;
    }
    device.activity = Activity::kNone;
    device.noticeThread = std::thread::id();
    device.settled.notify_all();
}

// Moves the bytes of the header in flight; the driver returns when it has.
DWORD Transfer(const WaveDevice& device, WAVEHDR* header) {
    auto* data = reinterpret_cast<BYTE*>(header->lpData);
    if (device.IsOutput()) {
        device.driver->play(device.stream, data, header->dwBufferLength);
        return 0;
    }
    return device.driver->record(device.stream, data, header->dwBufferLength);
}

// The close notice, then the handle and the stream go.
void Finish(WaveDevice& device, Lock& lock) {
    device.phase = Phase::kFinishing;
    device.activity = Activity::kNotifying;
    device.noticeThread = std::this_thread::get_id();
    lock.unlock();
    // The handle still works inside the close notice (headers can be
    // unprepared there); it stops working when the notice has returned.
    if (device.closeNotice) {
        Notify(device, device.IsOutput() ? WOM_CLOSE : WIM_CLOSE, 0);
    }
    Unregister(device);
    Release(*device.driver, device.stream, *device.serving);
    lock.lock();
    device.phase = Phase::kClosed;
    device.activity = Activity::kNone;
    device.settled.notify_all();
}

enum class Step { kOpenNotice, kDoneNotice, kStart, kComplete, kFinish, kIdle, kWait, kStop };

// What the device does next. With its lock held.
Step NextStep(const WaveDevice& device) {
    if (device.phase != Phase::kOpen && device.phase != Phase::kClosing) {
        return Step::kStop;
    }
    if (device.openNoticePending) {
        return Step::kOpenNotice;
    }
    if (device.activity == Activity::kTransferring) {
        return device.due ? Step::kComplete : Step::kWait;
    }
    if (!device.done.Empty()) {
        return Step::kDoneNotice;
    }
    if (device.phase == Phase::kClosing) {
        return Step::kFinish;
    }
    if (!device.queued.Empty() && device.holding == 0 && device.running) {
        return Step::kStart;
    }
    return device.activity != Activity::kIdle ? Step::kIdle : Step::kWait;
}

// Runs the device's steps on this thread: notices in order, one at a time,
// and its transfers. A device with a thread of its own waits here for work
// and blocks in the driver; a paced one hands its transfer's deadline to the
// pool and returns whenever it has to wait. With the lock held.
void Serve(WaveDevice& device, Lock& lock) {
    const bool output = device.IsOutput();
    for (;;) {
        switch (NextStep(device)) {
            case Step::kOpenNotice:
                device.openNoticePending = false;
                Deliver(device, lock, output ? WOM_OPEN : WIM_OPEN, nullptr);
                break;
            case Step::kDoneNotice:
                Deliver(device, lock, output ? WOM_DONE : WIM_DATA, device.done.Pop());
                break;
            case Step::kStart: {
                WAVEHDR* header = device.queued.Pop();
                device.inFlight = header;
                device.activity = Activity::kTransferring;
                device.serving->transfer(device, lock, header);
                break;
            }
            case Step::kComplete: {
                device.activity = Activity::kCompleting;
                WAVEHDR* header = device.inFlight;
                lock.unlock();
                const DWORD recorded = Transfer(device, header);
                lock.lock();
                EndTransfer(device, recorded);
                break;
            }
            case Step::kFinish:
                Finish(device, lock);
                return;
            case Step::kIdle:
                device.activity = Activity::kIdling;
                lock.unlock();
                Event(device, StreamEvent::kIdle);
                lock.lock();
                device.activity = Activity::kIdle;
                device.settled.notify_all();
                break;
            case Step::kWait:
                if (!device.serving->wait(device, lock)) {
                    return;
                }
                break;
            case Step::kStop:
                device.scheduled = false;
                return;
        }
    }
}

// A device's own thread runs this once; the pool, each time it has work.
void ServeDevice(const std::shared_ptr<WaveDevice>& self) {
    Lock lock(self->mutex);
    Serve(*self, lock);
}

void ExpirePooled(const std::shared_ptr<WaveDevice>& self, uint64_t transfer) {
    Lock lock(self->mutex);
    const bool pending =
        self->activity == Activity::kStarting || self->activity == Activity::kTransferring;
    if (!pending || self->transfer != transfer) {
        return;  // that transfer was cut short
    }
    self->due = true;
    if (!self->scheduled) {
        self->scheduled = true;
        Serve(*self, lock);
    }
}

// Waits, with the lock held, until `ready` holds. A thread of the pool that
// waits here lets the pool lend a spare meanwhile.
template <class Ready>
void Await(WaveDevice& device, Lock& lock, Ready ready) {
    DevicePool::Blocked blocked(Pool());
    device.settled.wait(lock, ready);
}

// Starts serving a device just registered: its own thread or the pool.
MMRESULT StartServing(const std::shared_ptr<WaveDevice>& device) {
    try {
        // Held until the thread object is in place: the thread takes this
        // lock first, so it never sees the object half assigned.
        std::lock_guard<std::mutex> hold(device->mutex);
        device->serving->start(device);
    } catch (...) {
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

// The WAVE_FORMAT_1M08 .. 4S16 bits: every driver here converts the classic rates.
constexpr DWORD kFormatsAllModes = 0xFFF;

UINT DeviceCount(const AudioDriver& driver, WaveDirection direction) {
    return driver.deviceCount != nullptr ? driver.deviceCount(direction) : 1;
}

// Fills the name and the fields both capability structures share.
MMRESULT DeviceCaps(WaveDirection direction, UINT_PTR deviceId, CHAR (&name)[MAXPNAMELEN],
                    DWORD* formats, WORD* channels) {
    const AudioDriver& driver = CurrentAudioDriver();
    const UINT id = deviceId == WAVE_MAPPER ? 0 : static_cast<UINT>(deviceId);
    if (deviceId != WAVE_MAPPER && deviceId >= DeviceCount(driver, direction)) {
        return MMSYSERR_BADDEVICEID;
    }
    std::string text = driver.deviceName != nullptr ? driver.deviceName(direction, id) : "";
    if (text.empty()) {
        text = driver.name;
    }
    size_t kept = std::min(text.size(), sizeof name - 1);
    // Never half a UTF-8 character.
    while (kept > 0 && kept < text.size() &&
           (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    std::memcpy(name, text.data(), kept);
    name[kept] = '\0';
    *formats = kFormatsAllModes;
    *channels = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice(WaveDirection direction, void* handleOut, UINT deviceId, LPCWAVEFORMATEX format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (format == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const AudioDriver& driver = CurrentAudioDriver();
    const bool own = deviceId == WAVE_MAPPER || deviceId == 0;
    if (!own && (deviceId >= DeviceCount(driver, direction) || driver.openOn == nullptr)) {
        return MMSYSERR_BADDEVICEID;
    }
    if ((flags & WAVE_FORMAT_QUERY) != 0) {
        if (own) {
            return driver.query(direction, *format);
        }
        return driver.queryOn != nullptr ? driver.queryOn(direction, deviceId, *format)
                                         : MMSYSERR_NOTSUPPORTED;
    }
    if (handleOut == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *static_cast<void**>(handleOut) = nullptr;
    const DWORD callbackType = flags & CALLBACK_TYPEMASK;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION &&
        callbackType != CALLBACK_EVENT) {
        return MMSYSERR_INVALFLAG;
    }
    if (callbackType != CALLBACK_NULL && callback == 0) {
        return MMSYSERR_INVALPARAM;
    }
    void* stream = nullptr;
    MMRESULT result = own ? driver.open(direction, *format, &stream)
                          : driver.openOn(direction, deviceId, *format, &stream);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    const Serving& serving = driver.paced != nullptr && driver.paced(stream) ? kPooled : kOwnThread;
    if (!serving.attach()) {
        driver.close(stream);
        return MMSYSERR_NOMEM;
    }
    std::shared_ptr<WaveDevice> device;
    try {
        device = std::make_shared<WaveDevice>();
        device->direction = direction;
        device->driver = &driver;
        device->stream = stream;
        device->serving = &serving;
        device->callbackType = callbackType;
        device->callback = callback;
        device->instance = instance;
        device->running = direction == WaveDirection::kOutput;
        std::lock_guard<std::mutex> hold(g_registry);
        device->id = g_nextWaveId++;
        g_devices.emplace(device->id, device);
    } catch (...) {
        Release(driver, stream, serving);
        return MMSYSERR_NOMEM;
    }
    // The handle is in place before the first notice can look for it.
    *static_cast<void**>(handleOut) = reinterpret_cast<void*>(device->id);
    if (StartServing(device) != MMSYSERR_NOERROR) {
        Unregister(*device);
        Release(driver, stream, serving);
        *static_cast<void**>(handleOut) = nullptr;
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT CloseDevice(const void* handle, WaveDirection direction) {
    std::shared_ptr<WaveDevice> device = FindDevice(handle, direction);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (MMRESULT result = Fault(*device, WaveCall::kClose)) {
        return result;
    }
    const bool notice = Fault(*device, WaveCall::kCloseNotice) == MMSYSERR_NOERROR;
    Lock lock(device->mutex);
    if (device->phase != Phase::kOpen) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!device->queued.Empty() || device->inFlight != nullptr) {
        return WAVERR_STILLPLAYING;
    }
    device->phase = Phase::kClosing;
    device->closeNotice = notice;
    Wake(*device);
    // From inside its own notice the close goes on once the notice returns.
    device->serving->awaitClose(*device, lock, InOwnNotice(*device));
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
    if ((header->dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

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
    if (device->phase != Phase::kOpen) {
        return MMSYSERR_INVALHANDLE;
    }
    if ((header->dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    if ((header->dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (!device->IsOutput()) {
        header->dwBytesRecorded = 0;
    }
    if (device->resetting > 0) {
        MarkDone(*device, header);  // written during a reset: back unplayed
    } else {
        device->queued.Push(header);
    }
    Wake(*device);
    return MMSYSERR_NOERROR;
}

void ReturnQueued(WaveDevice& device) {
    while (!device.queued.Empty()) {
        MarkDone(device, device.queued.Pop());
    }
    Wake(device);
}

// What a hold does with the headers still queued.
enum class Queued { kStay, kReturn };

// Stops new transfers, cuts the one in progress short and waits until it is
// back. With Queued::kReturn every queued header is returned too, after it
// (notices stay in queue order), and the wait lasts until all their notices
// have returned. Inside the device's own notice nothing can be in progress
// and nothing is waited for.
void Hold(WaveDevice& device, Queued queued) {
    Lock lock(device.mutex);
    if (InOwnNotice(device)) {
        if (queued == Queued::kReturn) {
            ReturnQueued(device);
        }
        return;
    }
    ++device.holding;
    const bool cut = device.serving->cut(device, lock);
    if (queued == Queued::kReturn) {
        // What the reset returns, and the notice running now (its header
        // was counted when it was marked), have returned when `delivered`
        // reaches this. Headers written meanwhile come back at once but
        // are not waited for: a notice that always writes again would keep
        // the reset from ever returning.
        ++device.resetting;
        ReturnQueued(device);
        const uint64_t target = device.marked;
        Await(device, lock,
              [&] { return device.delivered >= target || device.phase == Phase::kKilled; });
        --device.resetting;
    }
    if (cut) {
        // Before new transfers may start, so that none meets the cut.
        lock.unlock();
        device.serving->restart(device);
        lock.lock();
    }
    --device.holding;
    Wake(device);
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
        if (!device->IsOutput()) {
            device->running = false;
        }
    }
    Hold(*device, Queued::kReturn);
    return MMSYSERR_NOERROR;
}

// Ends a device at once, without notices, once the notice or transfer in
// progress is back. Inside its own notice the stream is left as it is.
void Kill(WaveDevice& device) {
    Lock lock(device.mutex);
    const bool own = InOwnNotice(device);
    const bool release = device.phase == Phase::kOpen || device.phase == Phase::kClosing;
    if (release) {
        device.phase = Phase::kKilled;
        Wake(device);
        device.settled.notify_all();
    }
    device.serving->awaitKill(device, lock, own, release);
    if (release && !own) {
        Release(*device.driver, device.stream, *device.serving);
    } else if (release) {
        device.serving->detach();  // the stream stays, but the device is done
    }
}

MMRESULT SetRunning(const void* handle, WaveDirection direction, bool running) {
    std::shared_ptr<WaveDevice> device = FindDevice(handle, direction);
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (direction == WaveDirection::kInput) {
        if (MMRESULT result = Fault(*device, running ? WaveCall::kStart : WaveCall::kStop)) {
            return result;
        }
    }
    {
        std::lock_guard<std::mutex> hold(device->mutex);
        device->running = running;
        Wake(*device);
    }
    if (direction == WaveDirection::kInput && !running) {
        // The buffer being recorded comes back with what it holds; the
        // queued ones stay.
        Hold(*device, Queued::kStay);
    }
    return MMSYSERR_NOERROR;
}

// A thread of its own. ------------------------------------------------------

bool AttachNothing() {
    return true;
}

void DetachNothing() {}

void StartThread(const std::shared_ptr<WaveDevice>& device) {
    device->thread = std::thread(ServeDevice, device);
}

void WakeThread(WaveDevice& device) {
    device.work.notify_all();
}

// The thread blocks in the driver until the bytes have moved.
void TransferOnThread(WaveDevice& device, Lock& lock, WAVEHDR* header) {
    lock.unlock();
    const DWORD recorded = Transfer(device, header);
    lock.lock();
    EndTransfer(device, recorded);
}

bool WaitOnThread(WaveDevice& device, Lock& lock) {
    device.work.wait(lock);
    return true;
}

// The driver returns early from a transfer while it is aborted.
bool CutOnThread(WaveDevice& device, Lock& lock) {
    const bool cut = device.activity == Activity::kTransferring;
    if (cut) {
        lock.unlock();
        Abort(device, true);
        lock.lock();
    }
    while (device.inFlight != nullptr && device.phase != Phase::kKilled) {
        DevicePool::Blocked blocked(Pool());
        device.settled.wait(lock);
    }
    return cut;
}

void RestartOnThread(WaveDevice& device) {
    Abort(device, false);
}

void AwaitThreadClose(WaveDevice& device, Lock& lock, bool own) {
    lock.unlock();
    if (own) {
        device.thread.detach();  // the thread ends itself after this notice
        return;
    }
    DevicePool::Blocked blocked(Pool());
    device.thread.join();
}

void AwaitThreadKill(WaveDevice& device, Lock& lock, bool own, bool release) {
    lock.unlock();
    if (release) {
        Abort(device, true);
    }
    if (own) {
        device.thread.detach();
        return;
    }
    if (device.thread.joinable()) {
        DevicePool::Blocked blocked(Pool());
        device.thread.join();
    }
}

const Serving kOwnThread = {
    AttachNothing, DetachNothing, StartThread,     WakeThread,       TransferOnThread,
    WaitOnThread,  CutOnThread,   RestartOnThread, AwaitThreadClose, AwaitThreadKill,
};

// The pool's threads. ---------------------------------------------------------

// The first attach also builds the pool, which may not get its memory.
bool AttachToPool() {
    try {
        return Pool().Attach();
    } catch (...) {
        return false;
    }
}

void DetachFromPool() {
    Pool().Detach();
}

void WakePooled(WaveDevice& device) {
    if (!device.scheduled) {
        device.scheduled = true;
        Pool().Post(device.shared_from_this());
    }
}

void StartPooled(const std::shared_ptr<WaveDevice>& device) {
    WakePooled(*device);
}

// The driver says when the bytes are due; the pool's timer comes back then
// (ExpirePooled) and the transfer completes (Step::kComplete).
void TransferPooled(WaveDevice& device, Lock& lock, WAVEHDR* header) {
    const uint64_t transfer = ++device.transfer;
    device.due = false;
    device.activity = Activity::kStarting;
    lock.unlock();
    const auto due = device.driver->due(device.stream, header->dwBufferLength);
    Pool().At(due, device.shared_from_this(), transfer);
    lock.lock();
    device.activity = Activity::kTransferring;
    device.settled.notify_all();  // a reset may cut it now
}

bool WaitPooled(WaveDevice& device, Lock&) {
    device.scheduled = false;
    return false;
}

// A transfer whose time has not come comes back unplayed, or empty; one
// with the driver is waited for.
bool CutPooled(WaveDevice& device, Lock& lock) {
    while (device.inFlight != nullptr && device.phase != Phase::kKilled) {
        if (device.activity == Activity::kTransferring) {
            EndTransfer(device, 0);
            Wake(device);
            return true;
        }
        DevicePool::Blocked blocked(Pool());
        device.settled.wait(lock);
    }
    return false;
}

// The stream starts afresh, as after any cut.
void RestartPooled(WaveDevice& device) {
    Abort(device, true);
    Abort(device, false);
}

void AwaitPooledClose(WaveDevice& device, Lock& lock, bool own) {
    if (!own) {
        Await(device, lock,
              [&] { return device.phase == Phase::kClosed || device.phase == Phase::kKilled; });
    }
    lock.unlock();
}

// A close under way finishes on its own; anything else is only waited for
// while it runs.
void AwaitPooledKill(WaveDevice& device, Lock& lock, bool own, bool) {
    if (!own) {
        Await(device, lock, [&] { return device.phase != Phase::kFinishing && !InDriver(device); });
    }
    lock.unlock();
}

const Serving kPooled = {
    AttachToPool, DetachFromPool, StartPooled,   WakePooled,       TransferPooled,
    WaitPooled,   CutPooled,      RestartPooled, AwaitPooledClose, AwaitPooledKill,
};

}  // namespace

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
    status.queued = device->queued.Size();
    status.inFlight = device->inFlight != nullptr;
    status.runs = device->holding == 0 && device->phase == Phase::kOpen && device->running;
    return status;
}

void CloseAllWaveDevices() {
    std::unordered_map<uintptr_t, std::shared_ptr<WaveDevice>> devices;
    {
        std::lock_guard<std::mutex> hold(g_registry);
        devices.swap(g_devices);
    }
    for (auto& [id, device] : devices) {
        Kill(*device);
    }
    CloseAllMixerHandles();
}

size_t OpenWaveDevices() {
    std::lock_guard<std::mutex> hold(g_registry);
    return g_devices.size();
}

uint64_t LateWaveTransfers() {
    return Pool().LateTransfers();
}

}  // namespace platform

using platform::WaveDirection;

// Wave output. ---------------------------------------------------------------

UINT waveOutGetNumDevs() {
    return platform::DeviceCount(platform::CurrentAudioDriver(), WaveDirection::kOutput);
}

MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT capsSize) {
    if (caps == nullptr || capsSize < sizeof(WAVEOUTCAPSA)) {
        return MMSYSERR_INVALPARAM;
    }
    *caps = WAVEOUTCAPSA{};
    return platform::DeviceCaps(WaveDirection::kOutput, deviceId, caps->szPname, &caps->dwFormats,
                                &caps->wChannels);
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

MMRESULT waveOutPause(HWAVEOUT device) {
    return platform::SetRunning(device, WaveDirection::kOutput, false);
}
MMRESULT waveOutRestart(HWAVEOUT device) {
    return platform::SetRunning(device, WaveDirection::kOutput, true);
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
    return platform::DeviceCount(platform::CurrentAudioDriver(), WaveDirection::kInput);
}

MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT capsSize) {
    if (caps == nullptr || capsSize < sizeof(WAVEINCAPSA)) {
        return MMSYSERR_INVALPARAM;
    }
    *caps = WAVEINCAPSA{};
    return platform::DeviceCaps(WaveDirection::kInput, deviceId, caps->szPname, &caps->dwFormats,
                                &caps->wChannels);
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

MMRESULT waveInStart(HWAVEIN device) {
    return platform::SetRunning(device, WaveDirection::kInput, true);
}

MMRESULT waveInStop(HWAVEIN device) {
    return platform::SetRunning(device, WaveDirection::kInput, false);
}

MMRESULT waveInReset(HWAVEIN device) {
    return platform::ResetDevice(device, WaveDirection::kInput);
}
