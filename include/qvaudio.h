/*
 * qvaudio: decodes and plays network voice streams, records the talk channel.
 *
 * Threads: different handles may be used from different threads. On one
 * decoder handle, the pause, mute, stop-file, volume, frame-count, time-stamp
 * and clear calls may come from any thread, also while another thread's
 * QV_InputAudioBuffer re-opens the sound device. Two QV_InputAudioBuffer
 * calls on one handle at once, and any call that may overlap the close of
 * its own handle, are the host's error. The talk callback runs on a thread
 * of the sound system, never on the caller's.
 * Time stamps: 64-bit, passed as two 32-bit halves, low half first; stream
 * time stamps are milliseconds.
 * Results: the numbers listed per function; a null handle never crashes and
 * returns the value given for it.
 * Files: the library writes only its exception log, AudioDecoderLog_YYYYMMDD.txt,
 * one line per caught exception. On Windows it lies beside the library's
 * module. Elsewhere too, when the module's folder is the process user's own
 * and no system library folder (/lib*, /usr/lib*, /usr/local/lib*); otherwise
 * in $XDG_STATE_HOME/qvaudio/ (default ~/.local/state/qvaudio/, made mode
 * 0700). An absolute QVAUDIO_LOG_DIR names the folder instead of both. There
 * the log is never written through a symlink nor into another user's file,
 * and a new one is made at most rw-r--r--.
 */
#ifndef QVAUDIO_H
#define QVAUDIO_H

/* The library's version: the build refuses a header whose number differs
 * from the project's. */
#define QVAUDIO_VERSION_MAJOR 1
#define QVAUDIO_VERSION_MINOR 0
#define QVAUDIO_VERSION_PATCH 0
#define QVAUDIO_VERSION_STRING "1.0.0"

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define QVAPI __stdcall
#else
#define QVAPI
#endif

#if defined(_WIN32)
#define QVAUDIO_EXPORT
#elif defined(QVAUDIO_BUILDING)
#define QVAUDIO_EXPORT __attribute__((visibility("default")))
#else
#define QVAUDIO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A decoder, capture or talk handle: opaque, pointer-sized (32 bits on Win32). */
typedef void* QVHANDLE;

/* The talk channel's user value, handed back to every packet callback. */
typedef uintptr_t QVUSER;

/* The talk configuration record. Only sampleWidth is read, and the channel
 * records 16-bit samples whatever it holds. */
typedef struct TalkEncodeConfig {
    uint32_t reserved[4];
    uint32_t sampleWidth; /* 0: 8 bits, 1: 16 bits, 2: 32 bits */
} TalkEncodeConfig;

/* Receives one talk packet ("03wb", length twice, frame, zero padding to a
 * multiple of 8). Runs on the sound system's thread; packet is valid only
 * during the call. The result is ignored. */
typedef int32_t(QVAPI* TalkPacketCallback)(QVUSER user, const uint8_t* packet, int32_t length,
                                           uint32_t timestampLow, uint32_t timestampHigh);

/* Decoder family. ---------------------------------------------------------- */

/* Opens a decoder handle that plays to the default sound device.
 * bufferMode: live start reserve, 0 = 8 frames, 1 = 20 frames, other = 8.
 * playMode: 1 = live (paced by fill level; an input that leaves more than
 * 200 frames held empties the store and re-opens the device), 0 = file
 * (paced by QVAD_SetPts), other = live without that re-open.
 * Returns the handle, or null when the device or the memory is missing. */
QVAUDIO_EXPORT QVHANDLE QVAPI QV_OpenAudioDecoder(int32_t bufferMode, int32_t playMode);

/* Closes the handle: stops play-out and frees everything. 1; 0 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_CloseAudioDecoder(QVHANDLE handle);

/* Decodes one compressed frame and stores it for play-out.
 * codecType: 1 = AMR (storage format, one frame with its TOC byte),
 * 2 = voice engine G.726-16, 3 = voice engine IMA/DVI4.
 * Returns 1 when taken (also when dropped as undecodable); -1 for another
 * codec type, a null or empty frame, an AMR frame shorter than its mode
 * needs, or a null handle. */
QVAUDIO_EXPORT int32_t QVAPI QV_InputAudioBuffer(QVHANDLE handle, const uint8_t* frame,
                                                 int32_t length, int32_t codecType, uint32_t ptsLow,
                                                 uint32_t ptsHigh);

/* Number of decoded frames waiting for play-out; -1 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecGetFrames(QVHANDLE handle);

/* Empties the frame store of a decoder or capture handle. 1; 0 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecClear(QVHANDLE handle);

/* Sets the volume: the low 16 bits on both channels of the output device,
 * the whole value on the speakers line of the first mixer. Kept for later
 * re-opens. 1 when the mixer took it, 0 otherwise (and for null). */
QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecSetVolume(QVHANDLE handle, int32_t volume);

/* Reads the speakers volume of the first mixer (0..65535); 0 without a
 * mixer or control, -1 when it cannot be read, 0 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecGetVolume(QVHANDLE handle);

/* mute 1 plays frames as silence; any other value plays them. 1; 0 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_SetMuteAudio(QVHANDLE handle, int32_t mute);

/* File mode: nonzero consumes frames silently as the clock passes them
 * (2: all of them, other values: all but 20). 1; 0 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_StopFileAudio(QVHANDLE handle, int32_t stop);

/* Discards frames: mode 0 by count, 2 by time stamp, 3 up to the next break;
 * direction 0 or 1. Writes the current and next time stamps (either pointer
 * may be null). 0 when done, 0x80F00002 or 0x80F0000E for a bad mode or
 * direction, 0x80060001 for null. */
QVAUDIO_EXPORT uint32_t QVAPI QVAD_ClearAudioFrames(QVHANDLE handle, uint32_t mode,
                                                    uint32_t direction, uint32_t amountLow,
                                                    uint32_t amountHigh, int64_t* currentPts,
                                                    int64_t* nextPts);

/* Time stamps of the frame last played and of the one after it (either
 * pointer may be null). Does nothing for null. */
QVAUDIO_EXPORT void QVAPI QVAD_GetPts(QVHANDLE handle, int64_t* currentPts, int64_t* nextPts);

/* Sets file mode's reference clock; 0 turns synchronisation off. The second
 * time stamp is accepted and unused. Does nothing for null. */
QVAUDIO_EXPORT void QVAPI QVAD_SetPts(QVHANDLE handle, uint32_t referenceLow,
                                      uint32_t referenceHigh, uint32_t secondLow,
                                      uint32_t secondHigh);

/* pause 1 pauses play-out; any other value resumes and empties the store.
 * 0; 0x80FF0000 while no output is open (a re-open failed); 0x80060000 for
 * null. */
QVAUDIO_EXPORT uint32_t QVAPI QVAD_PCPause(QVHANDLE handle, int32_t pause);

/* Nonzero empties the store and ignores input until set back to 0.
 * 0; 0x80060000 for null. */
QVAUDIO_EXPORT uint32_t QVAPI QVAD_PCSetRate(QVHANDLE handle, int32_t rate);

/* Records the peer's protocol version and returns it. */
QVAUDIO_EXPORT int32_t QVAPI QVAD_SetNetProtocolVersion(int32_t version);

/* Capture family. ---------------------------------------------------------- */

/* Opens the shared capture handle (all callers get the same one, counted).
 * Returns the handle, or null when the microphone cannot be opened. */
QVAUDIO_EXPORT QVHANDLE QVAPI QV_OpenAudioCapture(void);

/* Releases one open; the last one stops recording. 1; 0, changing nothing,
 * for null and for a handle that is not the open capture object (a close
 * after the last one, or a pointer that never was the handle). */
QVAUDIO_EXPORT int32_t QVAPI QV_CloseAudioCapture(QVHANDLE handle);

/* Reads one stored frame into buffer; *length holds its size and receives
 * the bytes read. reserved is ignored. 1 when a frame was read, else 0 with
 * buffer and *length untouched. The recording keeps the microphone open but
 * stores nothing, so reads find no frame. */
QVAUDIO_EXPORT int32_t QVAPI QV_ReadAudioBuffer(QVHANDLE handle, uint8_t* buffer, uint32_t* length,
                                                int32_t reserved);

/* Empties the capture handle's store (same as QV_AudioDecClear). 1; 0 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_AudioCapClear(QVHANDLE handle);

/* Talk family. ------------------------------------------------------------- */

/* Starts the talk channel: records the microphone in 40 ms buffers and calls
 * callback with one packet per buffer, time stamps 0, 20, 40, ... (a buffer
 * that fails to encode takes none). Turns every mixer's microphone to 65535.
 * config may be null. A null callback, or a device that does not start,
 * gives a silent channel; a user value of 0 records but never calls back.
 * The callback must not close its own channel.
 * Returns the handle; null only when it cannot be allocated. */
QVAUDIO_EXPORT QVHANDLE QVAPI QV_OpenTalkEncode(const TalkEncodeConfig* config,
                                                TalkPacketCallback callback, QVUSER user);

/* Stops the talk channel and frees it. Waits for a callback that is still
 * running; no callback runs after it returns. 0, also for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_CloseTalkEncode(QVHANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* QVAUDIO_H */
