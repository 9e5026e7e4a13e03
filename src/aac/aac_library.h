#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

// The private AAC codec library (libavcodec and libavutil with the _qv
// suffix), loaded at run time from the folder of the module that holds this
// code: beside qvaudio.dll on Windows, in the qvaudio/ folder beside
// libqvaudio.so on Linux. Nowhere else is searched, so neither the current
// folder nor a path from the environment can slip another library in. A
// library that is missing or of another major version leaves the codec
// unavailable; nothing crashes. Loaded once per process and kept to its end.
class CAacLibrary {
public:
    // The loaded library, or null (Reason() says why). Any thread.
    static const CAacLibrary* Get();
    // Why Get() is null: a short sentence naming the file; empty when loaded.
    static const char* Reason();

    decltype(&avcodec_version) version = nullptr;
    decltype(&avcodec_find_decoder) findDecoder = nullptr;
    decltype(&avcodec_find_encoder) findEncoder = nullptr;
    decltype(&avcodec_alloc_context3) allocContext = nullptr;
    decltype(&avcodec_free_context) freeContext = nullptr;
    decltype(&avcodec_open2) open = nullptr;
    decltype(&avcodec_send_packet) sendPacket = nullptr;
    decltype(&avcodec_receive_frame) receiveFrame = nullptr;
    decltype(&avcodec_send_frame) sendFrame = nullptr;
    decltype(&avcodec_receive_packet) receivePacket = nullptr;
    decltype(&av_packet_alloc) allocPacket = nullptr;
    decltype(&av_packet_free) freePacket = nullptr;
    decltype(&av_packet_unref) unrefPacket = nullptr;
    decltype(&av_frame_alloc) allocFrame = nullptr;
    decltype(&av_frame_free) freeFrame = nullptr;
    decltype(&av_frame_get_buffer) frameBuffer = nullptr;
    decltype(&av_frame_make_writable) makeWritable = nullptr;
    decltype(&av_channel_layout_default) defaultLayout = nullptr;
    decltype(&av_log_set_level) setLogLevel = nullptr;

private:
    CAacLibrary();
    static CAacLibrary& Instance();
    // Loads and resolves everything; false with reason_ set otherwise.
    bool Load();

    bool loaded_ = false;
    char reason_[512] = "";
};
