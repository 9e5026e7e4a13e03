// ALSA's PCM calls that the ALSA driver's streams make, as a table: the
// driver uses ALSA's own (kAlsaPcmCalls); a test hands an AlsaStream a
// scripted device instead, to replay an underrun or a card that goes away.
#pragma once

#include <alsa/asoundlib.h>

namespace platform {
namespace alsa {

struct AlsaPcmCalls {
    int (*open)(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode);
    int (*close)(snd_pcm_t* pcm);
    int (*setParams)(snd_pcm_t* pcm, snd_pcm_format_t format, snd_pcm_access_t access,
                     unsigned int channels, unsigned int rate, int softResample,
                     unsigned int latencyUs);
    snd_pcm_state_t (*state)(snd_pcm_t* pcm);
    int (*prepare)(snd_pcm_t* pcm);
    int (*start)(snd_pcm_t* pcm);
    int (*drop)(snd_pcm_t* pcm);
    int (*recover)(snd_pcm_t* pcm, int error, int silent);
    int (*wait)(snd_pcm_t* pcm, int timeoutMs);
    snd_pcm_sframes_t (*writei)(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames);
    snd_pcm_sframes_t (*readi)(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t frames);
};

// ALSA's own functions.
extern const AlsaPcmCalls kAlsaPcmCalls;

}  // namespace alsa
}  // namespace platform
