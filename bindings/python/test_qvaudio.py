"""The Python binding against a built library, on a sound driver that needs
no sound card (QVAUDIO_DRIVER=null; QVAUDIO_LIBRARY names the library)."""
import gc
import os
import struct
import threading
import unittest

import qvaudio

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "tools", "sample", "sample.amr")
AMR_BYTES = [13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1]
# Long enough that events come in a few seconds even on a busy machine; a
# wait that runs out means the event never came.
EVENT_WAIT = 60


def sample_frames():
    with open(SAMPLE, "rb") as amr:
        data = amr.read()
    assert data.startswith(b"#!AMR\n")
    frames, at = [], 6
    while at < len(data):
        length = AMR_BYTES[(data[at] >> 3) & 15]
        frames.append(data[at:at + length])
        at += length
    return frames


def has_extension():
    return "QVX_GetStats" in qvaudio.load().extension


class DecoderTest(unittest.TestCase):
    def test_feeds_the_sample_and_counts_what_it_holds(self):
        frames = sample_frames()[:50]
        with qvaudio.Decoder(buffer_mode=1, play_mode=0) as decoder:  # file mode, clock off
            for index, frame in enumerate(frames):
                decoder.input(frame, qvaudio.AMR, index * 20)
            # File mode with no clock set holds what it is given (up to 499).
            self.assertEqual(decoder.frames, len(frames))
            decoder.clear()
            self.assertEqual(decoder.frames, 0)
            self.assertEqual(decoder.pts(), (0, 0))

    def test_refusals_raise_with_the_result(self):
        cases = [
            ("unknown codec type", b"\x3c" + bytes(31), 4),
            ("empty frame", b"", qvaudio.AMR),
            ("AMR shorter than its mode", b"\x3c" + bytes(10), qvaudio.AMR),
        ]
        with qvaudio.Decoder() as decoder:
            for name, frame, codec in cases:
                with self.subTest(name):
                    with self.assertRaises(qvaudio.QvAudioError) as caught:
                        decoder.input(frame, codec, 0)
                    self.assertEqual(caught.exception.code, -1)
            # An undecodable voice engine frame is taken, not refused.
            decoder.input(b"\x07\x07\x07\x07", qvaudio.G726_16, 0)
            self.assertEqual(decoder.frames, 0)

    def test_bad_clear_mode_or_direction_raises_its_code(self):
        cases = [(5, 0, 0x80F00002), (1, 0, 0x80F0000E), (0, 5, 0x80F0000E)]
        with qvaudio.Decoder() as decoder:
            for mode, direction, code in cases:
                with self.subTest(mode=mode, direction=direction):
                    with self.assertRaises(qvaudio.QvAudioError) as caught:
                        decoder.clear_frames(mode, direction, 0)
                    self.assertEqual(caught.exception.code, code)

    def test_with_closes_the_handle_and_a_closed_handle_is_refused(self):
        with qvaudio.Decoder() as decoder:
            self.assertFalse(decoder.closed)
        self.assertTrue(decoder.closed)
        with self.assertRaises(ValueError):
            decoder.frames
        decoder.close()  # a second close does nothing

    def test_live_stream_is_taken_for_play_out(self):
        frames = sample_frames()
        pace = threading.Event()  # never set: its wait is the network's 20 ms
        with qvaudio.Decoder(buffer_mode=0, play_mode=1) as decoder:
            # Fed on and on, the store never runs dry, so once the device has
            # taken a frame the time stamp stays; however long the machine
            # makes the device wait, the feed outlasts it.
            for index in range(EVENT_WAIT * 50):
                decoder.input(frames[index % len(frames)], qvaudio.AMR, 1000 + index * 20)
                current, _ = decoder.pts()
                if current != 0:
                    break
                pace.wait(0.02)
            self.assertGreaterEqual(current, 1000, "the device took no frame")
            self.assertLessEqual(current, 1000 + index * 20)


class TalkTest(unittest.TestCase):
    def test_packets_arrive_laid_out_as_the_header_says(self):
        packets, enough = [], threading.Event()

        def on_packet(packet, timestamp):
            packets.append((packet, timestamp))
            if len(packets) >= 3:
                enough.set()

        channel = qvaudio.TalkChannel(on_packet)
        gc.collect()  # the binding, not the caller, keeps the callback alive
        self.assertTrue(enough.wait(EVENT_WAIT), "no talk packets came")
        channel.close()
        count = len(packets)
        self.assertTrue(channel.closed)
        for index, (packet, timestamp) in enumerate(packets[:3]):
            with self.subTest(packet=index):
                self.assertEqual(timestamp, 20 * index)
                tag, first, second = struct.unpack_from("<4sHH", packet)
                self.assertEqual(tag, b"03wb")
                self.assertEqual(first, second)
                self.assertEqual(len(packet) % 8, 0)
                self.assertEqual(len(packet), 8 + first + (-first % 8))
                self.assertEqual(packet[8:10], b"\x00\x01")
                self.assertEqual(first, 4 + 2 * packet[10])
                self.assertEqual(first, 84)  # 40 ms of G.726-16
        # Five packets' time for a late callback to show itself; a busy
        # machine can only hide one, never invent one.
        threading.Event().wait(0.2)
        self.assertEqual(len(packets), count, "a callback ran after the close")


class CaptureTest(unittest.TestCase):
    def test_opens_are_shared_and_reads_find_nothing(self):
        with qvaudio.Capture() as first, qvaudio.Capture() as second:
            self.assertEqual(first.handle, second.handle)
            self.assertIsNone(first.read())
            first.clear()


@unittest.skipUnless(has_extension(), "the library has no extension calls")
class ExtensionTest(unittest.TestCase):
    def test_stats_count_what_was_fed_and_refused(self):
        frames = sample_frames()[:10]
        with qvaudio.Decoder(play_mode=0) as decoder:
            for index, frame in enumerate(frames):
                decoder.input(frame, qvaudio.AMR, index * 20)
            with self.assertRaises(qvaudio.QvAudioError):
                decoder.input(b"", qvaudio.AMR, 0)
            stats = decoder.stats()
            self.assertEqual(stats.frames_in, len(frames) + 1)
            self.assertEqual(stats.frames_refused, 1)

    def test_gain_range_is_enforced(self):
        with qvaudio.Decoder() as decoder:
            decoder.set_gain(250)
            with self.assertRaises(qvaudio.QvAudioError):
                decoder.set_gain(401)

    def test_pcm_tap_sees_buffers_of_a_live_stream(self):
        seen = threading.Event()
        with qvaudio.Decoder() as decoder:
            decoder.set_pcm_callback(lambda pcm, pts: seen.set() if pts else None)
            for index, frame in enumerate(sample_frames()):
                decoder.input(frame, qvaudio.AMR, 1 + index * 20)
                if seen.wait(0.02):
                    break
            self.assertTrue(seen.wait(EVENT_WAIT), "the tap saw no frame")
            decoder.set_pcm_callback(None)

    def test_g711_frames_of_any_length_are_taken(self):
        with qvaudio.Decoder(play_mode=0) as decoder:
            decoder.input_frame(b"\xff" * 160, qvaudio.PCMU, 0)
            decoder.input_frame(b"\xd5" * 80, qvaudio.PCMA, 20)
            self.assertEqual(decoder.frames, 2)
            with self.assertRaises(qvaudio.QvAudioError) as caught:
                decoder.input_frame(b"\x00" * 10, 99, 40)
            self.assertEqual(caught.exception.reason, 4)  # QVX_ERR_CODEC

    def test_devices_are_listed_and_a_bad_direction_raises(self):
        if "QVX_GetDeviceCount" not in qvaudio.load().extension:
            # A library whose extension has no device calls yet: the binding
            # says so rather than calling what is not there.
            with self.assertRaises(qvaudio.ExtensionMissing):
                qvaudio.device_count(0)
            return
        for direction in (0, 1):
            with self.subTest(direction=direction):
                count = qvaudio.device_count(direction)
                self.assertGreaterEqual(count, 0)
                for index in range(count):
                    self.assertTrue(qvaudio.device_name(direction, index))
        with self.assertRaises(qvaudio.QvAudioError):
            qvaudio.device_count(2)

    def test_version_matches_the_header(self):
        self.assertEqual(qvaudio.version(), (1, 0, 0))


if __name__ == "__main__":
    unittest.main()
