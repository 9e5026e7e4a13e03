#!/usr/bin/python3
"""The RTSP test bed: GStreamer's RTSP server on loopback.

Serves each FILE given as NAME=PATH under /NAME (a WAV holding mu-law or
A-law, an AMR storage file, AAC in ADTS as mpeg4-generic, or a 16-bit WAV
sent as G.726-16), the same on a second port behind Digest authentication,
and an ONVIF back channel under /talk/pcmu, /talk/pcma, /talk/g726 and
/talk/g726-aal2 whose received codes are written to RECORD_DIR/talk-NAME.raw
as they come. With a session timeout, sessions that hear no request for
that long are ended and counted in RECORD_DIR/expired.log.
Prints "ready PORT SECURE_PORT" once it listens; stops on SIGTERM or when standard
input closes.
"""
import argparse
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

# What each kind of file becomes on the wire.
PAYLOADERS = {
    "pcmu": "wavparse ! rtppcmupay name=pay0 pt=0",
    "pcma": "wavparse ! rtppcmapay name=pay0 pt=8",
    "amr": "amrparse ! rtpamrpay name=pay0 pt=96",
    "aac": "aacparse ! rtpmp4gpay name=pay0 pt=96",
    # A WAV encoded as it is served, sent in RFC 3551's bit order.
    "g726": "wavparse ! avenc_g726 bitrate=16000 ! "
    "rtpg726pay force-aal2=false max-ptime=20000000 name=pay0 pt=97",
}

TALK_CAPS = {
    "pcmu": "payload=0, clock-rate=8000, encoding-name=PCMU",
    "pcma": "payload=8, clock-rate=8000, encoding-name=PCMA",
    "g726": "payload=97, clock-rate=8000, encoding-name=G726-16",
    "g726-aal2": "payload=98, clock-rate=8000, encoding-name=AAL2-G726-16",
    # AAC-LC mono at 8 kHz in RFC 3640's AAC-hbr mode.
    "aac": "payload=96, clock-rate=8000, encoding-name=MPEG4-GENERIC, mode=(string)AAC-hbr, "
    "config=(string)1588, sizelength=(string)13, indexlength=(string)3, "
    "indexdeltalength=(string)3, streamtype=(string)5",
}
# G.726 is recorded as ffmpeg's big-endian ("g726") raw codes: the
# depayloader turns RFC 3551's order into it, and passes AAL2's as it is.
TALK_DEPAY = {
    "pcmu": "rtppcmudepay",
    "pcma": "rtppcmadepay",
    "g726": "rtpg726depay force-aal2=false",
    "g726-aal2": "rtpg726depay force-aal2=false",
    # AAC is recorded decoded: 16-bit samples at 8 kHz.
    "aac": "rtpmp4gdepay ! avdec_aac ! audioconvert ! audio/x-raw,format=S16LE,channels=1",
}


def file_launch(kind, path):
    return '( filesrc location="%s" ! %s )' % (path, PAYLOADERS[kind])


def allow(factory, role):
    factory.add_role_from_structure(
        Gst.Structure.new_from_string(
            "%s, media.factory.access=(boolean)true, media.factory.construct=(boolean)true" % role
        )
    )


def plain_factory(launch, role):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(False)
    # Over TCP and UDP both, as a camera offers them.
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP)
    if role is not None:
        allow(factory, role)
    return factory


def talk_factory(law, record_dir):
    factory = GstRtspServer.RTSPOnvifMediaFactory()
    factory.set_launch(
        "( audiotestsrc is-live=true wave=silence ! audio/x-raw,rate=8000,channels=1 ! "
        "mulawenc ! rtppcmupay name=pay0 pt=0 )"
    )
    record = os.path.join(record_dir, "talk-%s.raw" % law)
    factory.set_backchannel_launch(
        '( capsfilter caps="application/x-rtp, media=audio, %s" name=depay_backchannel ! '
        '%s ! filesink location="%s" sync=false async=false buffer-mode=unbuffered )'
        % (TALK_CAPS[law], TALK_DEPAY[law], record)
    )
    factory.set_shared(False)
    factory.set_media_gtype(GstRtspServer.RTSPOnvifMedia)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP)
    return factory


def make_server(port, session_timeout):
    server = GstRtspServer.RTSPOnvifServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    if session_timeout > 0:
        server.connect(
            "client-connected",
            lambda _, client: client.connect(
                "new-session", lambda _, session: set_timeout(session, session_timeout)
            ),
        )
    return server


def set_timeout(session, seconds):
    session.set_timeout(seconds)
    # The session ends right at its timeout, not the 5 s of grace that
    # GStreamer adds by default.
    session.set_property("extra-timeout", 0)


def expire_sessions(servers, log_path):
    """Ends the sessions whose timeout has passed without a request, as a
    camera does, and notes how many in log_path."""
    expired = sum(each.get_session_pool().cleanup() for each in servers)
    if expired > 0:
        with open(log_path, "a") as log:
            log.write("expired %d\n" % expired)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", default="0", help="0: any free port")
    parser.add_argument("--user", default="viewer")
    parser.add_argument("--password", required=True)
    parser.add_argument("--record-dir", required=True)
    parser.add_argument(
        "--session-timeout",
        type=int,
        default=0,
        help="seconds a session lives without a request (0: the server's 60); "
        "each one that expires is noted in RECORD_DIR/expired.log",
    )
    parser.add_argument("files", nargs="*", help="NAME=PATH, NAME one of %s" % ", ".join(PAYLOADERS))
    args = parser.parse_args()

    Gst.init(None)
    # Two servers: a factory a user may not reach is answered 404, not
    # challenged, so the secured paths need a server of their own whose
    # every request must authenticate.
    server = make_server(args.port, args.session_timeout)
    secure = make_server("0", args.session_timeout)
    auth = GstRtspServer.RTSPAuth()
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    user = GstRtspServer.RTSPToken()
    user.set_string("media.factory.role", "user")
    auth.add_digest(args.user, args.password, user)
    secure.set_auth(auth)

    mounts = server.get_mount_points()
    secure_mounts = secure.get_mount_points()
    for item in args.files:
        name, _, path = item.partition("=")
        kind = name.split("-")[0]
        if kind not in PAYLOADERS:
            sys.exit("rtsp_server: no payloader for '%s'" % name)
        mounts.add_factory("/" + name, plain_factory(file_launch(kind, path), None))
        secure_mounts.add_factory("/" + name, plain_factory(file_launch(kind, path), "user"))
    for law in TALK_CAPS:
        mounts.add_factory("/talk/" + law, talk_factory(law, args.record_dir))

    loop = GLib.MainLoop()
    for each in (server, secure):
        if each.attach(None) == 0:
            sys.exit("rtsp_server: cannot listen on 127.0.0.1")
    if args.session_timeout > 0:
        log_path = os.path.join(args.record_dir, "expired.log")
        GLib.timeout_add(100, expire_sessions, (server, secure), log_path)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, lambda *a: loop.quit())
    print("ready %d %d" % (server.get_bound_port(), secure.get_bound_port()), flush=True)
    loop.run()


if __name__ == "__main__":
    main()
