/*
 * A host that uses the extension (qvaudio_ext.h): plays a raw G.711 file
 * (mu-law, or A-law when its name ends in .al) as a camera would send it,
 * 20 ms a frame in real time, at its own gain, prints the handle's
 * statistics once a second, and taps what goes to the device into a WAV
 * file. Plain C99 against the installed headers and library only:
 *
 *   cc -std=c99 -Wall -Wextra -Werror -pedantic ext_host.c -o ext-host \
 *      $(pkg-config --cflags --libs qvaudio)
 *   ext-host speech.ul tap.wav 50        (the gain in percent, 0..400)
 *
 * The WAV holds the buffers that carried the stream's frames, after gain,
 * without the silence the device plays while it waits. Exits 0 when every
 * frame was taken, 1 on a failure, 2 when no sound device opened
 * (QVAUDIO_DRIVER=null needs none on Linux), 64 on a bad command line.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 199309L
#endif
#include <qvaudio.h>
#include <qvaudio_ext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

enum { kFrameCodes = 160, kFrameMs = 20, kStatsEveryFrames = 50, kWavHeaderBytes = 44 };

/* What the tap writes; touched by the device's thread only while the
 * handle is open, and by main after it is closed. */
typedef struct Tap {
    FILE* file;
    uint32_t dataBytes;
    int failed;
} Tap;

static void SleepMs(unsigned ms) {
#if defined(_WIN32)
    Sleep(ms);
#else
    struct timespec wait;
    wait.tv_sec = (time_t)(ms / 1000);
    wait.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&wait, NULL);
#endif
}

static void PutLe(uint8_t* out, uint32_t value, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i)
        out[i] = (uint8_t)(value >> (8 * i));
}

/* 8 kHz mono 16-bit PCM, dataBytes long. */
static int WriteWavHeader(FILE* file, uint32_t dataBytes) {
    uint8_t h[kWavHeaderBytes];
    memcpy(h, "RIFF", 4);
    PutLe(h + 4, 36 + dataBytes, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    PutLe(h + 16, 16, 4);
    PutLe(h + 20, 1, 2);     /* PCM */
    PutLe(h + 22, 1, 2);     /* mono */
    PutLe(h + 24, 8000, 4);  /* samples a second */
    PutLe(h + 28, 16000, 4); /* bytes a second */
    PutLe(h + 32, 2, 2);
    PutLe(h + 34, 16, 2);
    memcpy(h + 36, "data", 4);
    PutLe(h + 40, dataBytes, 4);
    return fseek(file, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, file) == sizeof h;
}

/* The device's thread, once a buffer: keep those that carry a frame. */
static void QVAPI OnPcm(QVUSER user, const uint8_t* pcm, int32_t length, int64_t pts) {
    Tap* tap = (Tap*)user;
    const uint8_t* sample;
    if (pts == 0 || tap->failed)
        return;
    /* WAV is little-endian; so is every machine the library runs on, but
     * the bytes are written one by one to say so. */
    for (sample = pcm; sample + 1 < pcm + length; sample += 2) {
        uint16_t value;
        uint8_t le[2];
        memcpy(&value, sample, 2);
        PutLe(le, value, 2);
        if (fwrite(le, 1, 2, tap->file) != 2) {
            tap->failed = 1;
            return;
        }
    }
    tap->dataBytes += (uint32_t)(length & ~1);
}

static void PrintStats(QVHANDLE decoder, double seconds) {
    QVX_DecoderStats stats;
    stats.size = sizeof stats;
    if (QVX_GetStats(decoder, &stats) != 1) {
        fprintf(stderr, "statistics not read: error %ld\n", (long)QVX_GetLastError());
        return;
    }
    printf(
        "%5.1f s: %lu in, %lu refused, %lu played, %lu skipped, %lu dropped, delay %ld ms, "
        "level %.1f dBFS\n",
        seconds, (unsigned long)stats.framesIn, (unsigned long)stats.framesRefused,
        (unsigned long)stats.framesPlayed, (unsigned long)stats.framesSkipped,
        (unsigned long)stats.framesDropped, (long)stats.delayMs, stats.levelDb);
}

static int EndsWith(const char* text, const char* end) {
    size_t n = strlen(text), m = strlen(end);
    return n >= m && strcmp(text + n - m, end) == 0;
}

int main(int argc, char** argv) {
    QVX_DecoderConfig config;
    QVHANDLE decoder;
    Tap tap = {NULL, 0, 0};
    FILE* input;
    uint8_t frame[kFrameCodes];
    size_t got;
    int32_t codec, gain = 100;
    long frames = 0, taken = 0, waited;
    int64_t pts = 1000; /* file mode would read 0 as "no time stamp" */
    char* end = NULL;

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s FILE.ul|FILE.al TAP.wav [GAIN-PERCENT]\n", argv[0]);
        return 64;
    }
    if (argc == 4) {
        long value = strtol(argv[3], &end, 10);
        if (*argv[3] == '\0' || *end != '\0' || value < 0 || value > 400) {
            fprintf(stderr, "the gain is a percentage from 0 to 400, not '%s'\n", argv[3]);
            return 64;
        }
        gain = (int32_t)value;
    }
    codec = EndsWith(argv[1], ".al") ? QVX_CODEC_PCMA : QVX_CODEC_PCMU;
    input = fopen(argv[1], "rb");
    if (input == NULL) {
        perror(argv[1]);
        return 1;
    }
    tap.file = fopen(argv[2], "wb");
    if (tap.file == NULL || !WriteWavHeader(tap.file, 0)) {
        perror(argv[2]);
        fclose(input);
        return 1;
    }
    printf("qvaudio %s (library %lu.%lu.%lu)\n", QVAUDIO_VERSION_STRING,
           (unsigned long)(QVX_GetVersion() >> 16), (unsigned long)((QVX_GetVersion() >> 8) & 0xFF),
           (unsigned long)(QVX_GetVersion() & 0xFF));

    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.bufferMode = 0;    /* the smaller start reserve */
    config.playMode = 1;      /* live: the network's pace */
    config.outputDevice = -1; /* the default device; QVX_GetDeviceName lists the others */
    decoder = QVX_OpenAudioDecoder(&config);
    if (decoder == NULL) {
        fprintf(stderr, "no sound device could be opened (error %ld)\n", (long)QVX_GetLastError());
        fclose(input);
        fclose(tap.file);
        return 2;
    }
    QVX_SetGain(decoder, gain);
    QVX_SetPcmCallback(decoder, OnPcm, (QVUSER)&tap);

    while ((got = fread(frame, 1, sizeof frame, input)) > 0) {
        if (QVX_InputAudioFrame(decoder, frame, (int32_t)got, codec, 0, pts) == 1)
            ++taken;
        else
            fprintf(stderr, "frame %ld refused: error %ld\n", frames, (long)QVX_GetLastError());
        ++frames;
        pts += kFrameMs;
        if (frames % kStatsEveryFrames == 0)
            PrintStats(decoder, (double)frames * kFrameMs / 1000.0);
        SleepMs(kFrameMs);
    }
    fclose(input);
    /* Let what is held play out before the close (a device that stands
     * still is given up on after 10 s). */
    for (waited = 0; QV_AudioDecGetFrames(decoder) > 0 && waited < 500; ++waited)
        SleepMs(kFrameMs);
    SleepMs(10 * kFrameMs);
    PrintStats(decoder, (double)frames * kFrameMs / 1000.0);
    if (QV_CloseAudioDecoder(decoder) != 1) {
        fprintf(stderr, "close failed\n");
        return 1;
    }
    /* No tap runs after the close: the header can be finished. */
    if (tap.failed || !WriteWavHeader(tap.file, tap.dataBytes) || fclose(tap.file) != 0) {
        fprintf(stderr, "%s: not written\n", argv[2]);
        return 1;
    }
    printf("frames taken: %ld of %ld; tapped %lu bytes at gain %ld%%\n", taken, frames,
           (unsigned long)tap.dataBytes, (long)gain);
    return frames > 0 && taken == frames ? 0 : 1;
}
