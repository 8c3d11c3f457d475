#!/usr/bin/python3
"""A network camera for the tests: an RTSP server on a free loopback port.

It serves the same scene (a still picture that a box crosses now and then)
as H.264 and as H.265, each as a main stream of 1920x1080 and a sub-stream
of 640x360:

    rtsp://127.0.0.1:PORT/h264/main   rtsp://127.0.0.1:PORT/h264/sub
    rtsp://127.0.0.1:PORT/h265/main   rtsp://127.0.0.1:PORT/h265/sub

The clips are made by ffmpeg at the first start and kept in the clip folder:
a few seconds are encoded once and repeated by copying (no encoding) into a
clip longer than any test. Every client gets its stream from the clip's
beginning, in real time, with the parameter sets before every key frame as
cameras send them.

When it listens it prints one line of JSON (port and URLs) on standard
output, and serves until it gets SIGTERM or SIGINT.

    rtsp_peer.py CLIP_FOLDER [--auth basic|digest --user U --password P]
                             [--protocols all|tcp|udp] [--rate 15] [--seconds 300]
                             [--port N]

--protocols tcp or udp serves only over that transport, as some cameras do.
--port listens on that port (a camera started again after a crash); any
free one when it is missing or 0.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

SIZES = {"main": (1920, 1080), "sub": (640, 360)}
SEGMENT_SECONDS = 4


def make_clip(folder, codec, width, height, rate, seconds):
    """Returns the path of the clip, making it when the folder lacks it."""
    name = "%s-%dx%d-r%d-s%d.mkv" % (codec, width, height, rate, seconds)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    os.makedirs(folder, exist_ok=True)
    box = height // 5
    # Still for the first half of each segment; in the second half the box
    # crosses from the left edge to the right one.
    half = SEGMENT_SECONDS / 2
    scene = (
        "smptebars=size={w}x{h}:rate={r},format=yuv420p[bg];"
        "color=c=red:size={b}x{b}:rate={r}[box];"
        "[bg][box]overlay=eval=frame:y={y}:"
        "x='-w+(W+w)*(t-{half})/{half}':enable='gte(t,{half})'[out0]"
    ).format(w=width, h=height, r=rate, b=box, y=(height - box) // 2, half=half)
    if codec == "h264":
        encoder = ["-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
                   "-g", str(rate), "-pix_fmt", "yuv420p"]
    else:
        encoder = ["-c:v", "libx265", "-preset", "ultrafast", "-g", str(rate),
                   "-x265-params", "bframes=0:log-level=error", "-pix_fmt", "yuv420p"]
    with tempfile.TemporaryDirectory(dir=folder) as work:
        segment = os.path.join(work, "segment.mkv")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", scene,
                        "-t", str(SEGMENT_SECONDS)] + encoder + [segment], check=True)
        whole = os.path.join(work, name)
        loops = max(0, -(-seconds // SEGMENT_SECONDS) - 1)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-stream_loop", str(loops),
                        "-i", segment, "-c", "copy", whole], check=True)
        # Whole or not at all: another test may make the same clip at once.
        os.replace(whole, path)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--auth", choices=["none", "basic", "digest"], default="none")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--protocols", choices=["all", "tcp", "udp"], default="all")
    parser.add_argument("--rate", type=int, default=15)
    parser.add_argument("--seconds", type=int, default=300)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    mounts = server.get_mount_points()

    auth = None
    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "viewer")
        if args.auth == "basic":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        server.set_auth(auth)

    paths = []
    for codec in ("h264", "h265"):
        for kind, (width, height) in SIZES.items():
            clip = make_clip(args.folder, codec, width, height, args.rate, args.seconds)
            factory = GstRtspServer.RTSPMediaFactory()
            factory.set_launch(
                "( filesrc location=\"{clip}\" ! matroskademux ! {codec}parse ! "
                "rtp{codec}pay name=pay0 pt=96 config-interval=-1 )".format(clip=clip,
                                                                           codec=codec))
            factory.set_shared(False)
            if args.protocols == "tcp":
                factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
            elif args.protocols == "udp":
                factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)
            if auth is not None:
                factory.add_role_from_structure(Gst.Structure.from_string(
                    "viewer, media.factory.access=(boolean)true, "
                    "media.factory.construct=(boolean)true")[0])
            path = "/%s/%s" % (codec, kind)
            mounts.add_factory(path, factory)
            paths.append(path)

    if server.attach(None) == 0:
        print("rtsp_peer: cannot listen", file=sys.stderr)
        return 1
    port = server.get_bound_port()
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    urls = {p.strip("/").replace("/", "_"): "rtsp://127.0.0.1:%d%s" % (port, p) for p in paths}
    print(json.dumps({"port": port, "urls": urls}), flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
