#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <random>

#include "command_line.h"

namespace {

const char kUsage[] =
    "usage: qvplay [options] [FILE | -]\n"
    "       qvplay [options] --rtp=PORT [--codec=amr|g726|dvi4|pcmu|pcma]\n"
    "       qvplay [options] --rtp=PORT --aac-config=HEX\n"
    "       qvplay [options] rtsp://[USER:PASSWORD@]HOST[:PORT]/PATH\n"
    "       qvplay --devices\n"
    "\n"
    "Plays a voice stream through the qvaudio library to the default sound device,\n"
    "feeding it frame by frame as a network would. Without FILE or --rtp it plays\n"
    "the spoken sample built into it. Options take their value as --opt=VALUE or\n"
    "--opt VALUE.\n"
    "\n"
    "Input:\n"
    "  FILE               .amr   AMR-NB storage format (\"#!AMR\\n\", 20 ms frames)\n"
    "                     .awb   AMR-WB storage format (\"#!AMR-WB\\n\"), played at 16 kHz\n"
    "                     .wav   8 kHz mono 16-bit PCM, encoded here by the voice\n"
    "                            engine into 40 ms frames (see --codec); 16 kHz mono\n"
    "                            16-bit PCM, played at 16 kHz as L16\n"
    "                     .aac   AAC-LC in ADTS frames, 8 to 48 kHz, mono or stereo\n"
    "                            (mixed down), played at 16 kHz (8 kHz streams at 8)\n"
    "                     .g726  raw G.726-16 codes, packed as RFC 3551 gives them\n"
    "                            (ffmpeg: -f g726le -b:a 16k)\n"
    "                     .ul .al raw G.711 mu-law or A-law, one byte a sample\n"
    "                            (sox -e u-law / -e a-law; ffmpeg -f mulaw / -f alaw)\n"
    "                     read as it comes, any size; a FIFO or a pipe works\n"
    "  -                  read standard input\n"
    "  --format F         amr, awb, aac, wav, g726, pcmu or pcma: what FILE or - holds (default:\n"
    "                     by the name, else the first bytes; raw codes must be named)\n"
    "  --sample amr|g726  which built-in sample to play (default amr)\n"
    "  --rtp PORT         receive RTP on this UDP port instead of reading a file\n"
    "  --bind ADDRESS     address to listen on (default 127.0.0.1, loopback only)\n"
    "  --codec NAME       RTP payload: amr (octet-aligned, RFC 4867), g726 (G.726-16,\n"
    "                     RFC 3551), dvi4, pcmu or pcma (G.711; these three are found\n"
    "                     by themselves for payload types 5, 0 and 8);\n"
    "                     for WAV input: g726 (codec type 2, default) or dvi4 (type 3);\n"
    "                     pcmu or pcma for FILE: it holds raw G.711 codes\n"
    "                     (G.711 goes to the library through QVX_InputAudioFrame)\n"
    "  --aac-config HEX   RTP: the stream is AAC in RFC 3640's mpeg4-generic (AAC-hbr:\n"
    "                     13-bit sizes, 3-bit indexes) with this AudioSpecificConfig,\n"
    "                     the SDP's fmtp config (ffmpeg -sdp_file writes it); the\n"
    "                     RTP clock is the config's rate\n"
    "  rtsp://...         play a camera's audio track over RTSP (PCMU, PCMA, AMR,\n"
    "                     G.726-16, DVI4, MPEG4-GENERIC AAC-hbr), with Basic or Digest "
    "authentication\n"
    "                     from the address's user and password\n"
    "  --transport T      RTSP: tcp (interleaved on the RTSP connection, the\n"
    "                     default: it passes firewalls) or udp\n"
    "  --reconnect        RTSP: when the server goes away, ask it again (after 1,\n"
    "                     2, 4, then every 8 s) and play on\n"
    "  --reorder MS       RTP: put packets up to MS milliseconds out of order back\n"
    "                     in order (default 60); later ones count as late\n"
    "\n"
    "Play-out:\n"
    "  --file-mode        pace by time stamps: qvplay runs a clock and hands it to\n"
    "                     the library with QVAD_SetPts (default: live mode, where the\n"
    "                     library paces by how many frames it holds)\n"
    "  --reserve 8|20     frames a live stream collects before it plays (default 8)\n"
    "  --volume V         set the volume, 0..65535, and read it back\n"
    "  --device N         play on output device N (see --devices; default: the\n"
    "                     system's default device)\n"
    "  --devices          list the output and input devices and exit\n"
    "  --seconds S        stop after S seconds (an RTP stream also ends after\n"
    "                     --idle seconds without packets, default 2)\n"
    "\n"
    "Simulated network faults (each run prints its seed; --seed replays it):\n"
    "  --jitter MS        delay each frame by a random 0..MS milliseconds\n"
    "  --loss PERCENT     lose this share of the frames\n"
    "  --burst N          lose them N in a row (default 1)\n"
    "  --seed N           seed of the faults' random numbers\n"
    "\n"
    "Output:\n"
    "  --status           show the live status line even when not on a terminal\n"
    "  --quiet            no status line, only the summary\n"
    "  --stats            print the handle's statistics (QVX_GetStats) once a second\n"
    "  --timeline F.svg   draw the run into an SVG chart: frames held over time,\n"
    "                     the start reserve and skip bound, and marks for skips,\n"
    "                     missed output buffers and lost, late, reordered packets;\n"
    "                     below it the delay and the level the handle reports\n"
    "  --version          the qvaudio version\n"
    "  -h, --help         this text\n"
    "\n"
    "The summary:\n"
    "  sound              the sound the library played (frames seen playing times\n"
    "                     their length), against the time the run took\n"
    "  fed                frames handed to QV_InputAudioBuffer and taken\n"
    "  played             frames the device played\n"
    "  skipped            frames the library dropped to keep a live stream's delay\n"
    "                     within its bound (after a burst of late frames)\n"
    "  refused            frames QV_InputAudioBuffer did not take (not decodable)\n"
    "  output buffers starting\n"
    "                     40 ms buffers the device played with no frame to fill\n"
    "                     them while a live stream collected its start reserve:\n"
    "                     the start of every stream, not a fault\n"
    "  output buffers missed\n"
    "                     such buffers after the start (silence). A few are normal\n"
    "                     after a loss or a late burst until the reserve is back;\n"
    "                     many in a steady stream mean frames arrive slower than\n"
    "                     they play. A clean stream misses none.\n"
    "  handle             the handle's own counters (QVX_GetStats): input calls,\n"
    "                     refused, undecodable, played, skipped, dropped, silent\n"
    "                     buffers (of them, those while the store collected its\n"
    "                     start reserve), re-opens; the delay (held plus queued in the\n"
    "                     device) and the level of the last 100 ms played (dBFS)\n"
    "  RTP packets        received in order; missing (never came), late (came\n"
    "                     after the reorder window had passed them), reordered\n"
    "                     (put back in order), duplicates, not understood;\n"
    "                     restarts (the sender began a new sequence or source) and\n"
    "                     strays (lone packets the sequence check dropped)\n"
    "  The status line shows the time, frames held, played, missed and skipped.\n"
    "\n"
    "The sound device is chosen with QVAUDIO_DRIVER: alsa[:PCM] (the default,\n"
    "ALSA's \"default\" device), wav:FILE.wav (writes what would be played), null.\n"
    "\n"
    "Exit codes:\n"
    "  0   played to the end (or to --seconds, or stopped with Ctrl-C)\n"
    "  1   nothing played although frames were fed\n"
    "  64  bad command line\n"
    "  65  the input is not what it should be, or too short to start playing\n"
    "  69  no sound device answered\n"
    "  73  an output file could not be written: --timeline's, or the wav driver's\n"
    "      (the sound device failed while playing)\n"
    "  75  the UDP port could not be opened, or the RTSP server could not be\n"
    "      reached, refused the stream or went away (without --reconnect)\n"
    "\n"
    "Examples:\n"
    "  qvplay                                   the built-in sample\n"
    "  qvplay --loss=5 --burst=3 --jitter=60    the same over a bad network\n"
    "  qvplay speech.wav --codec=dvi4\n"
    "  sox speech.flac -r 8000 -c 1 -b 16 -t wav - | qvplay -\n"
    "  qvplay speech.ul --stats                 raw G.711 mu-law, statistics each second\n"
    "  qvplay --rtp=5004 --codec=g726 &\n"
    "  ffmpeg -re -i speech.wav -ar 8000 -ac 1 -acodec g726le -b:a 16k \\\n"
    "         -f rtp rtp://127.0.0.1:5004\n"
    "  qvplay --rtp=5004 &                      G.711 finds itself (payload type 0 or 8)\n"
    "  ffmpeg -re -i speech.wav -ar 8000 -ac 1 -acodec pcm_mulaw -f rtp rtp://127.0.0.1:5004\n"
    "  qvplay rtsp://viewer:secret@camera.local/audio --reconnect\n";

enum OptionId {
    kSample = 1000,
    kFormat,
    kRtp,
    kBind,
    kCodec,
    kAacConfig,
    kReorder,
    kFileMode,
    kReserve,
    kVolume,
    kSeconds,
    kIdle,
    kJitter,
    kLoss,
    kBurst,
    kSeed,
    kStatus,
    kQuiet,
    kTimeline,
    kStats,
    kDevice,
    kDevices,
    kTransport,
    kReconnect,
    kVersion,
};

const option kLong[] = {
    {"sample", required_argument, nullptr, kSample},
    {"format", required_argument, nullptr, kFormat},
    {"rtp", required_argument, nullptr, kRtp},
    {"bind", required_argument, nullptr, kBind},
    {"codec", required_argument, nullptr, kCodec},
    {"aac-config", required_argument, nullptr, kAacConfig},
    {"reorder", required_argument, nullptr, kReorder},
    {"file-mode", no_argument, nullptr, kFileMode},
    {"reserve", required_argument, nullptr, kReserve},
    {"volume", required_argument, nullptr, kVolume},
    {"seconds", required_argument, nullptr, kSeconds},
    {"idle", required_argument, nullptr, kIdle},
    {"jitter", required_argument, nullptr, kJitter},
    {"loss", required_argument, nullptr, kLoss},
    {"burst", required_argument, nullptr, kBurst},
    {"seed", required_argument, nullptr, kSeed},
    {"status", no_argument, nullptr, kStatus},
    {"quiet", no_argument, nullptr, kQuiet},
    {"timeline", required_argument, nullptr, kTimeline},
    {"stats", no_argument, nullptr, kStats},
    {"device", required_argument, nullptr, kDevice},
    {"devices", no_argument, nullptr, kDevices},
    {"transport", required_argument, nullptr, kTransport},
    {"reconnect", no_argument, nullptr, kReconnect},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct NumberRange {
    OptionId id;
    double low;
    double high;
};

const NumberRange kRanges[] = {
    {kRtp, 1, 65535},     {kReorder, 0, 2000},      {kReserve, 8, 20},   {kVolume, 0, 65535},
    {kSeconds, 0, 86400}, {kIdle, 0.1, 3600},       {kJitter, 0, 10000}, {kLoss, 0, 100},
    {kBurst, 1, 1000},    {kSeed, 0, 4294967295.0}, {kDevice, 0, 1000},
};

const char* NameOf(int id) {
    for (const option& o : kLong) {
        if (o.val == id)
            return o.name;
    }
    return "?";
}

// The value of a numeric option, or false after saying what is wrong.
bool Number(int id, double* v) {
    for (const NumberRange& r : kRanges) {
        if (r.id != id)
            continue;
        if (tool::ParseNumber(optarg, r.low, r.high, v))
            return true;
        tool::PrintUsageError(
            "qvplay", tool::NumberWanted(std::string("--") + NameOf(id), optarg, r.low, r.high));
        return false;
    }
    return false;
}

bool Bad(const std::string& message) {
    tool::PrintUsageError("qvplay", message);
    return false;
}

// One option with its value; false after a usage error.
bool Apply(int id, Options* o) {
    double v = 0;
    switch (id) {
        case kSample:
            o->sample = optarg;
            return o->sample == "amr" || o->sample == "g726" || Bad("--sample is amr or g726");
        case kFormat:
            o->format = optarg;
            return o->format == "amr" || o->format == "awb" || o->format == "aac" ||
                   o->format == "g726" || o->format == "wav" || o->format == "pcmu" ||
                   o->format == "pcma" || Bad("--format is amr, awb, aac, wav, g726, pcmu or pcma");
        case kBind:
            o->bindAddress = optarg;
            return true;
        case kCodec:
            o->codec = optarg;
            return true;
        case kAacConfig:
            o->aacConfig = optarg;
            return true;
        case kFileMode:
            o->fileMode = true;
            return true;
        case kStatus:
            o->status = true;
            return true;
        case kQuiet:
            o->quiet = true;
            return true;
        case kTimeline:
            o->timeline = optarg;
            return true;
        case kStats:
            o->stats = true;
            return true;
        case kDevices:
            o->listDevices = true;
            return true;
        case kTransport:
            o->transport = optarg;
            return o->transport == "tcp" || o->transport == "udp" ||
                   Bad("--transport is tcp or udp");
        case kReconnect:
            o->reconnect = true;
            return true;
        default:
            break;
    }
    if (!Number(id, &v))
        return false;
    switch (id) {
        case kRtp:
            o->rtpPort = int(v);
            break;
        case kReorder:
            o->reorderMs = int(v);
            break;
        case kReserve:
            o->reserve = int(v);
            return o->reserve == 8 || o->reserve == 20 || Bad("--reserve is 8 or 20");
        case kVolume:
            o->volume = long(v);
            o->setVolume = true;
            break;
        case kSeconds:
            o->seconds = v;
            break;
        case kIdle:
            o->idleSeconds = v;
            break;
        case kJitter:
            o->faults.jitterMs = int(v);
            break;
        case kLoss:
            o->faults.lossPercent = v;
            break;
        case kBurst:
            o->faults.burst = int(v);
            break;
        case kSeed:
            o->faults.seed = uint32_t(v);
            o->seedGiven = true;
            break;
        case kDevice:
            o->device = int(v);
            break;
        default:
            return false;
    }
    return true;
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv, Options* o) {
    opterr = 0;
    optind = 1;
    int id;
    while ((id = getopt_long(argc, argv, ":h", kLong, nullptr)) != -1) {
        if (id == 'h') {
            std::fputs(kUsage, stdout);
            return ParseResult::kDone;
        }
        if (id == kVersion) {
            std::printf("qvplay (qvaudio) %s\n", tool::Version());
            return ParseResult::kDone;
        }
        if (id == ':') {
            Bad(std::string(argv[optind - 1]) + " needs a value");
            return ParseResult::kBad;
        }
        if (id == '?') {
            Bad("unknown option " + std::string(argv[optind - 1]));
            return ParseResult::kBad;
        }
        if (!Apply(id, o))
            return ParseResult::kBad;
    }
    for (; optind < argc; ++optind) {
        if (!o->file.empty()) {
            // An address may hold a password: it is not repeated here.
            const std::string second = argv[optind];
            const bool addresses = o->IsRtsp() || second.compare(0, 7, "rtsp://") == 0;
            Bad(addresses ? std::string("one input at a time (got two)")
                          : "one input at a time (got '" + o->file + "' and '" + second + "')");
            return ParseResult::kBad;
        }
        o->file = argv[optind];
    }
    if (o->rtpPort > 0 && !o->file.empty()) {
        Bad("give a FILE or --rtp PORT, not both");
        return ParseResult::kBad;
    }
    if (o->IsRtsp() && o->fileMode) {
        Bad("--file-mode plays files; RTSP plays live");
        return ParseResult::kBad;
    }
    if (!o->aacConfig.empty() && o->rtpPort <= 0) {
        Bad("--aac-config is for --rtp (an RTSP stream's SDP and an ADTS file carry their own)");
        return ParseResult::kBad;
    }
    if (o->rtpPort > 0 && o->fileMode) {
        Bad("--file-mode plays files; RTP plays live");
        return ParseResult::kBad;
    }
    if (!o->seedGiven)
        o->faults.seed = uint32_t(std::random_device{}());
    return ParseResult::kRun;
}
