// The spoken sample built with qvplay: the same words as AMR and as G.726-16.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t kSampleAmr[];
extern const size_t kSampleAmrSize;
extern const uint8_t kSampleG726[];
extern const size_t kSampleG726Size;
