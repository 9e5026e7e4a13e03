// The run as a picture: frames held over time, the live thresholds, marks
// for what happened to the stream, and below them the delay and level the
// handle reports (QVX_GetStats), written as one self-contained SVG
// file. Each series also carries its raw values (data-* attributes), so a
// program can read back what the chart shows.
#pragma once

#include <cstdint>
#include <cstdio>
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
    // The handle's delay (ms) and level (dBFS) at a moment.
    void Health(int64_t atMs, int delayMs, double levelDb);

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
    struct HealthPoint {
        int64_t atMs;
        int delayMs;
        double levelDb;
    };
    void WriteHealth(FILE* o, int64_t endMs) const;
    int reserve_;
    int skipBound_;
    std::vector<Point> levels_;
    std::vector<Event> marks_[kTimelineMarkKinds];
    Point last_{-1, 0};
    int64_t bucketStartMs_ = 0;
    int64_t spacingMs_ = 20;  // grows so a long run keeps a bounded number of points
    std::vector<HealthPoint> health_;
    int64_t healthSpacingMs_ = 20;
};
