// Whole-file forms of qvplay's streaming input (CInputSource): qvencode and
// the tests read an image at once; qvplay itself streams.
#pragma once

#include <string>
#include <vector>

#include "media_frame.h"

// "#!AMR\n" followed by storage-format frames, 20 ms each.
bool ParseAmrFile(const std::vector<uint8_t>& image, std::vector<MediaFrame>* frames,
                  std::string* error);

// Raw G.726-16 codes packed as RFC 3551 gives them (what ffmpeg calls g726le),
// cut into 40 ms voice-engine frames of codec type 2.
bool ParseG726File(const std::vector<uint8_t>& image, std::vector<MediaFrame>* frames,
                   std::string* error);

// 8 kHz mono 16-bit PCM, encoded by the voice engine into 40 ms frames of
// codecType (kCodecG726 or kCodecDvi4).
bool EncodeWavFile(const std::vector<uint8_t>& image, int32_t codecType,
                   std::vector<MediaFrame>* frames, std::string* error);

// Encodes PCM into voice-engine frames of 320 samples; the last is padded with silence.
bool EncodePcm(const std::vector<int16_t>& pcm, int32_t codecType, std::vector<MediaFrame>* frames,
               std::string* error);
