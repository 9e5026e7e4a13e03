/*
 * Builds the voice packet in the caller's buffer: the frame is encoded first, behind room left for
 * the header, because its length is known only afterwards.
 */
#include "talk/talk_packet.h"

#include <cstring>

#include "talk/voice_encoder.h"

void InitTalkHeader(uint8_t* header) {
    std::memcpy(header, kTalkTag, sizeof kTalkTag);
}

int32_t BuildTalkPacket(CVoiceEncoder& encoder, const int16_t* pcm, int32_t pcmLength,
                        uint8_t* header, uint8_t* packet) {
    int32_t frameLength = 0;
    if (encoder.Encode(pcm, pcmLength, packet + kTalkHeaderSize, &frameLength) != 0) {
        return 0;
    }
    return FinishTalkPacket(header, packet, frameLength);
}

int32_t FinishTalkPacket(uint8_t* header, uint8_t* packet, int32_t frameLength) {
    uint16_t low = static_cast<uint16_t>(frameLength);
    header[4] = header[6] = static_cast<uint8_t>(low & 0xFF);
    header[5] = header[7] = static_cast<uint8_t>(low >> 8);
    std::memcpy(packet, header, kTalkHeaderSize);
    // A frame of 45 bytes rounds up to 48, so 3 zeros follow and the packet is 56 bytes; 48 gets
    // none.
    int32_t padding = ((frameLength + 7) & ~7) - frameLength;
    std::memset(packet + kTalkHeaderSize + frameLength, 0, static_cast<size_t>(padding));
    return kTalkHeaderSize + frameLength + padding;
}
