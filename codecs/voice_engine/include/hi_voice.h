/*
 * The voice engine: G.726 at 16 kbit/s (codec id 36) and IMA ADPCM in the
 * DVI4 layout (codec id 3), in frames of 4 header bytes 00 01 W 00 followed
 * by 2*W payload bytes (4 + 2*W bytes in all).
 *
 * Calling convention: cdecl, C linkage. Every function returns 0 for
 * success and nonzero for failure; an unknown codec id is refused.
 * Threads: a state area belongs to one stream; calls on one state must not
 * overlap, different states may be used from different threads.
 */
#ifndef HI_VOICE_H
#define HI_VOICE_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(QVVOICE_BUILDING)
#define HI_VOICE_API __declspec(dllexport)
#else
#define HI_VOICE_API __declspec(dllimport)
#endif
#define HI_VOICE_CALL __cdecl
#else
#define HI_VOICE_API __attribute__((visibility("default")))
#define HI_VOICE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of state the engine needs per stream: a decoder or encoder for id
 * 36 fits in HI_VOICE_STATE_SIZE_G726, any other in HI_VOICE_STATE_SIZE_OTHER. */
enum { HI_VOICE_STATE_SIZE_G726 = 128, HI_VOICE_STATE_SIZE_OTHER = 16 };

/* The largest PCM one frame decodes to, and the largest frame. */
enum { HI_VOICE_MAX_PCM_BYTES = 26624, HI_VOICE_MAX_FRAME_BYTES = 514 };

/* Resets a decoder state for codecId (36 or 3). */
HI_VOICE_API int HI_VOICE_CALL HI_VOICE_DecReset(void* state, int codecId);

/* Decodes one frame. Reads exactly 4 + 2*frame[2] bytes of frame, writes
 * *sampleCount 16-bit samples to out. */
HI_VOICE_API int HI_VOICE_CALL HI_VOICE_DecodeFrame(void* state, const uint8_t* frame, int16_t* out,
                                                    int16_t* sampleCount);

/* Resets an encoder state for codecId (36 or 3). */
HI_VOICE_API int HI_VOICE_CALL HI_VOICE_EncReset(void* state, int codecId);

/* Encodes sampleCount samples of pcm into one frame at out (at most
 * HI_VOICE_MAX_FRAME_BYTES). */
HI_VOICE_API int HI_VOICE_CALL HI_VOICE_EncodeFrame(void* state, const int16_t* pcm, uint8_t* out,
                                                    int sampleCount);

#ifdef __cplusplus
}
#endif

#endif /* HI_VOICE_H */
