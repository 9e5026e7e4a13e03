/*
 * Gathers what happens during a run in memory and draws it as one SVG chart when Write is called.
 * Level and Health thin their samples as they arrive, so memory stays bounded however long the
 * run; Mark keeps one list of events per kind and folds close ones together. Write first works out
 * the scales from the stored data, then prints the main plot, the mark rows with their legend, and
 * through WriteHealth a second plot on the same time axis. The feeding calls expect times that do
 * not go backwards, and Write leaves the stored data as it is.
 */
#include "timeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Reaching this halves the list. It is even, so the pairing loops leave no point over: at 20 ms a
// point, 20000 points cover 400 s, and 10000 points at 40 ms carry on from there.
constexpr size_t kMaxPoints = 20000;
// Per kind of mark. Past it, counts are added to the last mark, so the totals stay right.
constexpr size_t kMaxMarks = 5000;
constexpr int kWidth = 1000;
constexpr int kPlotLeft = 60;
constexpr int kPlotRight = 980;
constexpr int kPlotTop = 40;
constexpr int kPlotBottom = 300;
constexpr int kMarkRowTop = 330;
constexpr int kMarkRowStep = 14;
constexpr int kLegendLeft = 60;
// The blocks are stacked downwards, each placed from the one above. With six kinds the legend
// starts at 330 + 14 * 6 + 12 = 426, the health plot at 426 + 16 * 3 + 30 = 504, and it ends at
// 664.
constexpr int kLegendTop = kMarkRowTop + kMarkRowStep * kTimelineMarkKinds + 12;
constexpr int kHealthTop = kLegendTop + 16 * (kTimelineMarkKinds / 2) + 30;
constexpr int kHealthBottom = kHealthTop + 160;
// The level's scale: quieter than this is drawn at the floor.
constexpr double kLevelFloorDb = -60.0;

struct MarkStyle {
    const char* id;
    const char* label;
    const char* colour;
};

// Indexed by int(TimelineMark), so the rows must keep the order of the enum. The strings go into
// the SVG without Escape and must hold no markup characters.
const MarkStyle kMarkStyles[kTimelineMarkKinds] = {
    {"skipped", "frames skipped by the library", "#d62728"},
    {"missed", "output buffers missed", "#ff7f0e"},
    {"lost", "packets missing when their turn came", "#9467bd"},
    {"late", "packets late", "#8c564b"},
    {"reordered", "packets reordered", "#2ca02c"},
    {"restart", "stream restarts", "#1f77b4"},
};

struct FileCloser {
    // The result of fclose is dropped here, which is why Write flushes and checks the stream
    // itself before the file is closed.
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters, tabs and line ends among them, are dropped since XML 1.0
                // forbids most of them. The cast keeps UTF-8 text: where char is signed, its bytes
                // from 0x80 up would compare as negative and be lost.
                if (static_cast<unsigned char>(c) >= 0x20)
                    out += c;
        }
    }
    return out;
}

}  // namespace

void CTimeline::Level(int64_t atMs, int held) {
    // Kept even when the sample is merged below, so Write can draw the line to the true end of the
    // run.
    last_ = {atMs, held};
    // One point per spacing: the highest level in it, so a short peak shows.
    if (!levels_.empty() && atMs - bucketStartMs_ < spacingMs_) {
        // The point keeps the time it was opened with; only its level can rise. An earlier atMs
        // gives a negative difference and lands here too.
        levels_.back().held = std::max(levels_.back().held, held);
        return;
    }
    levels_.push_back({atMs, held});
    bucketStartMs_ = atMs;
    if (levels_.size() >= kMaxPoints) {
        // Halve the resolution, keeping each pair's higher level.
        std::vector<Point> kept;
        // Levels 3, 7, 5, 2 at 0, 20, 40 and 60 ms become 7 at 0 and 5 at 40, and the spacing goes
        // from 20 to 40.
        for (size_t i = 0; i + 1 < levels_.size(); i += 2)
            kept.push_back({levels_[i].atMs, std::max(levels_[i].held, levels_[i + 1].held)});
        levels_.swap(kept);
        spacingMs_ *= 2;
    }
}

void CTimeline::Mark(int64_t atMs, TimelineMark kind, uint64_t count) {
    std::vector<Event>& marks = marks_[int(kind)];
    if (count == 0)
        return;
    // The 10 ms run from the time of the last mark, which does not move when counts are added:
    // single events at 0, 6 and 12 ms give a mark of two at 0 and a mark of one at 12.
    if (!marks.empty() && (marks.size() >= kMaxMarks || atMs - marks.back().atMs < 10)) {
        marks.back().count += count;  // close together: one mark
        return;
    }
    marks.push_back({atMs, count});
}

// One polyline of a health value: the drawn points and the raw "ms:value" pairs.
template <typename Points, typename X, typename Y, typename Value>
void WriteSeries(FILE* o, const char* id, const char* colour, int decimals, const Points& points,
                 X x, Y y, Value value) {
    std::fprintf(o,
                 "<polyline id=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" "
                 "points=\"",
                 id, colour);
    for (const auto& p : points)
        std::fprintf(o, "%.1f,%.1f ", x(p.atMs), y(value(p)));
    std::fprintf(o, "\" data-values=\"");
    for (const auto& p : points) {
        std::fprintf(o, "%lld:", static_cast<long long>(p.atMs));
        std::fprintf(o, "%.*f", decimals, value(p));
        std::fputc(' ', o);
    }
    std::fprintf(o, "\"/>\n");
}

void CTimeline::Health(int64_t atMs, int delayMs, double levelDb) {
    // One point per spacing, the highest of each: a peak of delay or level shows.
    if (!health_.empty() && atMs - health_.back().atMs < healthSpacingMs_) {
        // Delay and level are raised independently, so one point may join a delay and a level from
        // different moments of its spacing.
        health_.back().delayMs = std::max(health_.back().delayMs, delayMs);
        health_.back().levelDb = std::max(health_.back().levelDb, levelDb);
        return;
    }
    health_.push_back({atMs, delayMs, levelDb});
    if (health_.size() >= kMaxPoints) {
        std::vector<HealthPoint> kept;
        for (size_t i = 0; i + 1 < health_.size(); i += 2) {
            kept.push_back({health_[i].atMs, std::max(health_[i].delayMs, health_[i + 1].delayMs),
                            std::max(health_[i].levelDb, health_[i + 1].levelDb)});
        }
        health_.swap(kept);
        healthSpacingMs_ *= 2;
    }
}

// The delay against the left scale and the level against the right one.
void CTimeline::WriteHealth(FILE* o, int64_t endMs) const {
    // Rounded up to a whole hundred, at least 100: a longest delay of 230 ms gives (230 + 99) /
    // 100 * 100 = 300, while 200 stays 200.
    int delayTop = 100;
    for (const HealthPoint& p : health_)
        delayTop = std::max(delayTop, (p.delayMs + 99) / 100 * 100);
    auto x = [&](int64_t ms) {
        return kPlotLeft + double(ms) * (kPlotRight - kPlotLeft) / double(endMs);
    };
    auto yDelay = [&](double ms) {
        return kHealthBottom - double(ms) * (kHealthBottom - kHealthTop) / double(delayTop);
    };
    auto yLevel = [&](double db) {
        // The floor maps to the bottom edge and 0 dBFS to the top one: -30 dB lies 30 * 160 / 60 =
        // 80 units above the bottom, and values above 0 stop at the top edge.
        const double clamped = std::clamp(db, kLevelFloorDb, 0.0);
        return kHealthBottom -
               (clamped - kLevelFloorDb) * (kHealthBottom - kHealthTop) / -kLevelFloorDb;
    };
    std::fprintf(o,
                 "<g id=\"health-axes\" stroke=\"#444\" fill=\"none\">"
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/></g>\n",
                 kPlotLeft, kHealthTop, kPlotLeft, kHealthBottom, kPlotLeft, kHealthBottom,
                 kPlotRight, kHealthBottom, kPlotRight, kHealthTop, kPlotRight, kHealthBottom);
    std::fprintf(o,
                 "<g fill=\"#444\"><text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%d ms</text>"
                 "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">0</text>"
                 "<text x=\"%d\" y=\"%.1f\">0 dBFS</text>"
                 "<text x=\"%d\" y=\"%.1f\">%.0f</text></g>\n",
                 kPlotLeft - 6, yDelay(delayTop) + 4, delayTop, kPlotLeft - 6, yDelay(0) + 4,
                 kPlotRight + 4, yLevel(0) + 4, kPlotRight + 4, yLevel(kLevelFloorDb),
                 kLevelFloorDb);
    std::fprintf(o,
                 "<text x=\"%d\" y=\"%d\" fill=\"#1f3b73\">delay: held plus queued in the "
                 "device (ms)</text><text x=\"%d\" y=\"%d\" fill=\"#d62728\" "
                 "text-anchor=\"end\">level of the last 100 ms played (dBFS)</text>\n",
                 kPlotLeft, kHealthTop - 6, kPlotRight, kHealthTop - 6);
    const auto delayOf = [](const HealthPoint& p) { return double(p.delayMs); };
    const auto levelOf = [](const HealthPoint& p) { return p.levelDb; };
    WriteSeries(o, "delay", "#1f3b73", 0, health_, x, yDelay, delayOf);
    WriteSeries(o, "level", "#d62728", 1, health_, x, yLevel, levelOf);
}

bool CTimeline::Write(const std::string& path, const std::string& title, std::string* error) const {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "w"));
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    FILE* o = f.get();
    // The points, and the level last seen (the end of the run).
    std::vector<Point> levels = levels_;
    // last_ keeps atMs at -1 until Level is called. A sample merged into the last point is newer
    // than that point's time, so it is added here to carry the line on.
    if (last_.atMs >= 0 && (levels.empty() || levels.back().atMs < last_.atMs))
        levels.push_back(last_);
    // Starts at a second, so an empty run still has a time axis and x never divides by zero.
    int64_t endMs = 1000;
    // Headroom above both thresholds and above the highest level: bounds of 10 and 40 with a peak
    // of 52 give max(45, 54) = 54.
    int top = std::max(skipBound_, reserve_) + 5;
    for (const Point& p : levels) {
        endMs = std::max(endMs, p.atMs);
        top = std::max(top, p.held + 2);
    }
    for (const auto& marks : marks_) {
        for (const Event& e : marks)
            endMs = std::max(endMs, e.atMs);
    }
    for (const HealthPoint& p : health_)
        endMs = std::max(endMs, p.atMs);
    const int height = kHealthBottom + 20;
    // Time 0 falls on 60 and endMs on 980: in a 10 s run, 5 s lies at 60 + 5000 * 920 / 10000 =
    // 520.
    auto x = [&](int64_t ms) {
        return kPlotLeft + double(ms) * (kPlotRight - kPlotLeft) / double(endMs);
    };
    auto y = [&](int held) {
        return kPlotBottom - double(held) * (kPlotBottom - kPlotTop) / double(top);
    };
    std::fprintf(o,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                 "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<title>%s</title>\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
                 "<text x=\"%d\" y=\"22\" font-size=\"15\">%s</text>\n",
                 kWidth, height, kWidth, height, Escape(title).c_str(), kPlotLeft,
                 Escape(title).c_str());
    // Axes, with a tick every second (or every ten on long runs).
    std::fprintf(o,
                 "<g id=\"axes\" stroke=\"#444\" fill=\"none\">"
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/></g>\n",
                 kPlotLeft, kPlotTop, kPlotLeft, kPlotBottom, kPlotLeft, kPlotBottom, kPlotRight,
                 kPlotBottom);
    // A minute apart beyond ten minutes. The steps keep the labels to about sixty for runs up to
    // an hour: 60 s gives 61, 5 min gives 31.
    const int64_t step = endMs > 60000 ? (endMs > 600000 ? 60000 : 10000) : 1000;
    std::fprintf(o, "<g id=\"time-ticks\" fill=\"#444\" text-anchor=\"middle\">\n");
    for (int64_t t = 0; t <= endMs; t += step) {
        std::fprintf(o, "<text x=\"%.1f\" y=\"%d\">%lld s</text>\n", x(t), kPlotBottom + 15,
                     static_cast<long long>(t / 1000));
    }
    std::fprintf(o, "</g>\n<g id=\"level-ticks\" fill=\"#444\" text-anchor=\"end\">\n");
    const int levelStep = top > 100 ? 50 : (top > 40 ? 20 : 10);
    for (int l = 0; l <= top; l += levelStep)
        std::fprintf(o, "<text x=\"%d\" y=\"%.1f\">%d</text>\n", kPlotLeft - 6, y(l) + 4, l);
    std::fprintf(o,
                 "</g>\n<text x=\"12\" y=\"%d\" transform=\"rotate(-90 12 %d)\" "
                 "text-anchor=\"middle\">frames held</text>\n",
                 (kPlotTop + kPlotBottom) / 2, (kPlotTop + kPlotBottom) / 2);
    // The live thresholds.
    const struct {
        const char* id;
        const char* label;
        int value;
    } lines[] = {{"start-reserve", "start reserve", reserve_},
                 {"skip-bound", "skip bound", skipBound_}};
    for (const auto& line : lines) {
        if (line.value <= 0)
            continue;
        std::fprintf(o,
                     "<g id=\"%s\" data-value=\"%d\"><line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" "
                     "y2=\"%.1f\" stroke=\"#999\" stroke-dasharray=\"6 4\"/>"
                     "<text x=\"%d\" y=\"%.1f\" fill=\"#666\" text-anchor=\"end\">%s (%d)</text>"
                     "</g>\n",
                     line.id, line.value, kPlotLeft, y(line.value), kPlotRight, y(line.value),
                     kPlotRight, y(line.value) - 3, line.label, line.value);
    }
    // The level: the drawn points and the raw "ms:held" pairs.
    std::fprintf(o,
                 "<polyline id=\"held\" fill=\"none\" stroke=\"#1f3b73\" stroke-width=\"1.5\" "
                 "points=\"");
    for (const Point& p : levels)
        std::fprintf(o, "%.1f,%.1f ", x(p.atMs), y(p.held));
    std::fprintf(o, "\" data-values=\"");
    for (const Point& p : levels)
        std::fprintf(o, "%lld:%d ", static_cast<long long>(p.atMs), p.held);
    std::fprintf(o, "\"/>\n");
    // One row of marks per kind, with its legend.
    for (int k = 0; k < kTimelineMarkKinds; ++k) {
        const MarkStyle& s = kMarkStyles[k];
        const int row = kMarkRowTop + kMarkRowStep * k;
        uint64_t total = 0;
        // The counts are summed, not the marks, since one mark can stand for many events.
        for (const Event& e : marks_[k])
            total += e.count;
        std::fprintf(o, "<g id=\"marks-%s\" fill=\"%s\" data-total=\"%llu\">\n", s.id, s.colour,
                     static_cast<unsigned long long>(total));
        // The legend below the rows, two to a line.
        std::fprintf(o, "<rect x=\"%d\" y=\"%d\" width=\"8\" height=\"8\"/>",
                     kLegendLeft + 460 * (k % 2), kLegendTop + 16 * (k / 2) - 8);
        // Even kinds go in the left column, odd ones 460 to the right: kind 3 has its text at x
        // 532 and y 426 + 16 = 442.
        std::fprintf(o, "<text x=\"%d\" y=\"%d\" fill=\"#222\">%s: %llu</text>\n",
                     kLegendLeft + 12 + 460 * (k % 2), kLegendTop + 16 * (k / 2), s.label,
                     static_cast<unsigned long long>(total));
        for (const Event& e : marks_[k]) {
            std::fprintf(o,
                         "<rect x=\"%.1f\" y=\"%d\" width=\"2\" height=\"10\" data-ms=\"%lld\" "
                         "data-count=\"%llu\"/>\n",
                         x(e.atMs), row - 5, static_cast<long long>(e.atMs),
                         static_cast<unsigned long long>(e.count));
        }
        std::fprintf(o, "</g>\n");
    }
    WriteHealth(o, endMs);
    std::fprintf(o, "</svg>\n");
    // Output is buffered, so a full disk may show only at the flush; ferror remembers a failure of
    // the earlier prints.
    if (std::fflush(o) != 0 || std::ferror(o)) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}
