/*
 * qvaudio: decodes and plays network voice streams, records the talk channel.
 *
 * The 21 calls below are the library's compatible interface; qvaudio_ext.h
 * adds the extension for new hosts.
 *
 * Threads: different handles may be used from different threads. On one
 * decoder handle, the pause, mute, stop-file, volume, frame-count, time-stamp
 * and clear calls may come from any thread, also while another thread's
 * QV_InputAudioBuffer re-opens the sound device. Two QV_InputAudioBuffer
 * calls on one handle at once, and any call that may overlap the close of
 * its own handle, are the host's error. The talk callback runs on a thread
 * of the sound system, never on the caller's.
 *
 * Time stamps: 64-bit, passed as two 32-bit halves, low half first; stream
 * time stamps are milliseconds. Talk time stamps count 20 for each packet.
 *
 * Results: the numbers listed per function; a null handle never crashes and
 * returns the value given for it. A handle that is not null is not checked:
 * a closed handle, or one of another family, is the host's error (the two
 * clear calls excepted, which take a decoder or a capture handle).
 *
 * Effects beyond the handle: opening a decoder handle, each live re-open of
 * its device and QV_AudioDecSetVolume set the first mixer's speakers line;
 * opening a talk channel turns every mixer's microphone to full. Nothing
 * restores them. The library keeps no settings between runs.
 *
 * Files: the library writes only its exception log, AudioDecoderLog_YYYYMMDD.txt,
 * one line per caught exception. On Windows it lies beside the library's
 * module. Elsewhere too, when the module's folder is the process user's own
 * and no system library folder (/lib*, /usr/lib*, /usr/local/lib*); otherwise
 * in $XDG_STATE_HOME/qvaudio/ (default ~/.local/state/qvaudio/, made mode
 * 0700). An absolute QVAUDIO_LOG_DIR names the folder instead of both. There
 * the log is never written through a symlink nor into another user's file,
 * and a new one is made at most rw-r--r--.
 *
 * Memory: every buffer is allocated when a handle opens and freed when it
 * closes; nothing is allocated per frame or packet.
 */
#ifndef QVAUDIO_H
#define QVAUDIO_H

/* The library's version, major part: the build refuses a header whose
 * number differs from the project's. A new major version may break hosts
 * built against an older one; the 21 calls keep their behaviour in every
 * version. */
#define QVAUDIO_VERSION_MAJOR 1
/* The minor part: grows with additions. */
#define QVAUDIO_VERSION_MINOR 0
/* The patch part: grows with fixes. */
#define QVAUDIO_VERSION_PATCH 0
/* "MAJOR.MINOR.PATCH". */
#define QVAUDIO_VERSION_STRING "1.0.0"

#include <stdint.h>

/* The calling convention of every call and callback: __stdcall on 32-bit
 * Windows (the callee removes the arguments), the platform's only one on
 * x64 and Linux, where it is empty. A host's callbacks must use it. */
#if defined(_WIN32) && !defined(_WIN64)
#define QVAPI __stdcall
#else
#define QVAPI
#endif

/* Marks the exported calls. Empty for hosts: on Windows the DLL's export
 * table names them, on Linux the library's build makes them visible. */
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

/* A decoder, capture or talk handle: opaque, pointer-sized (32 bits on
 * Win32). Null is no handle. Each family's open makes one and its close
 * ends it; pass it back unchanged, never after its close. */
typedef void* QVHANDLE;

/* The talk channel's user value, pointer-sized, handed back to every packet
 * callback. 0 records but never calls back. */
typedef uintptr_t QVUSER;

/* The talk configuration record, 20 bytes. Only sampleWidth is read, and the
 * channel records 16-bit samples whatever it holds. */
typedef struct TalkEncodeConfig {
    uint32_t reserved[4]; /* not read; set them to 0 */
    uint32_t sampleWidth; /* 0: 8 bits, 1: 16 bits, 2: 32 bits */
} TalkEncodeConfig;

/* Receives one talk packet for each 40 ms the microphone recorded. Runs on
 * the sound system's thread, one call at a time; packet is valid only during
 * the call (copy what you keep). length is the packet's whole length, always
 * a multiple of 8. The time stamp counts 20 for each packet: 0, 20, 40, ...
 * (not milliseconds: a packet holds 40 ms), as two halves, low first.
 * Exceptions and the result are ignored. It must not close its own channel.
 *
 * The packet, byte by byte (multi-byte fields little-endian):
 *
 * | offset | bytes | content |
 * |---|---|---|
 * | 0 | 4 | the tag "03wb": 0x30 0x33 0x77 0x62 |
 * | 4 | 2 | L, the voice frame's length in bytes, unsigned 16-bit |
 * | 6 | 2 | L again |
 * | 8 | L | the voice frame: the voice engine's G.726-16 frame (below) |
 * | 8 + L | P | P zero bytes, 0 to 7, so that 8 + L + P is a multiple of 8 |
 *
 * The voice engine frame, here and as QV_InputAudioBuffer takes it:
 *
 * | offset | bytes | content |
 * |---|---|---|
 * | 0 | 1 | 0x00 |
 * | 1 | 1 | 0x01 |
 * | 2 | 1 | W: the payload's length in 16-bit words, so L = 4 + 2 W (at most 514) |
 * | 3 | 1 | 0x00 |
 * | 4 | 2 W | the payload |
 *
 * G.726-16 payload (codec type 2): 2-bit codes, four to a byte, the first
 * sample in the two lowest bits (RFC 3551's G726-16 packing); W = N / 8 for
 * N samples. DVI4 payload (codec type 3): one IMA ADPCM block in RFC 3551's
 * DVI4 layout, a 4-byte header (predicted sample, 16-bit big-endian; step
 * index 0..88; a reserved byte, 0) then 4-bit codes, the first sample in
 * the high nibble; W = 2 + N / 4. A talk packet's 40 ms is 320 samples:
 * W = 40, L = 84, P = 4, 96 bytes in all, starting
 * 30 33 77 62 54 00 54 00 00 01 28 00. */
typedef int32_t(QVAPI* TalkPacketCallback)(QVUSER user, const uint8_t* packet, int32_t length,
                                           uint32_t timestampLow, uint32_t timestampHigh);

/* Decoder family. ---------------------------------------------------------- */

/* Opens a decoder handle that plays to the default sound device.
 * bufferMode: live start reserve, 0 = 8 frames, 1 = 20 frames, other = 8.
 * playMode: 1 = live (paced by fill level; an input that leaves more than
 * 200 frames held empties the store and re-opens the device), 0 = file
 * (paced by QVAD_SetPts), other = live without that re-open.
 * The store holds at most 499 frames (1 MiB of PCM) and drops the oldest
 * beyond. The device plays from ten buffers of one frame each.
 * Sets the handle's volume, at first -1 (full), on the output device and on
 * the first mixer's speakers line, as QV_AudioDecSetVolume does.
 * Returns the handle, or null when the device or the memory is missing
 * (everything made up to then is freed). Any thread; close it with
 * QV_CloseAudioDecoder. */
QVAUDIO_EXPORT QVHANDLE QVAPI QV_OpenAudioDecoder(int32_t bufferMode, int32_t playMode);

/* Closes the handle: stops play-out (no frame plays after it returns; waits
 * up to about 2 s for the device to confirm) and frees everything. The
 * handle is invalid afterwards. 1; 0 for null. No other call on the handle
 * may overlap it. */
QVAUDIO_EXPORT int32_t QVAPI QV_CloseAudioDecoder(QVHANDLE handle);

/* Decodes one compressed frame and stores it for play-out.
 * codecType: 1 = AMR (storage format, one frame with its TOC byte),
 * 2 = voice engine G.726-16, 3 = voice engine IMA/DVI4 (the voice engine
 * frame under TalkPacketCallback). frame is read during the call only.
 * ptsLow, ptsHigh: the frame's time stamp in milliseconds, low half first;
 * live mode only keeps it, file mode plays the frame when the clock of
 * QVAD_SetPts reaches it. Feed frames in order.
 *
 * Returns 1 when taken, also when dropped as undecodable (a voice engine
 * frame whose header is not 00 01 W 00, that is shorter than 4 + 2 W, or a
 * DVI4 block with a step index above 88: nothing is stored, nothing says
 * so); -1 when refused, with nothing stored: another codec type, a null
 * frame, a length below 1, an AMR frame shorter than its mode needs, or a
 * null handle. A result of 1 does not mean the frame will play: a full
 * store drops its oldest frames, live pacing skips surplus ones.
 *
 * An AMR frame: its first byte, the TOC, holds the frame type FT in bits
 * 6..3 (toc >> 3 & 15) and the quality bit in bit 2; the whole frame is
 * longer for richer modes (RFC 4867, storage format, without the file's
 * "#!AMR\n"). Extra bytes behind it are ignored. Each decodes to 160
 * samples, 20 ms:
 *
 * | FT | mode | bytes with the TOC |
 * |---|---|---|
 * | 0 | 4.75 kbit/s | 13 |
 * | 1 | 5.15 kbit/s | 14 |
 * | 2 | 5.90 kbit/s | 16 |
 * | 3 | 6.70 kbit/s | 18 |
 * | 4 | 7.40 kbit/s | 20 |
 * | 5 | 7.95 kbit/s | 21 |
 * | 6 | 10.2 kbit/s | 27 |
 * | 7 | 12.2 kbit/s | 32 |
 * | 8 | comfort noise (SID) | 6 |
 * | 9, 10, 11 | other SID types | 7, 6, 6 |
 * | 12, 13, 14 | reserved | 1 |
 * | 15 | no data | 1 |
 *
 * A voice engine frame plays as N samples (N / 8 ms).
 *
 * In live mode 1, an input after which more than 200 frames are held empties
 * the store and re-opens the device (which applies the volume again); the
 * result still says whether the frame was taken. One thread at a time per
 * handle. */
QVAUDIO_EXPORT int32_t QVAPI QV_InputAudioBuffer(QVHANDLE handle, const uint8_t* frame,
                                                 int32_t length, int32_t codecType, uint32_t ptsLow,
                                                 uint32_t ptsHigh);

/* Number of decoded frames waiting for play-out (0..499); -1 for null.
 * Frames already in the device's buffers are not counted. */
QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecGetFrames(QVHANDLE handle);

/* Empties the frame store of a decoder or capture handle; the time stamps
 * of QVAD_GetPts read 0 afterwards. Buffers already queued in the device
 * still play. 1; 0 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecClear(QVHANDLE handle);

/* Sets the volume: the low 16 bits on both channels of the output device,
 * the whole value on the speakers line of the first mixer (0..65535 is the
 * usual scale). That line is the system's, not the handle's: every program
 * that plays through it hears the change, and it stays after the close.
 * Kept for later re-opens. 1 when the mixer took it, 0 otherwise (no mixer,
 * no speakers control; and for null). */
QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecSetVolume(QVHANDLE handle, int32_t volume);

/* Reads the speakers volume of the first mixer (0..65535); 0 without a
 * mixer or control, -1 when it cannot be read, 0 for null. The value read,
 * -1 included, becomes the handle's volume for later re-opens. */
QVAUDIO_EXPORT int32_t QVAPI QV_AudioDecGetVolume(QVHANDLE handle);

/* mute 1 plays frames as silence (they are still taken, at their pace);
 * any other value plays them. 1; 0 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_SetMuteAudio(QVHANDLE handle, int32_t mute);

/* File mode: nonzero consumes frames silently as the clock passes them
 * (2: all of them, other values: all but 20); 0 plays them again. No effect
 * in live mode. 1; 0 for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_StopFileAudio(QVHANDLE handle, int32_t stop);

/* Discards frames: mode 0 by count, 2 by time stamp, 3 up to the next break;
 * direction 0 or 1. amountLow, amountHigh: the count or the time stamp (ms),
 * low half first. Writes the current and next time stamps (either pointer
 * may be null). 0 when done, 0x80F00002 or 0x80F0000E for a bad mode or
 * direction, 0x80060001 for null. */
QVAUDIO_EXPORT uint32_t QVAPI QVAD_ClearAudioFrames(QVHANDLE handle, uint32_t mode,
                                                    uint32_t direction, uint32_t amountLow,
                                                    uint32_t amountHigh, int64_t* currentPts,
                                                    int64_t* nextPts);

/* Time stamps (ms) of the frame last taken for play-out and of the one held
 * after it; 0 when there is none, as after a clear or when the store ran
 * empty. Either pointer may be null. Does nothing for null. The frame taken
 * is still behind the device's queued buffers: it is heard about nine
 * buffers later. */
QVAUDIO_EXPORT void QVAPI QVAD_GetPts(QVHANDLE handle, int64_t* currentPts, int64_t* nextPts);

/* Sets file mode's reference clock (ms, low half first): frames whose time
 * stamps it has reached play. 0 turns synchronisation off. Call it as the
 * host's clock moves. The second time stamp is accepted and unused. Does
 * nothing for null. */
QVAUDIO_EXPORT void QVAPI QVAD_SetPts(QVHANDLE handle, uint32_t referenceLow,
                                      uint32_t referenceHigh, uint32_t secondLow,
                                      uint32_t secondHigh);

/* pause 1 pauses play-out (frames fed meanwhile are kept); any other value
 * resumes and empties the store. 0; 0x80FF0000 while no output is open (a
 * re-open failed); 0x80060000 for null. */
QVAUDIO_EXPORT uint32_t QVAPI QVAD_PCPause(QVHANDLE handle, int32_t pause);

/* Nonzero empties the store and ignores input until set back to 0.
 * 0; 0x80060000 for null. */
QVAUDIO_EXPORT uint32_t QVAPI QVAD_PCSetRate(QVHANDLE handle, int32_t rate);

/* Records the peer's protocol version and returns it. Nothing uses it.
 * Takes no handle; any thread. */
QVAUDIO_EXPORT int32_t QVAPI QVAD_SetNetProtocolVersion(int32_t version);

/* Capture family. ---------------------------------------------------------- */

/* Opens the shared capture handle (all callers get the same one, counted;
 * each open is closed once). The first open starts recording the default
 * microphone, 8 kHz 16-bit mono. Returns the handle, or null when the
 * microphone cannot be opened (the count is then unchanged). Any thread:
 * opens and closes are serialised. */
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

/* Starts the talk channel: records the default microphone, 8 kHz 16-bit
 * mono, in 40 ms buffers and calls callback with one packet per buffer
 * (layout under TalkPacketCallback), time stamps 0, 20, 40, ... (a buffer
 * that fails to encode takes none). Turns every mixer's microphone to
 * 65535, for every program, and leaves it so. config may be null and is
 * read during the call only. A null callback, or a device that does not
 * start, gives a silent channel; a user value of 0 records but never calls
 * back. The callback must not close its own channel.
 * Returns the handle; null only when it cannot be allocated. Close it with
 * QV_CloseTalkEncode. */
QVAUDIO_EXPORT QVHANDLE QVAPI QV_OpenTalkEncode(const TalkEncodeConfig* config,
                                                TalkPacketCallback callback, QVUSER user);

/* Stops the talk channel and frees it. Waits for a callback that is still
 * running; no callback runs after it returns. 0, also for null. */
QVAUDIO_EXPORT int32_t QVAPI QV_CloseTalkEncode(QVHANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* QVAUDIO_H */
