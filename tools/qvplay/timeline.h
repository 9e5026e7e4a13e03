// The run as a picture: frames held over time, the live thresholds, and
// marks for what happened to the stream, written as one self-contained SVG
// file. Each series also carries its raw values (data-* attributes), so a
// program can read back what the chart shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TimelineMark { kSkipped, kMissed, kLost, kLate, kReordered, kRestart };
constexpr int kTimelineMarkKinds = 6;

class CTimeline {
public:
    // reserve: the live start reserve; skipBound: the level above which the
    // library skips (0 where neither applies, as in file mode).
    CTimeline(int reserve, int skipBound) : reserve_(reserve), skipBound_(skipBound) {}

    void Level(int64_t atMs, int held);
    void Mark(int64_t atMs, TimelineMark kind, uint64_t count);

    // Writes the chart; false with errno's text.
    bool Write(const std::string& path, const std::string& title, std::string* error) const;

private:
    struct Point {
        int64_t atMs;
        int held;
    };
    struct Event {
        int64_t atMs;
        uint64_t count;
    };
    int reserve_;
    int skipBound_;
    std::vector<Point> levels_;
    std::vector<Event> marks_[kTimelineMarkKinds];
    Point last_{-1, 0};
    int64_t bucketStartMs_ = 0;
    int64_t spacingMs_ = 20;  // grows so a long run keeps a bounded number of points
};
