/*
 * Fills the call table with ALSA's own functions; entries match AlsaPcmCalls by position, so both
 * orders must agree.
 */
#include "platform/posix/drivers/alsa_pcm_calls.h"

namespace platform {
namespace alsa {

const AlsaPcmCalls kAlsaPcmCalls = {
    snd_pcm_open,    snd_pcm_close,  snd_pcm_set_params, snd_pcm_state,
    snd_pcm_prepare, snd_pcm_start,  snd_pcm_drop,       snd_pcm_recover,
    snd_pcm_wait,    snd_pcm_writei, snd_pcm_readi,
};

}  // namespace alsa
}  // namespace platform
