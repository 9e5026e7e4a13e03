"""qvaudio for Python: the library's calls through ctypes, no compiled part.

Decoder, Capture and TalkChannel own one handle each and close it on
``close()``, at the end of a ``with`` block, or when collected. Calls that
fail raise QvAudioError; the extension's calls (statistics, gain, PCM tap)
raise ExtensionMissing on a library built without them.

The library is found through the environment variable QVAUDIO_LIBRARY (a
path), else by its name on the system's library path.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from dataclasses import dataclass
from typing import Callable, Optional, Tuple

__all__ = [
    "AMR", "G726_16", "DVI4", "PCMU", "PCMA", "QvAudioError", "ExtensionMissing",
    "Decoder", "Capture", "TalkChannel", "DecoderStats", "load", "version",
    "set_net_protocol_version", "device_count", "device_name",
]

AMR, G726_16, DVI4 = 1, 2, 3  # codec types of Decoder.input
PCMU, PCMA = 16, 17  # extension codecs (Decoder.input_frame)

_WIN32 = sys.platform == "win32"
_STDCALL = _WIN32 and ctypes.sizeof(ctypes.c_void_p) == 4
_FUNCTYPE = ctypes.WINFUNCTYPE if _STDCALL else ctypes.CFUNCTYPE

# The exports that Windows DLLs carry under decorated names (both
# architectures); Linux exports every call by its plain name.
_DECORATED = {
    "QV_AudioDecGetFrames": "_QV_AudioDecGetFrames@4",
    "QV_AudioDecClear": "_QV_AudioDecClear@4",
    "QV_AudioCapClear": "_QV_AudioCapClear@4",
    "QV_AudioDecSetVolume": "_QV_AudioDecSetVolume@8",
    "QV_AudioDecGetVolume": "_QV_AudioDecGetVolume@4",
    "QV_SetMuteAudio": "_QV_SetMuteAudio@8",
    "QV_StopFileAudio": "_QV_StopFileAudio@8",
    "QVAD_PCPause": "_QVAD_PCPause@8",
    "QVAD_PCSetRate": "_QVAD_PCSetRate@8",
    "QV_OpenTalkEncode": "_QV_OpenTalkEncode@12",
    "QV_CloseTalkEncode": "_QV_CloseTalkEncode@4",
}

H = ctypes.c_void_p
i32, u32, i64, u64 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64, ctypes.c_uint64
P = ctypes.POINTER
BYTES = P(ctypes.c_uint8)


class TalkEncodeConfig(ctypes.Structure):
    _fields_ = [("reserved", u32 * 4), ("sampleWidth", u32)]


class _Stats(ctypes.Structure):
    _fields_ = [("size", u32), ("reserved", u32)] + [
        (name, u64) for name in (
            "framesIn", "framesRefused", "framesUndecodable", "framesPlayed", "framesSkipped",
            "framesDropped", "buffersSilent", "concealedMs", "stretchedMs", "reopens")
    ] + [(name, i32) for name in ("heldMs", "delayMs", "targetMs", "jitterMs")] + [
        ("levelDb", ctypes.c_double), ("buffersStarting", u64)]


TalkCallback = _FUNCTYPE(i32, ctypes.c_size_t, BYTES, i32, u32, u32)
PcmCallback = _FUNCTYPE(None, ctypes.c_size_t, BYTES, i32, i64)

_SIGNATURES = {
    "QV_OpenAudioDecoder": (H, [i32, i32]),
    "QV_CloseAudioDecoder": (i32, [H]),
    "QV_InputAudioBuffer": (i32, [H, BYTES, i32, i32, u32, u32]),
    "QV_AudioDecGetFrames": (i32, [H]),
    "QV_AudioDecClear": (i32, [H]),
    "QV_AudioDecSetVolume": (i32, [H, i32]),
    "QV_AudioDecGetVolume": (i32, [H]),
    "QV_SetMuteAudio": (i32, [H, i32]),
    "QV_StopFileAudio": (i32, [H, i32]),
    "QVAD_ClearAudioFrames": (u32, [H, u32, u32, u32, u32, P(i64), P(i64)]),
    "QVAD_GetPts": (None, [H, P(i64), P(i64)]),
    "QVAD_SetPts": (None, [H, u32, u32, u32, u32]),
    "QVAD_PCPause": (u32, [H, i32]),
    "QVAD_PCSetRate": (u32, [H, i32]),
    "QVAD_SetNetProtocolVersion": (i32, [i32]),
    "QV_OpenAudioCapture": (H, []),
    "QV_CloseAudioCapture": (i32, [H]),
    "QV_ReadAudioBuffer": (i32, [H, BYTES, P(u32), i32]),
    "QV_AudioCapClear": (i32, [H]),
    "QV_OpenTalkEncode": (H, [P(TalkEncodeConfig), TalkCallback, ctypes.c_size_t]),
    "QV_CloseTalkEncode": (i32, [H]),
}
_EXTENSION = {
    "QVX_GetVersion": (u32, []),
    "QVX_GetLastError": (i32, []),
    "QVX_InputAudioFrame": (i32, [H, BYTES, i32, i32, i32, i64]),
    "QVX_GetStats": (i32, [H, P(_Stats)]),
    "QVX_SetGain": (i32, [H, i32]),
    "QVX_SetPcmCallback": (i32, [H, PcmCallback, ctypes.c_size_t]),
    "QVX_GetDeviceCount": (i32, [i32]),
    "QVX_GetDeviceName": (i32, [i32, i32, ctypes.c_char_p, i32]),
}


class QvAudioError(RuntimeError):
    """A call failed; ``code`` is what it returned, ``reason`` the
    extension's last error where there is one."""

    def __init__(self, message: str, code: int = 0, reason: int = 0):
        super().__init__(message)
        self.code = code
        self.reason = reason


class ExtensionMissing(QvAudioError):
    """The library was built without the extension's calls."""


class _Library:
    def __init__(self, path: Optional[str]):
        path = path or os.environ.get("QVAUDIO_LIBRARY") or ctypes.util.find_library("qvaudio")
        if not path:
            raise OSError("qvaudio: no library found (set QVAUDIO_LIBRARY to its path)")
        self.dll = (ctypes.WinDLL if _STDCALL else ctypes.CDLL)(path)
        self.path = path
        self.calls = {}
        for name, (result, arguments) in _SIGNATURES.items():
            symbol = _DECORATED.get(name, name) if _WIN32 else name
            self.calls[name] = self._bind(symbol, result, arguments)
        self.extension = {}
        for name, (result, arguments) in _EXTENSION.items():
            try:
                self.extension[name] = self._bind(name, result, arguments)
            except AttributeError:
                pass

    def _bind(self, symbol, result, arguments):
        function = getattr(self.dll, symbol)
        function.restype = result
        function.argtypes = arguments
        return function

    def __getattr__(self, name):
        try:
            return self.calls[name]
        except KeyError:
            pass
        try:
            return self.extension[name]
        except KeyError:
            raise ExtensionMissing(f"qvaudio: {name} is not in {self.path}") from None


_library: Optional[_Library] = None
_library_lock = threading.Lock()


def load(path: Optional[str] = None) -> _Library:
    """Loads the library once (a path given later is ignored)."""
    global _library
    with _library_lock:
        if _library is None:
            _library = _Library(path)
        return _library


def version() -> Tuple[int, int, int]:
    """The library's version (extension)."""
    packed = load().QVX_GetVersion()
    return packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF


def set_net_protocol_version(value: int) -> int:
    return load().QVAD_SetNetProtocolVersion(value)


def _extension_error(call: str, code: int) -> QvAudioError:
    reason = load().QVX_GetLastError()
    return QvAudioError(f"qvaudio: {call} failed (reason {reason})", code, reason)


def device_count(direction: int = 0) -> int:
    """Sound devices for output (0) or input (1) (extension)."""
    count = load().QVX_GetDeviceCount(direction)
    if count < 0:
        raise _extension_error("QVX_GetDeviceCount", count)
    return count


def device_name(direction: int, index: int) -> str:
    lib = load()
    length = lib.QVX_GetDeviceName(direction, index, None, 0)
    if length < 0:
        raise _extension_error("QVX_GetDeviceName", length)
    name = ctypes.create_string_buffer(length + 1)
    lib.QVX_GetDeviceName(direction, index, name, length + 1)
    return name.value.decode("utf-8")


def _bytes(data: bytes):
    return ctypes.cast(ctypes.c_char_p(bytes(data)), BYTES)


def _halves(value: int) -> Tuple[int, int]:
    value &= 0xFFFFFFFFFFFFFFFF
    return value & 0xFFFFFFFF, value >> 32


class _Handle:
    _close_name = ""

    def __init__(self, handle: Optional[int]):
        self._lib = load()
        self._handle = handle

    @property
    def handle(self) -> int:
        if not self._handle:
            raise ValueError("qvaudio: the handle is closed")
        return self._handle

    @property
    def closed(self) -> bool:
        return not self._handle

    def close(self) -> None:
        handle, self._handle = self._handle, None
        if handle:
            getattr(self._lib, self._close_name)(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


@dataclass(frozen=True)
class DecoderStats:
    frames_in: int
    frames_refused: int
    frames_undecodable: int
    frames_played: int
    frames_skipped: int
    frames_dropped: int
    buffers_silent: int
    concealed_ms: int
    stretched_ms: int
    reopens: int
    held_ms: int
    delay_ms: int
    target_ms: int
    jitter_ms: int
    level_db: float
    buffers_starting: int


class Decoder(_Handle):
    """One stream to the default sound device (QV_OpenAudioDecoder)."""

    _close_name = "QV_CloseAudioDecoder"

    def __init__(self, buffer_mode: int = 0, play_mode: int = 1):
        super().__init__(None)
        self._handle = self._lib.QV_OpenAudioDecoder(buffer_mode, play_mode)
        if not self._handle:
            raise QvAudioError("qvaudio: no decoder (the sound device did not open)")
        self._pcm_callback = None

    def close(self) -> None:
        super().close()
        self._pcm_callback = None

    def input(self, frame: bytes, codec: int, pts: int) -> None:
        """Feeds one frame (codec AMR, G726_16 or DVI4; pts in ms). Raises
        when it is refused; an undecodable frame is taken and raises not."""
        low, high = _halves(pts)
        result = self._lib.QV_InputAudioBuffer(self.handle, _bytes(frame), len(frame), codec,
                                               low, high)
        if result != 1:
            raise QvAudioError(f"qvaudio: frame refused (codec {codec}, {len(frame)} bytes)",
                               result)

    def input_frame(self, frame: bytes, codec: int, pts: int, sample_rate: int = 0) -> None:
        """Feeds one frame of any codec the extension decodes."""
        result = self._lib.QVX_InputAudioFrame(self.handle, _bytes(frame), len(frame), codec,
                                               sample_rate, pts)
        if result != 1:
            raise _extension_error("QVX_InputAudioFrame", result)

    @property
    def frames(self) -> int:
        return self._lib.QV_AudioDecGetFrames(self.handle)

    def clear(self) -> None:
        self._lib.QV_AudioDecClear(self.handle)

    def set_volume(self, volume: int) -> bool:
        """Sets the first mixer's speakers line (a system-wide setting);
        False when no mixer took it."""
        return self._lib.QV_AudioDecSetVolume(self.handle, volume) == 1

    def get_volume(self) -> int:
        return self._lib.QV_AudioDecGetVolume(self.handle)

    def mute(self, on: bool = True) -> None:
        self._lib.QV_SetMuteAudio(self.handle, 1 if on else 0)

    def stop_file(self, stop: int) -> None:
        self._lib.QV_StopFileAudio(self.handle, stop)

    def pts(self) -> Tuple[int, int]:
        """(current, next): the frame last taken for play-out and the next."""
        current, following = i64(0), i64(0)
        self._lib.QVAD_GetPts(self.handle, ctypes.byref(current), ctypes.byref(following))
        return current.value, following.value

    def set_pts(self, reference: int) -> None:
        low, high = _halves(reference)
        self._lib.QVAD_SetPts(self.handle, low, high, 0, 0)

    def clear_frames(self, mode: int, direction: int, amount: int) -> Tuple[int, int]:
        current, following = i64(0), i64(0)
        low, high = _halves(amount)
        code = self._lib.QVAD_ClearAudioFrames(self.handle, mode, direction, low, high,
                                               ctypes.byref(current), ctypes.byref(following))
        if code != 0:
            raise QvAudioError(f"qvaudio: QVAD_ClearAudioFrames gave {code:#x}", code)
        return current.value, following.value

    def pause(self, on: bool = True) -> None:
        code = self._lib.QVAD_PCPause(self.handle, 1 if on else 0)
        if code != 0:
            raise QvAudioError(f"qvaudio: QVAD_PCPause gave {code:#x}", code)

    def set_rate(self, flag: int) -> None:
        self._lib.QVAD_PCSetRate(self.handle, flag)

    def stats(self) -> DecoderStats:
        """The handle's statistics (extension)."""
        raw = _Stats(size=ctypes.sizeof(_Stats))
        if self._lib.QVX_GetStats(self.handle, ctypes.byref(raw)) != 1:
            raise _extension_error("QVX_GetStats", 0)
        return DecoderStats(raw.framesIn, raw.framesRefused, raw.framesUndecodable,
                            raw.framesPlayed, raw.framesSkipped, raw.framesDropped,
                            raw.buffersSilent, raw.concealedMs, raw.stretchedMs, raw.reopens,
                            raw.heldMs, raw.delayMs, raw.targetMs, raw.jitterMs, raw.levelDb,
                            raw.buffersStarting)

    def set_gain(self, percent: int) -> None:
        """This handle's own gain, 0..400 percent (extension)."""
        if self._lib.QVX_SetGain(self.handle, percent) != 1:
            raise _extension_error("QVX_SetGain", 0)

    def set_pcm_callback(self, callback: Optional[Callable[[bytes, int], None]]) -> None:
        """Calls callback(pcm, pts) with a copy of each buffer as it goes to
        the device, on the device's thread; None stops it (extension)."""
        if callback is None:
            thunk = PcmCallback()
        else:
            def thunk_body(_user, pcm, length, pts):
                callback(ctypes.string_at(pcm, length), pts)
            thunk = PcmCallback(thunk_body)
        if self._lib.QVX_SetPcmCallback(self.handle, thunk, 1) != 1:
            raise _extension_error("QVX_SetPcmCallback", 0)
        # Kept until replaced: the library calls it from its own thread.
        self._pcm_callback = thunk


class Capture(_Handle):
    """The shared capture handle (QV_OpenAudioCapture)."""

    _close_name = "QV_CloseAudioCapture"

    def __init__(self):
        super().__init__(None)
        self._handle = self._lib.QV_OpenAudioCapture()
        if not self._handle:
            raise QvAudioError("qvaudio: no capture (the microphone did not open)")

    def read(self, size: int = 4096) -> Optional[bytes]:
        """One stored frame, or None when there is none."""
        buffer = (ctypes.c_uint8 * size)()
        length = u32(size)
        if self._lib.QV_ReadAudioBuffer(self.handle, buffer, ctypes.byref(length), 0) != 1:
            return None
        return bytes(buffer[: length.value])

    def clear(self) -> None:
        self._lib.QV_AudioCapClear(self.handle)


class TalkChannel(_Handle):
    """The microphone as talk packets (QV_OpenTalkEncode): callback(packet,
    timestamp) runs on the sound system's thread for each 40 ms."""

    _close_name = "QV_CloseTalkEncode"

    def __init__(self, callback: Callable[[bytes, int], None], sample_width: int = 1):
        super().__init__(None)

        def thunk_body(_user, packet, length, low, high):
            try:
                callback(ctypes.string_at(packet, length), low | (high << 32))
            except Exception:  # the library ignores the result; keep the channel going
                pass
            return 0

        # Kept alive as long as the channel: the library calls it until close.
        self._thunk = TalkCallback(thunk_body)
        config = TalkEncodeConfig(sampleWidth=sample_width)
        self._handle = self._lib.QV_OpenTalkEncode(ctypes.byref(config), self._thunk, 1)
        if not self._handle:
            raise QvAudioError("qvaudio: no talk channel (out of memory)")

    def close(self) -> None:
        super().close()  # no callback runs after the close returns
        self._thunk = None
