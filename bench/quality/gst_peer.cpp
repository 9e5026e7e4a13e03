/*
 * Runs gst-launch-1.0 as a child process that listens for one RTP stream and writes the decoded
 * sound to a WAV file. Start assembles the pipeline text around the codec's chain and returns once
 * the child reports that it is playing; Stop interrupts the child, collects its exit and only then
 * reads the file back. The process id ties them together: it is positive while a child is owned,
 * and the destructor ends a child that Stop has not.
 */
#include "gst_peer.h"

#include <signal.h>
#include <unistd.h>

#include "packet_path.h"
#include "tool_process.h"
#include "wav_file.h"

namespace qvquality {
namespace {

constexpr int kStartMs = 10000;

// The caps of the stream and what turns it into sound; null when none.
const char* Chain(RtpPayload payload) {
    switch (payload) {
        case RtpPayload::kAmr:
            return "encoding-name=AMR,encoding-params=(string)1,octet-align=(string)1 ! "
                   "rtpjitterbuffer ! "
                   "rtpamrdepay ! amrnbdec";
        case RtpPayload::kG726:
            return "encoding-name=G726-16 ! rtpjitterbuffer ! rtpg726depay force-aal2=false ! "
                   "avdec_g726";
        case RtpPayload::kPcmu:
            return "encoding-name=PCMU ! rtpjitterbuffer ! rtppcmudepay ! mulawdec";
        case RtpPayload::kPcma:
            return "encoding-name=PCMA ! rtpjitterbuffer ! rtppcmadepay ! alawdec";
        default:
            return nullptr;
    }
}

}  // namespace

CGstPeer::~CGstPeer() {
    if (pid_ > 0) {
        // Reached only when Stop was not called, so nobody wants the WAV and the child need not
        // end its stream properly.
        kill(pid_, SIGKILL);
        FinishTool(pid_, out_, err_);
    }
}

bool CGstPeer::Plays(RtpPayload payload) {
    return Chain(payload) != nullptr;
}

bool CGstPeer::Start(RtpPayload payload, int port, const std::string& wavPath, std::string* said) {
    wav_ = wavPath;
    // The text of Chain continues the caps begun here, which is why it follows a comma and starts
    // with a caps field. Ask Plays first: a null chain cannot be appended to a string.
    const std::string pipeline = "udpsrc address=127.0.0.1 port=" + std::to_string(port) +
                                 " caps=application/x-rtp,media=audio,clock-rate=8000,payload=" +
                                 std::to_string(PayloadType(payload)) + "," + Chain(payload) +
                                 " ! audiorate ! wavenc ! filesink location=" + wavPath;
    ToolCommand command;
    command.argv = {"/usr/bin/gst-launch-1.0", "-e"};
    // No shell splits the line, so each word between spaces becomes its own argument; for the last
    // word find gives npos and substr stops at the end of the text.
    for (size_t at = 0; at < pipeline.size();) {
        const size_t space = pipeline.find(' ', at);
        command.argv.push_back(pipeline.substr(at, space - at));
        at = space == std::string::npos ? pipeline.size() : space + 1;
    }
    pid_ = StartTool(command, &out_, &err_);
    return pid_ > 0 && WaitForText(out_, "PLAYING", kStartMs, said);
}

bool CGstPeer::Stop(std::vector<int16_t>* samples, std::string* error) {
    if (pid_ <= 0) {
        *error = "GStreamer did not start";
        return false;
    }
    // With -e, an interrupt makes gst-launch-1.0 send end of stream through the pipeline before it
    // exits.
    kill(pid_, SIGINT);
    const ToolRun run = FinishTool(pid_, out_, err_);
    // The child has been collected and its number may be reused, so the destructor must not signal
    // it.
    pid_ = -1;
    std::vector<uint8_t> image;
    WavPcm wav;
    if (!ReadWholeFile(wav_, &image, error) || !ParseWav(image, &wav, error)) {
        *error += " (gst-launch-1.0 exit " + std::to_string(run.exitCode) + ": " + run.err + ")";
        return false;
    }
    *samples = std::move(wav.samples);
    return true;
}

}  // namespace qvquality
