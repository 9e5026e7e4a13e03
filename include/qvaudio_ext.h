/*
 * qvaudio extension: calls the library exports after its 21 (include
 * qvaudio.h), for hosts that need more codecs, per-stream statistics and
 * gain, a choice of sound device and a copy of what plays.
 *
 * Handles: an extension decoder handle is an ordinary decoder handle. Every
 * QV_ and QVAD_ call accepts it, and every extension call on a decoder handle
 * accepts one from QV_OpenAudioDecoder. A handle behaves exactly as the 21
 * calls describe until an extension call asks for something else. A handle
 * must be a live decoder handle (not a capture or talk handle, not closed);
 * only null is detected.
 *
 * Results: each call states its own. A call that fails leaves everything as
 * it was and says why through QVX_GetLastError(); every extension call but QVX_GetLastError sets
 * the calling thread's last error, to QVX_OK when it succeeds.
 *
 * Structures: each starts with uint32_t size, which the caller sets to the
 * sizeof it was built with. A structure from an older header (smaller, a
 * prefix of this one) is accepted; fields it lacks take the defaults given
 * with them, and results are written only as far as size reaches. A larger
 * structure (a newer header) is accepted; fields beyond this header's are
 * left untouched. A size below the stated minimum is refused
 * (QVX_ERR_SIZE).
 *
 * Threads: as for the 21 calls. In addition, QVX_GetStats, QVX_SetGain,
 * QVX_SetPcmCallback and QVX_GetLastError may be called from any thread at
 * any time, also while another thread inputs frames and the device plays,
 * but not racing the close of their handle. QVX_InputAudioFrame and
 * QV_InputAudioBuffer on one handle at once are the host's error.
 *
 * Time stamps (pts) are milliseconds of the stream, 64-bit.
 */
#ifndef QVAUDIO_EXT_H
#define QVAUDIO_EXT_H

#include "qvaudio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why an extension call failed (QVX_GetLastError). ------------------------ */
typedef enum QVX_Result {
    QVX_OK = 0,
    QVX_ERR_NULL_HANDLE = 1,     /* the handle is null */
    QVX_ERR_NULL_ARGUMENT = 2,   /* a pointer that may not be null is */
    QVX_ERR_SIZE = 3,            /* a structure's size is below its minimum */
    QVX_ERR_CODEC = 4,           /* the codec number is not one listed below */
    QVX_ERR_CODEC_NOT_BUILT = 5, /* listed codec this library does not decode yet */
    QVX_ERR_SAMPLE_RATE = 6,     /* a rate other than 0, 8000 or 16000 (for AAC, other
                                  * than its header's), or one the codec does not have */
    QVX_ERR_RATE_NOT_BUILT = 7,  /* a listed rate this build does not do: a talk channel at
                                  * 16000, or a frame at another rate than its handle's
                                  * without the resampler (speexdsp) */
    QVX_ERR_FLAGS = 8,           /* an unknown flag bit */
    QVX_ERR_FLAG_NOT_BUILT = 9,  /* a listed flag this library does not do yet */
    QVX_ERR_FRAME = 10,          /* the frame is empty, shorter than its codec needs, or
                                  * longer than one input may be */
    QVX_ERR_RANGE = 11,          /* a number outside its stated range */
    QVX_ERR_DEVICE = 12,         /* no such device (direction or index) */
    QVX_ERR_DEVICE_OPEN = 13,    /* the sound device did not open */
    QVX_ERR_NO_MEMORY = 14,      /* memory for the handle could not be had */
    QVX_ERR_DEVICE_START = 15    /* the sound device opened but would not start */
} QVX_Result;

/* Codec numbers (QVX_InputAudioFrame). ------------------------------------ */
enum {
    QVX_CODEC_AMR = 1,     /* AMR-NB storage format, one frame with its TOC byte */
    QVX_CODEC_G726_16 = 2, /* the voice engine's G.726-16 frame, as QV_InputAudioBuffer */
    QVX_CODEC_DVI4 = 3,    /* the voice engine's IMA/DVI4 frame, as QV_InputAudioBuffer */
    QVX_CODEC_PCMU = 16,   /* G.711 mu-law, one byte a sample, 1 to 13312 bytes, 8 kHz */
    QVX_CODEC_PCMA = 17,   /* G.711 A-law, one byte a sample, 1 to 13312 bytes, 8 kHz */
    QVX_CODEC_L16 = 18,    /* 16-bit big-endian PCM (RFC 3551) at the rate given, 8000 or
                            * 16000 (0: the handle's); an even length, 2 to 26624 bytes */
    QVX_CODEC_AAC = 32,    /* AAC-LC, one whole ADTS frame, mono or stereo (mixed down), 8 to
                            * 48 kHz; QVX_ERR_CODEC_NOT_BUILT in a build without AAC or when
                            * its library (avcodec_qv/avutil_qv, shipped beside this one) is
                            * missing at run time */
    QVX_CODEC_AMR_WB = 33  /* AMR-WB storage format, one frame with its TOC byte, 16 kHz
                            * (QVX_ERR_CODEC_NOT_BUILT on a build without its decoder) */
};

/* Decoder flags (QVX_DecoderConfig.flags), any combination. All three are
 * built; an unknown bit fails the open with QVX_ERR_FLAGS.
 *
 * QVX_CONCEAL: a device buffer that finds no frame due (which would play
 * silence) plays sound made up for it instead, at the same length. AMR
 * on an 8000 handle conceals with its decoder's own lost-frame handling, so
 * the decoder's state follows the loss; the other codecs (G.726-16, DVI4,
 * G.711, L16, AMR-WB), and any codec whose rate is not the handle's, repeat
 * the last pitch period, fading to silence between 10 and 60 ms into a loss,
 * and the first frame after a loss is cross-faded in. A gap of up to 200 ms
 * in the input's time stamps is taken as lost frames and filled the same
 * way before the frame after it (stored, played and counted as frames). A
 * handle without it plays exactly as QV_OpenAudioDecoder's.
 *
 * QVX_STRETCH (live play modes): where the pacing would skip whole frames
 * to shed surplus delay, the held sound is instead brought to the target
 * by time-stretching the frames as they play, pitch kept: a frame loses
 * (or gains) one pitch period, 2.5 to 14 ms, so it plays shorter (longer,
 * within the device's 40 ms buffer). A course starts once the sound held
 * (the store and the device's queue) is a frame above the target, or a
 * frame below it not counting sound overdue from the network, and ends
 * within 2.5 ms of the target: what is shed is the surplus, and no frame
 * is skipped for it. The target is the pacing's fill level (8 or 20
 * frames), or with QVX_ADAPTIVE the adaptive one. The re-open above 200
 * frames stays. File mode is not stretched. Counted in stretchedMs.
 *
 * QVX_ADAPTIVE (live play modes): the fill level the pacing holds follows
 * the arrival jitter instead of the fixed 8 or 20 frames. Arrivals are
 * timed on the device's own clock (the sound it has played) against their
 * stamps; the target is one frame plus the largest lateness seen, which a
 * late frame raises at once and which after a second falls at a quarter
 * of real time, from 8 frames at the start down to one frame on a steady
 * stream, and at most the level where the pacing skips (the fill level
 * plus 60 frames). A store that runs dry collects to the target again
 * before it plays on; without QVX_STRETCH a count more than two frames
 * above the target skips one frame a buffer. Shown in targetMs and
 * jitterMs (the interarrival jitter of RTP, 1/16 running mean). */
enum {
    QVX_CONCEAL = 0x1, /* fill lost frames with concealment instead of silence */
    QVX_STRETCH = 0x2, /* shed or add delay by time-stretching, not by dropping */
    QVX_ADAPTIVE = 0x4 /* aim the held sound at a target drawn from arrival jitter */
};

/* The library's version: (major << 16) | (minor << 8) | patch, the numbers
 * of QVAUDIO_VERSION_* in the header it was built with. Any thread; never
 * fails. */
QVAUDIO_EXPORT uint32_t QVAPI QVX_GetVersion(void);

/* Why the calling thread's last extension call failed, a QVX_Result; QVX_OK
 * when it succeeded or none was made on this thread. Reading it does not
 * change it. The 21 calls never change it. Any thread; never fails. */
QVAUDIO_EXPORT int32_t QVAPI QVX_GetLastError(void);

/* The configuration of QVX_OpenAudioDecoder. Minimum size: through
 * playMode (12 bytes). */
typedef struct QVX_DecoderConfig {
    uint32_t size;        /* sizeof(QVX_DecoderConfig) as the caller knows it */
    int32_t bufferMode;   /* as QV_OpenAudioDecoder's (any value) */
    int32_t playMode;     /* as QV_OpenAudioDecoder's (any value) */
    int32_t sampleRate;   /* the rate the handle plays at: 8000, or 0 for 8000 (default), or
                           * 16000 (wideband); others fail with QVX_ERR_SAMPLE_RATE */
    int32_t outputDevice; /* -1 the default device (default), or an index below
                           * QVX_GetDeviceCount(0); others fail with QVX_ERR_DEVICE */
    uint32_t flags;       /* QVX_CONCEAL | QVX_STRETCH | QVX_ADAPTIVE; 0 (default) */
} QVX_DecoderConfig;

/* Opens a decoder handle as QV_OpenAudioDecoder(bufferMode, playMode) does,
 * playing at config's rate on config's device. A 16000 handle opens its
 * device for 16 kHz 16-bit mono and plays every frame at 16 kHz; it paces,
 * seeks, pauses, conceals and counts exactly as an 8000 handle does for the
 * same frames (a frame is 20 ms of sound at either rate), and its PCM tap
 * and statistics count its own samples. Closed by
 * QV_CloseAudioDecoder. Returns the handle, or null with the last error:
 * QVX_ERR_NULL_ARGUMENT (config null), QVX_ERR_SIZE, QVX_ERR_SAMPLE_RATE,
 * QVX_ERR_DEVICE, QVX_ERR_FLAGS,
 * QVX_ERR_FLAG_NOT_BUILT, QVX_ERR_DEVICE_OPEN, QVX_ERR_NO_MEMORY. config is
 * only read during the call. Any thread. */
QVAUDIO_EXPORT QVHANDLE QVAPI QVX_OpenAudioDecoder(const QVX_DecoderConfig* config);

/* Decodes one frame and stores it for play-out, as QV_InputAudioBuffer does,
 * for any codec number above that this library decodes. A G.711 frame is
 * any length of 1 to 13312 bytes (1.664 s), one sample a byte; one longer than 20 ms
 * is stored as 20 ms pieces stamped pts, pts + 20, ..., so the store's
 * pacing counts it by its sound. While QVAD_PCSetRate ignores input a frame
 * is taken (1) and counted in framesDropped. An L16 frame longer than 20 ms
 * is stored in 20 ms pieces the same way. sampleRate is the frame's rate: 0
 * for the codec's own (8000 for AMR, G.726-16, DVI4 and G.711, 16000 for
 * AMR-WB; for L16, the handle's; for AAC, its ADTS header's), or 8000 or
 * 16000 (either for L16, the codec's own for the rest); for AAC, the
 * header's rate or twice it (a stream with SBR), 8000 to 48000. Others fail
 * with QVX_ERR_SAMPLE_RATE. A frame
 * at another rate than the handle's is resampled to it (speexdsp's
 * resampler, which adds 5 ms of delay), or, on a build without the
 * resampler, refused with QVX_ERR_RATE_NOT_BUILT.
 * Returns 1 when taken, also when dropped as undecodable (counted in
 * framesUndecodable), and -1 when refused, with the last error:
 * QVX_ERR_NULL_HANDLE, QVX_ERR_NULL_ARGUMENT (frame null), QVX_ERR_FRAME
 * (length below 1, shorter than the codec needs, a G.711 frame longer
 * than 13312 bytes, an L16 frame of odd length or longer than 26624
 * bytes), QVX_ERR_CODEC,
 * QVX_ERR_CODEC_NOT_BUILT, QVX_ERR_SAMPLE_RATE, QVX_ERR_RATE_NOT_BUILT.
 * frame is only read during the call. The thread rule of
 * QV_InputAudioBuffer. */
QVAUDIO_EXPORT int32_t QVAPI QVX_InputAudioFrame(QVHANDLE handle, const uint8_t* frame,
                                                 int32_t length, int32_t codec, int32_t sampleRate,
                                                 int64_t pts);

/* A handle's statistics. Counters run from the open of the handle and only
 * grow; the Ms fields after them are the state at the time of the call.
 * Minimum size: through framesIn (16 bytes). */
typedef struct QVX_DecoderStats {
    uint32_t size;              /* set by the caller */
    uint32_t reserved;          /* written as 0 */
    uint64_t framesIn;          /* input calls on the handle (both input calls) */
    uint64_t framesRefused;     /* of them, refused (result -1) */
    uint64_t framesUndecodable; /* of them, taken but dropped by the decoder */
    uint64_t framesPlayed;      /* stored frames (G.711: 20 ms pieces) handed to the device */
    uint64_t framesSkipped;     /* passed over unplayed by pacing: a live surplus, a
                                 * file-mode stop (QV_StopFileAudio) */
    uint64_t framesDropped;     /* discarded unplayed: store full, clears, pause ends, live
                                 * re-opens, file-mode catch-up, input ignored */
    uint64_t buffersSilent;     /* device buffers queued with no frame due (the first two
                                 * of a run replay the buffer's sound, later ones are
                                 * silence; with QVX_CONCEAL all are concealed) */
    uint64_t concealedMs;       /* sound made up for lost frames that held sound (QVX_CONCEAL) */
    uint64_t stretchedMs;       /* sound added and shed by stretching (QVX_STRETCH), the two
                                 * added together */
    uint64_t reopens;           /* live re-opens of the sound device */
    int32_t heldMs;             /* sound held in the store, not yet handed to the device */
    int32_t delayMs;            /* heldMs plus the sound queued in the device: how long a
                                 * frame input now waits until it plays */
    int32_t targetMs;           /* the sound the adaptive target holds (QVX_ADAPTIVE; else 0) */
    int32_t jitterMs;           /* the arrival jitter measured (QVX_ADAPTIVE; else 0) */
    double levelDb;             /* RMS of the last 100 ms handed to the device, after gain,
                                 * in dBFS (a square wave at -32768/32767 is 0.0); -120.0
                                 * for digital silence or before the first buffer */
    uint64_t buffersStarting;   /* of buffersSilent, those queued while a live store
                                 * collected its start reserve (before its first frame
                                 * played, and with bufferMode 1 again after a long
                                 * underrun): the rest are misses. Added after levelDb; a
                                 * structure that ends there is still taken */
} QVX_DecoderStats;

/* Copies the handle's statistics into *stats, as far as stats->size
 * reaches. 1, or 0 with the last error QVX_ERR_NULL_HANDLE,
 * QVX_ERR_NULL_ARGUMENT (stats null) or QVX_ERR_SIZE. Never blocks the
 * device; any thread, any time. Counters are each exact, but are read one
 * by one, not as one snapshot. */
QVAUDIO_EXPORT int32_t QVAPI QVX_GetStats(QVHANDLE handle, QVX_DecoderStats* stats);

/* Sets the handle's own gain, percent 0..400 (100, the default, plays as
 * decoded; 0 plays silence), applied to every sample this handle plays with
 * saturation at the 16-bit limits, from the next buffer on. The mixer and
 * QV_AudioDecSetVolume's setting are not touched, nor other handles.
 * 1, or 0 with the last error QVX_ERR_NULL_HANDLE or QVX_ERR_RANGE (gain
 * unchanged). Any thread, any time. */
QVAUDIO_EXPORT int32_t QVAPI QVX_SetGain(QVHANDLE handle, int32_t percent);

/* Receives a copy of one buffer as it goes to the device: pcm holds length
 * bytes of 16-bit signed samples (native byte order, mono, the handle's
 * rate), after gain; pts is that of the frame it holds, 0 for a buffer
 * without a frame (silence, or a buffer played again after a miss). Every
 * buffer written after the device opened is passed, in order; the silence a
 * device is primed with as it opens (or re-opens) is not. Runs on the
 * device's thread; pcm is valid only during the call. It must not block for
 * long (the device waits) and must not close its handle. */
typedef void(QVAPI* QVX_PcmCallback)(QVUSER user, const uint8_t* pcm, int32_t length, int64_t pts);

/* Sets the handle's PCM tap; a null callback stops it. Replaces any tap
 * before it. Once this returns, the old callback is not running and will not
 * be called again (unless called from inside that callback, where it takes
 * effect from the next buffer). 1, or 0 with the last error
 * QVX_ERR_NULL_HANDLE. Any thread, any time, also inside the callback. */
QVAUDIO_EXPORT int32_t QVAPI QVX_SetPcmCallback(QVHANDLE handle, QVX_PcmCallback callback,
                                                QVUSER user);

/* Directions of QVX_GetDeviceCount and QVX_GetDeviceName. */
enum { QVX_OUTPUT = 0, QVX_INPUT = 1 };

/* The number of sound devices in a direction that a handle may be opened on
 * (0 when there are none), or -1 with the last error QVX_ERR_DEVICE for a
 * direction other than QVX_OUTPUT or QVX_INPUT. Any thread. */
QVAUDIO_EXPORT int32_t QVAPI QVX_GetDeviceCount(int32_t direction);

/* Writes the name of device index (0 <= index < QVX_GetDeviceCount) in a
 * direction into name, UTF-8, cut to size - 1 bytes and always
 * NUL-terminated when size > 0; name may be null when size is 0. Returns
 * the length of the whole name in bytes without the NUL (so a result of size
 * or more means it was cut), or -1 with the last error QVX_ERR_DEVICE (no
 * such direction or index), QVX_ERR_NULL_ARGUMENT (name null, size > 0) or
 * QVX_ERR_RANGE (size negative). Any thread. */
QVAUDIO_EXPORT int32_t QVAPI QVX_GetDeviceName(int32_t direction, int32_t index, char* name,
                                               int32_t size);

/* Talk flags (QVX_TalkConfig.flags): what is done to the microphone's sound
 * before it is encoded. */
enum {
    QVX_ECHO_CANCEL = 0x1,    /* take out what this library plays: the sum of its decoder
                               * handles' sound, as their devices play it, found from
                               * 80 ms earlier to 520 ms later than their queues have it
                               * (a sound server's own buffers, a notice that came late);
                               * steady noise is left as it came */
    QVX_NOISE_SUPPRESS = 0x2, /* lower steady background noise */
    QVX_AUTO_GAIN = 0x4       /* bring the voice to a steady level */
};

/* The configuration of QVX_OpenTalkEncode. Minimum size: through codec
 * (8 bytes). */
typedef struct QVX_TalkConfig {
    uint32_t size;       /* sizeof(QVX_TalkConfig) as the caller knows it */
    int32_t codec;       /* QVX_CODEC_G726_16 (default when 0), QVX_CODEC_PCMU,
                          * QVX_CODEC_PCMA or QVX_CODEC_AAC (QVX_ERR_CODEC_NOT_BUILT when
                          * AAC is not built or its library is missing), any other
                          * QVX_ERR_CODEC */
    int32_t sampleRate;  /* the microphone's rate. AAC: 16000 or 8000, or 0 for 16000
                          * (default). The others: 8000, or 0 for 8000 (default); 16000
                          * fails with QVX_ERR_RATE_NOT_BUILT. Any other rate fails with
                          * QVX_ERR_SAMPLE_RATE */
    int32_t inputDevice; /* -1 the default device (default), or an index below
                          * QVX_GetDeviceCount(QVX_INPUT); others fail with QVX_ERR_DEVICE */
    int32_t frameMs;     /* the sound in one packet: 20 or 40, or 0 for 40 (default);
                          * others fail with QVX_ERR_RANGE */
    uint32_t flags;      /* QVX_ECHO_CANCEL | QVX_NOISE_SUPPRESS | QVX_AUTO_GAIN; 0 (default).
                          * An unknown bit fails with QVX_ERR_FLAGS; a listed one on a build
                          * without the sound processing, or at 16000 (the processing works
                          * at 8 kHz), with QVX_ERR_FLAG_NOT_BUILT */
} QVX_TalkConfig;

/* Opens a talk channel on config's input device and starts it, as
 * QV_OpenTalkEncode does, delivering one packet of frameMs of sound to
 * callback (the same callback type; user is handed back, and 0 is allowed
 * here) on the device's thread:
 * - QVX_CODEC_G726_16: the "03wb" packet: the tag "03wb" (0x30 0x33 0x77 0x62),
 *   the frame's length L twice (16-bit little-endian each), the voice frame
 *   of L bytes, zero bytes up to a multiple of 8. With frameMs 40 and no
 *   flags the packets are byte for byte QV_OpenTalkEncode's for the same
 *   sound.
 * - QVX_CODEC_PCMU, QVX_CODEC_PCMA: the G.711 frame alone, one byte a
 *   sample: 8 * frameMs bytes.
 * - QVX_CODEC_AAC: one ADTS frame (7-byte header without CRC, AAC-LC, mono,
 *   at sampleRate, 2 bits a sample: 32 kbit/s at 16 kHz) of 1024 samples,
 *   64 ms at 16 kHz, 128 ms at 8 kHz, whatever frameMs (which then sets only
 *   the microphone's buffers). The encoder's look-ahead holds the first
 *   1024 samples back: the first packet comes with the second block.
 * The time stamp counts milliseconds of sound from the open: 0, frameMs,
 * 2 * frameMs, ... (for AAC: 0, 64, 128, ... at 16 kHz; QV_OpenTalkEncode's
 * step of 20 a packet is kept for its own channels only). Closed by QV_CloseTalkEncode. Returns the handle, or
 * null with the last error, nothing left open: QVX_ERR_NULL_ARGUMENT
 * (config or callback null), QVX_ERR_SIZE, QVX_ERR_CODEC,
 * QVX_ERR_CODEC_NOT_BUILT, QVX_ERR_SAMPLE_RATE, QVX_ERR_RATE_NOT_BUILT,
 * QVX_ERR_DEVICE, QVX_ERR_RANGE, QVX_ERR_FLAGS, QVX_ERR_FLAG_NOT_BUILT,
 * QVX_ERR_DEVICE_OPEN (no microphone, or it refuses the format),
 * QVX_ERR_DEVICE_START, QVX_ERR_NO_MEMORY. The microphone's mixer volume
 * is not touched. config is only read during the call. Any thread. */
QVAUDIO_EXPORT QVHANDLE QVAPI QVX_OpenTalkEncode(const QVX_TalkConfig* config,
                                                 TalkPacketCallback callback, QVUSER user);

#ifdef __cplusplus
}
#endif

#endif /* QVAUDIO_EXT_H */
