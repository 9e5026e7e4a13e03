/* The host's side of the README's programs, so that the docs stage can build
 * and run them as printed: frames from the bundled AMR sample (the file that
 * QV_SNIPPET_SAMPLE names) at a network's pace, a recording's clock and a
 * wait. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kFrames = 50, kFrameMs = 20, kFirstPts = 1000 };

static const int kAmrBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1};
static FILE* sample;
static int framesGiven;
static struct timespec started, nextFrame;

static int64_t ElapsedMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)(now.tv_sec - started.tv_sec) * 1000 +
           (now.tv_nsec - started.tv_nsec) / 1000000;
}

static void Start(void) {
    if (started.tv_sec == 0 && started.tv_nsec == 0) {
        clock_gettime(CLOCK_MONOTONIC, &started);
        nextFrame = started;
    }
}

int receive_frame(uint8_t* frame, int32_t* length, int64_t* pts_ms) {
    char magic[6];
    Start();
    if (sample == NULL) {
        const char* path = getenv("QV_SNIPPET_SAMPLE");
        sample = path ? fopen(path, "rb") : NULL;
        if (sample == NULL || fread(magic, 1, 6, sample) != 6 || memcmp(magic, "#!AMR\n", 6) != 0) {
            fprintf(stderr, "snippet host: QV_SNIPPET_SAMPLE names no AMR file\n");
            exit(2);
        }
    }
    if (framesGiven == kFrames || fread(frame, 1, 1, sample) != 1) {
        return 0;
    }
    *length = kAmrBytes[(frame[0] >> 3) & 15];
    if (fread(frame + 1, 1, (size_t)*length - 1, sample) != (size_t)*length - 1) {
        return 0;
    }
    *pts_ms = kFirstPts + (int64_t)framesGiven * kFrameMs;
    ++framesGiven;
    /* A network delivers one frame each 20 ms. */
    nextFrame.tv_nsec += kFrameMs * 1000000L;
    if (nextFrame.tv_nsec >= 1000000000L) {
        nextFrame.tv_nsec -= 1000000000L;
        ++nextFrame.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &nextFrame, NULL);
    return 1;
}

int64_t recording_clock_ms(void) {
    Start();
    return kFirstPts + ElapsedMs();
}

void wait_ms(int ms) {
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}
