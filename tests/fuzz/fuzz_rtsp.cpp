// The RTSP client's readers on what a server may send: replies and
// interleaved packets one after another, the session description, the
// challenge of a 401, and an address as a user may type it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtsp_auth.h"
#include "rtsp_message.h"
#include "rtsp_url.h"
#include "sdp_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string buffer = input;
    for (int i = 0; i < 64 && !buffer.empty(); ++i) {
        size_t used = 0;
        RtspResponse reply;
        InterleavedPacket packet;
        std::string error;
        const RtspRead read = ReadRtspMessage(buffer, &used, &reply, &packet, &error);
        if (read == RtspRead::kBad || read == RtspRead::kNeedMore)
            break;
        if (used == 0 || used > buffer.size())
            __builtin_trap();  // a message read must take bytes, and only those there
        if (read == RtspRead::kResponse || read == RtspRead::kRequest) {
            if (reply.body.size() > kMaxRtspBodyBytes)
                __builtin_trap();
            CSdpDescription sdp;
            sdp.Parse(reply.body, &error);
            CRtspAuth auth("user", "password");
            if (auth.Challenge(reply.Headers("WWW-Authenticate"), &error))
                auth.Header("DESCRIBE", "rtsp://host/path");
            (void)reply.CSeq();
        }
        buffer.erase(0, used);
    }

    CSdpDescription sdp;
    std::string error;
    if (sdp.Parse(input, &error)) {
        for (const SdpMedia& m : sdp.media()) {
            for (const SdpFormat& f : m.formats) {
                const auto config = f.parameters.find("config");
                std::vector<uint8_t> bytes;
                if (config != f.parameters.end())
                    ParseHexBytes(config->second, &bytes);
            }
            ResolveRtspUrl("rtsp://host:554/path/", m.control);
        }
    }

    RtspUrl url;
    if (ParseRtspUrl(input, &url, &error)) {
        if (url.port < 1 || url.port > 65535 || url.host.empty())
            __builtin_trap();
        // The credentials never stay in the host, which messages print.
        if (url.host.find('@') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
