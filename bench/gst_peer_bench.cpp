// The peer of scale_bench: the same live AMR streams played by GStreamer
// instead of the library, in one process, one pipeline of N branches
// `appsrc ! amrnbdec ! audioconvert ! fakesink sync=true` (opencore-amrnb
// underneath both), on the system clock, live, with a fixed latency. Fed as
// scale_bench feeds: feeder threads push one 20 ms frame per branch on
// absolute 20 ms deadlines, every branch its own stream of the same speech
// from its own frame (support/amr_frames.h).
//
// What a run reports, over the window after the warm-up:
// - late buffers: rendered more than a 20 ms frame after their deadline
//   (the frame's time stamp plus the latency); never rendered: a frame
//   stamped in the window that the sink had not rendered a second after
//   the window's end;
// - late feeder ticks and the worst lateness, as scale_bench counts them;
// - lateness at the sink, p50 and p99 (render time minus deadline);
// - CPU (getrusage), also per frame rendered in the window, the process's
//   threads, and resident memory at the end
//   above what the process held before the pipeline, per branch.
//
//   QV_SCALE_HANDLES (256) QV_SCALE_SECONDS (80) QV_SCALE_WARMUP (10)
//   QV_SCALE_FEEDERS (2) QV_PEER_LATENCY_MS (360)
//   QV_PEER_JITTER_MS (0): each tick's frames arrive a seeded random 0 to
//   that many ms past their due time, in order, as latency_bench's do
//   taskset -c 13,14 build/native-release/bench/gst_peer_bench SPEECH.amr
//
// One JSON line goes to stdout, a readable summary to stderr. The exit code
// is 0 when the window had no late, unrendered buffer and no late tick.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/amr_frames.h"
#include "support/process_stats.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr GstClockTime kFrame = 20 * GST_MSECOND;
constexpr GstClockTimeDiff kLateBound = static_cast<GstClockTimeDiff>(kFrame);

struct Unref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};

// The window, in the pipeline's running time, and what one branch's sink saw.
struct Window {
    GstClockTime from = 0;
    GstClockTime to = 0;
    GstClockTime latency = 0;
    GstClockTime baseTime = 0;
    GstClock* clock = nullptr;
};

struct Branch {
    GstAppSrc* source = nullptr;
    size_t offset = 0;  // the frame of its stream it starts at
    const Window* window = nullptr;
    std::atomic<uint64_t> pushed{0};    // stamped in the window
    std::atomic<uint64_t> rendered{0};  // of those
    std::atomic<uint64_t> late{0};
    std::mutex mutex;
    std::vector<double> latenessMs;  // every 50th rendered in the window
};

// Every buffer rendered, for the CPU a frame takes (a pipeline that falls
// behind decodes fewer frames than were due).
std::atomic<uint64_t> g_renderedAll{0};

// The sink's hand-off: the buffer is being rendered now.
void Rendered(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    g_renderedAll.fetch_add(1, std::memory_order_relaxed);
    Branch& branch = *static_cast<Branch*>(data);
    const Window& w = *branch.window;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts) || pts < w.from || pts >= w.to) {
        return;
    }
    const GstClockTime now = gst_clock_get_time(w.clock);
    const GstClockTimeDiff lateness = GST_CLOCK_DIFF(w.baseTime + pts + w.latency, now);
    const uint64_t n = branch.rendered.fetch_add(1, std::memory_order_relaxed);
    if (lateness > kLateBound) {
        branch.late.fetch_add(1, std::memory_order_relaxed);
    }
    if (n % 50 == 0) {
        std::lock_guard<std::mutex> hold(branch.mutex);
        branch.latenessMs.push_back(static_cast<double>(lateness) / 1e6);
    }
}

bool AddBranch(GstBin* pipeline, Branch& branch) {
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* decoder = gst_element_factory_make("amrnbdec", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (source == nullptr || decoder == nullptr || convert == nullptr || sink == nullptr) {
        for (GstElement* e : {source, decoder, convert, sink}) {
            if (e != nullptr) {
                gst_object_unref(e);
            }
        }
        return false;
    }
    GstCaps* caps = gst_caps_new_simple("audio/AMR", "rate", G_TYPE_INT, 8000, "channels",
                                        G_TYPE_INT, 1, nullptr);
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "caps", caps, "block", FALSE,
                 nullptr);
    gst_caps_unref(caps);
    // A live sink: it plays from the first buffer on, no preroll to wait for.
    g_object_set(sink, "sync", TRUE, "async", FALSE, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(sink, "handoff", G_CALLBACK(Rendered), &branch);
    gst_bin_add_many(pipeline, source, decoder, convert, sink, nullptr);
    if (!gst_element_link_many(source, decoder, convert, sink, nullptr)) {
        return false;
    }
    branch.source = GST_APP_SRC(source);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gst_peer_bench SPEECH.amr (bench/speech_amr.sh makes one)\n");
        return 64;
    }
    const int handleCount = qvbench::Setting("QV_SCALE_HANDLES", 256);
    const int seconds = qvbench::Setting("QV_SCALE_SECONDS", 80);
    const int warmupSeconds = qvbench::Setting("QV_SCALE_WARMUP", 10);
    const int feederCount = qvbench::Setting("QV_SCALE_FEEDERS", 2);
    const int latencyMs = qvbench::Setting("QV_PEER_LATENCY_MS", 360);
    const int jitterMs = qvbench::Setting("QV_PEER_JITTER_MS", 0);
    const auto frames = qvbench::AmrFileFrames(argv[1]);
    if (frames.empty()) {
        std::fprintf(stderr, "gst_peer_bench: %s is not an AMR file\n", argv[1]);
        return 2;
    }
    // The system clock on the monotonic time the feeders' deadlines use.
    std::unique_ptr<GstClock, Unref> clock(gst_system_clock_obtain());
    g_object_set(clock.get(), "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
    const long rssBefore = qvbench::StatusKiB("VmRSS:");

    std::unique_ptr<GstElement, Unref> pipeline(gst_pipeline_new("peer"));
    gst_pipeline_use_clock(GST_PIPELINE(pipeline.get()), clock.get());
    gst_pipeline_set_latency(GST_PIPELINE(pipeline.get()),
                             static_cast<GstClockTime>(latencyMs) * GST_MSECOND);
    Window window;
    window.clock = clock.get();
    window.latency = static_cast<GstClockTime>(latencyMs) * GST_MSECOND;
    window.from = static_cast<GstClockTime>(warmupSeconds) * GST_SECOND;
    window.to = window.from + static_cast<GstClockTime>(seconds) * GST_SECOND;
    std::vector<Branch> branches(static_cast<size_t>(handleCount));
    for (Branch& b : branches) {
        b.window = &window;
        b.offset = qvbench::StreamOffset(static_cast<size_t>(&b - branches.data()), branches.size(),
                                         frames.size());
        if (!AddBranch(GST_BIN(pipeline.get()), b)) {
            std::fprintf(stderr,
                         "gst_peer_bench: a branch did not build (appsrc, amrnbdec from "
                         "gstreamer1.0-plugins-ugly, audioconvert, fakesink)\n");
            return 2;
        }
    }
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND) ==
            GST_STATE_CHANGE_FAILURE) {
        std::fprintf(stderr, "gst_peer_bench: the pipeline did not start\n");
        return 2;
    }
    // Stream time 0 is the pipeline's base time: the frame stamped P is due
    // at the feeder then and renders at base + P + latency.
    window.baseTime = gst_element_get_base_time(pipeline.get());
    const Clock::time_point start{std::chrono::nanoseconds(window.baseTime)};
    const Clock::time_point windowStart = start + std::chrono::seconds(warmupSeconds);
    const Clock::time_point windowEnd = windowStart + std::chrono::seconds(seconds);
    // Frames stamped in the window have all been due at the sink by then.
    const Clock::time_point settled =
        windowEnd + std::chrono::milliseconds(latencyMs) + std::chrono::seconds(1);

    std::atomic<bool> stop{false};
    struct Ticks {
        uint64_t ticks = 0;
        uint64_t late = 0;
        double worstLateMs = 0;
    };
    std::vector<Ticks> ticks(static_cast<size_t>(feederCount));
    std::vector<std::thread> feeders;
    for (int f = 0; f < feederCount; ++f) {
        feeders.emplace_back([&, f] {
            Ticks& mine = ticks[static_cast<size_t>(f)];
            Clock::time_point arrival = start;
            uint32_t seed = 20261226u;  // the same arrivals for every feeder
            for (int64_t tick = 1; !stop.load(); ++tick) {
                seed = seed * 1103515245u + 12345u;
                const auto jitter = std::chrono::milliseconds(
                    jitterMs > 0 ? (seed >> 16) % static_cast<uint32_t>(jitterMs + 1) : 0);
                arrival = std::max(arrival, start + tick * kTick + jitter);
                const Clock::time_point due = arrival;
                std::this_thread::sleep_until(due);
                const GstClockTime pts = static_cast<GstClockTime>(tick) * kFrame;
                const bool measuring = pts >= window.from && pts < window.to;
                for (size_t i = static_cast<size_t>(f); i < branches.size();
                     i += static_cast<size_t>(feederCount)) {
                    Branch& b = branches[i];
                    const auto& frame =
                        frames[(b.offset + static_cast<size_t>(tick)) % frames.size()];
                    GstBuffer* buffer = gst_buffer_new_memdup(frame.data(), frame.size());
                    GST_BUFFER_PTS(buffer) = pts;
                    GST_BUFFER_DURATION(buffer) = kFrame;
                    if (measuring) {
                        b.pushed.fetch_add(1, std::memory_order_relaxed);
                    }
                    gst_app_src_push_buffer(b.source, buffer);
                }
                if (measuring) {
                    ++mine.ticks;
                    const auto late = Clock::now() - (due + kTick);
                    if (late > Clock::duration::zero()) {
                        ++mine.late;
                        mine.worstLateMs =
                            std::max(mine.worstLateMs,
                                     std::chrono::duration<double, std::milli>(late).count());
                    }
                }
            }
        });
    }

    // Errors from the bus while the run lasts; every other message is dropped.
    std::unique_ptr<GstBus, Unref> bus(gst_element_get_bus(pipeline.get()));
    auto WatchUntil = [&bus](Clock::time_point until) {
        while (Clock::now() < until) {
            GstMessage* message =
                gst_bus_timed_pop_filtered(bus.get(), 100 * GST_MSECOND, GST_MESSAGE_ERROR);
            if (message != nullptr) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                std::fprintf(stderr, "gst_peer_bench: %s\n",
                             error != nullptr ? error->message : "?");
                g_clear_error(&error);
                gst_message_unref(message);
                return false;
            }
        }
        return true;
    };
    bool ok = WatchUntil(windowStart);
    const double cpuStart = qvbench::CpuSeconds();
    const uint64_t renderedStart = g_renderedAll.load();
    ok = ok && WatchUntil(windowEnd);
    const double cpu = qvbench::CpuSeconds() - cpuStart;
    const uint64_t framesRendered = g_renderedAll.load() - renderedStart;
    const double wall = std::chrono::duration<double>(Clock::now() - windowStart).count();
    ok = ok && WatchUntil(settled);
    const long rssEnd = qvbench::StatusKiB("VmRSS:");
    const long threads = qvbench::StatusKiB("Threads:");
    stop.store(true);
    for (std::thread& feeder : feeders) {
        feeder.join();
    }

    uint64_t pushed = 0;
    uint64_t rendered = 0;
    uint64_t late = 0;
    std::vector<double> lateness;
    for (Branch& b : branches) {
        pushed += b.pushed.load();
        rendered += b.rendered.load();
        late += b.late.load();
        std::lock_guard<std::mutex> hold(b.mutex);
        lateness.insert(lateness.end(), b.latenessMs.begin(), b.latenessMs.end());
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    Ticks all;
    for (const Ticks& t : ticks) {
        all.ticks += t.ticks;
        all.late += t.late;
        all.worstLateMs = std::max(all.worstLateMs, t.worstLateMs);
    }
    const uint64_t never = pushed - std::min(pushed, rendered);
    const double rssPerHandle =
        static_cast<double>(rssEnd - rssBefore) / static_cast<double>(handleCount);
    std::printf(
        "{\"peer\": \"gstreamer\", \"handles\": %d, \"seconds\": %.1f, \"warmup\": %d, "
        "\"feeders\": %d, \"latency_setting_ms\": %d, \"jitter_ms\": %d, \"buffers_due\": %llu, "
        "\"late_buffers\": "
        "%llu, \"never_rendered\": %llu, \"ticks\": %llu, \"late_ticks\": %llu, "
        "\"worst_late_ms\": %.1f, \"sink_lateness_p50_ms\": %.1f, \"sink_lateness_p99_ms\": %.1f, "
        "\"cpu_cores\": %.3f, \"cpu_pct_per_handle\": %.4f, \"frames_rendered\": %llu, "
        "\"cpu_us_per_frame\": %.2f, \"threads\": %ld, "
        "\"rss_kib_per_handle\": %.1f, \"run_seconds\": %d}\n",
        handleCount, wall, warmupSeconds, feederCount, latencyMs, jitterMs,
        static_cast<unsigned long long>(pushed), static_cast<unsigned long long>(late),
        static_cast<unsigned long long>(never), static_cast<unsigned long long>(all.ticks),
        static_cast<unsigned long long>(all.late), all.worstLateMs,
        qvbench::SampleQuantile(lateness, 0.5), qvbench::SampleQuantile(lateness, 0.99), cpu / wall,
        100 * cpu / wall / handleCount, static_cast<unsigned long long>(framesRendered),
        framesRendered > 0 ? cpu * 1e6 / static_cast<double>(framesRendered) : 0.0, threads,
        rssPerHandle, warmupSeconds + seconds);
    std::fprintf(stderr,
                 "gstreamer: %d AMR branches, %.1f s after %d s, latency %d ms: %llu of %llu "
                 "buffers late, %llu never rendered, %llu of %llu feeder ticks late (worst "
                 "%.1f ms); sink lateness p50 %.1f ms, p99 %.1f ms; CPU %.2f cores; %ld threads; "
                 "%.1f KiB resident per branch\n",
                 handleCount, wall, warmupSeconds, latencyMs, static_cast<unsigned long long>(late),
                 static_cast<unsigned long long>(pushed), static_cast<unsigned long long>(never),
                 static_cast<unsigned long long>(all.late),
                 static_cast<unsigned long long>(all.ticks), all.worstLateMs,
                 qvbench::SampleQuantile(lateness, 0.5), qvbench::SampleQuantile(lateness, 0.99),
                 cpu / wall, threads, rssPerHandle);
    if (!ok) {
        return 2;
    }
    return late == 0 && never == 0 && all.late == 0 ? 0 : 1;
}
