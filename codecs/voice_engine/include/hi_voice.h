/*
 * The voice engine: two speech codecs for 16-bit mono PCM at 8000 samples
 * per second, both bit-exact streams of their published algorithms.
 *
 *   codec id 36  ITU-T G.726 at 16 kbit/s (2-bit codes), packed four codes
 *                to a byte, the first code in the two lowest bits (the
 *                order RFC 3551 gives for G726-16).
 *   codec id 3   IMA ADPCM in the DVI4 layout of RFC 3551: a 4-byte block
 *                header (predicted sample, 16-bit big-endian; step index
 *                0..88; a reserved byte, written 0 and not read), then
 *                4-bit codes, the first sample in the high nibble.
 *
 * G.726 works on 14-bit samples: the encoder drops the two lowest bits,
 * and the decoder's output is the reconstruction times 4, which wraps to
 * 16 bits (as in the reference implementations) where an overloaded
 * stream pushes it past full scale.
 *
 * Frame: 4 header bytes 00 01 W 00, then 2*W payload bytes (4 + 2*W bytes
 * in all, so at most 514). One frame holds N samples:
 *
 *   id 36: payload N/4 bytes, so N is a multiple of 8, 0..2040 (W = N/8).
 *   id 3:  payload 4 + N/2 bytes (one DVI4 block), so N is a multiple of 4,
 *          0..1012 (W = 2 + N/4).
 *
 * A frame decodes to at most 2040 samples (4080 bytes), well inside the
 * HI_VOICE_MAX_PCM_BYTES that a caller's decode buffer holds.
 *
 * Streams: a state area carries one stream, encoder or decoder, of one
 * codec from frame to frame; reset it once before the first frame. A
 * G.726 stream depends on every frame before it. A DVI4 frame restarts the
 * decoder from its own block header, and the encoder writes into that
 * header where its stream stands.
 *
 * Calling convention: cdecl, C linkage. Every function returns HI_VOICE_OK
 * (0) for success and one of the negative HI_VOICE_ERR_* codes otherwise.
 * A failed encode or decode writes neither frame nor samples and leaves
 * the stream as it was; a failed reset leaves the state unusable.
 *
 * Threads: the engine keeps no global state. Calls on one state area must
 * not overlap; different state areas may be used from different threads.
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

enum { HI_VOICE_CODEC_G726_16 = 36, HI_VOICE_CODEC_DVI4 = 3 };

/* Bytes of state per stream: id 36 needs HI_VOICE_STATE_SIZE_G726, id 3
 * HI_VOICE_STATE_SIZE_OTHER. The area needs no particular alignment. */
enum { HI_VOICE_STATE_SIZE_G726 = 128, HI_VOICE_STATE_SIZE_OTHER = 16 };

/* The decode buffer a caller provides, and the largest frame. */
enum { HI_VOICE_MAX_PCM_BYTES = 26624, HI_VOICE_MAX_FRAME_BYTES = 514 };

enum {
    HI_VOICE_OK = 0,
    HI_VOICE_ERR_ARGUMENT = -1, /* a null pointer */
    HI_VOICE_ERR_CODEC = -2,    /* unknown codec id, or a state not reset for this use */
    HI_VOICE_ERR_FRAME = -3,    /* header not 00 01 W 00, or a DVI4 block that is short or
                                   whose step index is above 88 */
    HI_VOICE_ERR_COUNT = -4     /* a sample count that is negative, not whole or too large */
};

/* Makes state a fresh decoder of codecId (36 or 3). An unknown id fails
 * with HI_VOICE_ERR_CODEC and leaves the state unusable until a reset
 * succeeds. Writes at most the state size of codecId (16 bytes when the id
 * is unknown). */
HI_VOICE_API int HI_VOICE_CALL HI_VOICE_DecReset(void* state, int codecId);

/* Decodes one frame into out, which must hold HI_VOICE_MAX_PCM_BYTES.
 * Reads exactly 4 + 2*frame[2] bytes of frame (only the 4 header bytes
 * when the header is refused). On success *sampleCount is the number of
 * 16-bit samples written; on failure it is 0 and out is untouched. */
HI_VOICE_API int HI_VOICE_CALL HI_VOICE_DecodeFrame(void* state, const uint8_t* frame, int16_t* out,
                                                    int16_t* sampleCount);

/* Makes state a fresh encoder of codecId (36 or 3); as HI_VOICE_DecReset. */
HI_VOICE_API int HI_VOICE_CALL HI_VOICE_EncReset(void* state, int codecId);

/* Encodes sampleCount samples of pcm into one frame at out, which must
 * hold the frame (4 + 2*W bytes, at most HI_VOICE_MAX_FRAME_BYTES). The
 * count must fill whole payload bytes and fit one frame, by the rules
 * above; otherwise HI_VOICE_ERR_COUNT and nothing is written. */
HI_VOICE_API int HI_VOICE_CALL HI_VOICE_EncodeFrame(void* state, const int16_t* pcm, uint8_t* out,
                                                    int sampleCount);

#ifdef __cplusplus
}
#endif

#endif /* HI_VOICE_H */
