/*
 * The AMR-NB decoder: frames in the storage format (a table-of-contents
 * byte, then the mode's payload), 160 samples (320 bytes) of 8 kHz PCM each.
 *
 * Calling convention: cdecl, C linkage. Results: 0 for success, nonzero for
 * failure, except AMR_Get_Length, which returns a byte count.
 * Threads: a handle belongs to one stream; calls on one handle must not
 * overlap.
 */
#ifndef AMR_DEC_H
#define AMR_DEC_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(QVAMR_BUILDING)
#define AMR_API __declspec(dllexport)
#else
#define AMR_API __declspec(dllimport)
#endif
#define AMR_CALL __cdecl
#else
#define AMR_API __attribute__((visibility("default")))
#define AMR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A decoder state; 0 is no state. Pointer-sized (32 bits on Win32). */
typedef uintptr_t AmrHandle;

/* Payload bytes after the table-of-contents byte of the storage format, by
 * frame type ((toc >> 3) & 15): modes 0..7, SID (8), the SID types 9..11 of
 * the other codecs of the family (GSM-EFR, TDMA-EFR, PDC-EFR), whose 6, 5
 * and 5 bytes the decoder reads, then the reserved types 12..14 and NO_DATA
 * (15). The one table of these sizes: the library and its hosts read it. */
static const int kAmrStoragePayloadBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31,
                                                5,  6,  5,  5,  0,  0,  0,  0};

/* Payload bytes that follow the table-of-contents byte toc (format 0, the
 * storage format): kAmrStoragePayloadBytes of its frame type.
 * AMR_Decode_Frame reads exactly that many bytes after toc. */
AMR_API int AMR_CALL AMR_Get_Length(int format, uint8_t toc);

/* Creates a decoder state in *handle. */
AMR_API int AMR_CALL AMR_Decode_Init(AmrHandle* handle);

/* Decodes one frame (toc byte and payload) into 160 samples at out. Fails
 * for handle 0. The caller has checked the frame's length with AMR_Get_Length. */
AMR_API int AMR_CALL AMR_Decode_Frame(AmrHandle handle, const uint8_t* frame, int16_t* out,
                                      int format);

/* Releases the state in *handle and sets it to 0. */
AMR_API int AMR_CALL AMR_Decode_Exit(AmrHandle* handle);

#ifdef __cplusplus
}
#endif

#endif /* AMR_DEC_H */
