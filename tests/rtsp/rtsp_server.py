#!/usr/bin/python3
"""The RTSP test bed: GStreamer's RTSP server on loopback.

Serves each FILE given as NAME=PATH under /NAME (a WAV holding mu-law or
A-law, an AMR storage file, or AAC in ADTS as mpeg4-generic), the same on a second port behind Digest
authentication, and an ONVIF back channel under /talk/pcmu and /talk/pcma
whose received codes are written to RECORD_DIR/talk-LAW.raw as they come.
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
}

TALK_CAPS = {
    "pcmu": "payload=0, clock-rate=8000, encoding-name=PCMU",
    "pcma": "payload=8, clock-rate=8000, encoding-name=PCMA",
}
TALK_DEPAY = {"pcmu": "rtppcmudepay", "pcma": "rtppcmadepay"}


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


def make_server(port):
    server = GstRtspServer.RTSPOnvifServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", default="0", help="0: any free port")
    parser.add_argument("--user", default="viewer")
    parser.add_argument("--password", required=True)
    parser.add_argument("--record-dir", required=True)
    parser.add_argument("files", nargs="*", help="NAME=PATH, NAME one of %s" % ", ".join(PAYLOADERS))
    args = parser.parse_args()

    Gst.init(None)
    # Two servers: a factory a user may not reach is answered 404, not
    # challenged, so the secured paths need a server of their own whose
    # every request must authenticate.
    server = make_server(args.port)
    secure = make_server("0")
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
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, lambda *a: loop.quit())
    print("ready %d %d" % (server.get_bound_port(), secure.get_bound_port()), flush=True)
    loop.run()


if __name__ == "__main__":
    main()
