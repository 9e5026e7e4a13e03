// qvaudio for .NET: the library's calls through P/Invoke, for
// netstandard2.0 and Mono. Decoder, Capture and TalkChannel each own a
// SafeHandle that closes the library's handle on Dispose or, failing that,
// when collected. The talk channel's and the PCM tap's delegates are kept
// alive by their handles until the library can no longer call them.
//
// On 32-bit Windows every call is __stdcall (CallingConvention.Winapi), and
// eleven exports carry decorated names (_QV_AudioDecGetFrames@4, ...) in
// both Windows DLLs; elsewhere the names are plain and the convention is
// the platform's one.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace QvAudio
{
    /// <summary>Codec numbers of Decoder.Input (1 to 3) and of the extension's InputFrame.</summary>
    public enum Codec
    {
        Amr = 1,
        G726_16 = 2,
        Dvi4 = 3,
        Pcmu = 16,
        Pcma = 17,
    }

    /// <summary>A call failed: Code is what it returned, Reason the extension's last error (0 if none).</summary>
    public class QvAudioException : Exception
    {
        public QvAudioException(string message, long code = 0, int reason = 0) : base(message)
        {
            Code = code;
            Reason = reason;
        }

        public long Code { get; }
        public int Reason { get; }
    }

    /// <summary>Receives one talk packet (see TalkPacketCallback in qvaudio.h), on the sound system's thread.</summary>
    public delegate void TalkPacketHandler(byte[] packet, ulong timestamp);

    /// <summary>Receives a copy of one buffer as it goes to the device, on the device's thread.</summary>
    public delegate void PcmHandler(byte[] pcm, long pts);

    /// <summary>A decoder handle's statistics (extension; QVX_DecoderStats in qvaudio_ext.h).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct DecoderStats
    {
        public uint Size;
        public uint Reserved;
        public ulong FramesIn;
        public ulong FramesRefused;
        public ulong FramesUndecodable;
        public ulong FramesPlayed;
        public ulong FramesSkipped;
        public ulong FramesDropped;
        public ulong BuffersSilent;
        public ulong ConcealedMs;
        public ulong StretchedMs;
        public ulong Reopens;
        public int HeldMs;
        public int DelayMs;
        public int TargetMs;
        public int JitterMs;
        public double LevelDb;
        public ulong BuffersStarting;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct TalkEncodeConfig
    {
        public uint Reserved0, Reserved1, Reserved2, Reserved3;
        public uint SampleWidth;
    }

    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    internal delegate int NativeTalkCallback(UIntPtr user, IntPtr packet, int length, uint low, uint high);

    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    internal delegate void NativePcmCallback(UIntPtr user, IntPtr pcm, int length, long pts);

    /// <summary>A decoder handle; closing it is QV_CloseAudioDecoder.</summary>
    public sealed class DecoderHandle : SafeHandle
    {
        internal NativePcmCallback PcmTap; // kept alive while the library may call it

        public DecoderHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid => handle == IntPtr.Zero;
        protected override bool ReleaseHandle()
        {
            bool closed = Native.QV_CloseAudioDecoder(handle) == 1;
            PcmTap = null; // no tap runs once the close has returned
            return closed;
        }
    }

    /// <summary>One open of the shared capture handle; closing it is QV_CloseAudioCapture.</summary>
    public sealed class CaptureHandle : SafeHandle
    {
        public CaptureHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid => handle == IntPtr.Zero;
        protected override bool ReleaseHandle() => Native.QV_CloseAudioCapture(handle) == 1;
    }

    /// <summary>A talk channel; closing it is QV_CloseTalkEncode, after which no callback runs.</summary>
    public sealed class TalkHandle : SafeHandle
    {
        internal NativeTalkCallback Callback; // kept alive until the close has returned

        public TalkHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid => handle == IntPtr.Zero;
        protected override bool ReleaseHandle()
        {
            Native.CloseTalkEncode(handle);
            Callback = null;
            return true;
        }
    }

    internal static class Native
    {
        private const string Library = "qvaudio";
        private const CallingConvention Api = CallingConvention.Winapi;
        internal static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        // The ten exports with plain names everywhere.
        [DllImport(Library, CallingConvention = Api)] internal static extern DecoderHandle QV_OpenAudioDecoder(int bufferMode, int playMode);
        [DllImport(Library, CallingConvention = Api)] internal static extern int QV_CloseAudioDecoder(IntPtr handle);
        [DllImport(Library, CallingConvention = Api)] internal static extern int QV_InputAudioBuffer(DecoderHandle handle, byte[] frame, int length, int codecType, uint ptsLow, uint ptsHigh);
        [DllImport(Library, CallingConvention = Api)] internal static extern uint QVAD_ClearAudioFrames(DecoderHandle handle, uint mode, uint direction, uint amountLow, uint amountHigh, out long currentPts, out long nextPts);
        [DllImport(Library, CallingConvention = Api)] internal static extern void QVAD_GetPts(DecoderHandle handle, out long currentPts, out long nextPts);
        [DllImport(Library, CallingConvention = Api)] internal static extern void QVAD_SetPts(DecoderHandle handle, uint referenceLow, uint referenceHigh, uint secondLow, uint secondHigh);
        [DllImport(Library, CallingConvention = Api)] internal static extern int QVAD_SetNetProtocolVersion(int version);
        [DllImport(Library, CallingConvention = Api)] internal static extern CaptureHandle QV_OpenAudioCapture();
        [DllImport(Library, CallingConvention = Api)] internal static extern int QV_CloseAudioCapture(IntPtr handle);
        [DllImport(Library, CallingConvention = Api)] internal static extern int QV_ReadAudioBuffer(CaptureHandle handle, byte[] buffer, ref uint length, int reserved);

        // The eleven exports that Windows DLLs carry under decorated names.
        private static class Win
        {
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QV_AudioDecGetFrames@4")] internal static extern int GetFrames(DecoderHandle h);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QV_AudioDecClear@4")] internal static extern int DecClear(DecoderHandle h);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QV_AudioCapClear@4")] internal static extern int CapClear(CaptureHandle h);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QV_AudioDecSetVolume@8")] internal static extern int SetVolume(DecoderHandle h, int volume);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QV_AudioDecGetVolume@4")] internal static extern int GetVolume(DecoderHandle h);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QV_SetMuteAudio@8")] internal static extern int SetMute(DecoderHandle h, int mute);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QV_StopFileAudio@8")] internal static extern int StopFile(DecoderHandle h, int stop);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QVAD_PCPause@8")] internal static extern uint Pause(DecoderHandle h, int pause);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QVAD_PCSetRate@8")] internal static extern uint SetRate(DecoderHandle h, int rate);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QV_OpenTalkEncode@12")] internal static extern TalkHandle OpenTalk(ref TalkEncodeConfig config, NativeTalkCallback callback, UIntPtr user);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "_QV_CloseTalkEncode@4")] internal static extern int CloseTalk(IntPtr h);
        }

        private static class Plain
        {
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QV_AudioDecGetFrames")] internal static extern int GetFrames(DecoderHandle h);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QV_AudioDecClear")] internal static extern int DecClear(DecoderHandle h);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QV_AudioCapClear")] internal static extern int CapClear(CaptureHandle h);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QV_AudioDecSetVolume")] internal static extern int SetVolume(DecoderHandle h, int volume);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QV_AudioDecGetVolume")] internal static extern int GetVolume(DecoderHandle h);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QV_SetMuteAudio")] internal static extern int SetMute(DecoderHandle h, int mute);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QV_StopFileAudio")] internal static extern int StopFile(DecoderHandle h, int stop);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QVAD_PCPause")] internal static extern uint Pause(DecoderHandle h, int pause);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QVAD_PCSetRate")] internal static extern uint SetRate(DecoderHandle h, int rate);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QV_OpenTalkEncode")] internal static extern TalkHandle OpenTalk(ref TalkEncodeConfig config, NativeTalkCallback callback, UIntPtr user);
            [DllImport(Library, CallingConvention = Api, EntryPoint = "QV_CloseTalkEncode")] internal static extern int CloseTalk(IntPtr h);
        }

        internal static int GetFrames(DecoderHandle h) => Windows ? Win.GetFrames(h) : Plain.GetFrames(h);
        internal static int DecClear(DecoderHandle h) => Windows ? Win.DecClear(h) : Plain.DecClear(h);
        internal static int CapClear(CaptureHandle h) => Windows ? Win.CapClear(h) : Plain.CapClear(h);
        internal static int SetVolume(DecoderHandle h, int v) => Windows ? Win.SetVolume(h, v) : Plain.SetVolume(h, v);
        internal static int GetVolume(DecoderHandle h) => Windows ? Win.GetVolume(h) : Plain.GetVolume(h);
        internal static int SetMute(DecoderHandle h, int m) => Windows ? Win.SetMute(h, m) : Plain.SetMute(h, m);
        internal static int StopFile(DecoderHandle h, int s) => Windows ? Win.StopFile(h, s) : Plain.StopFile(h, s);
        internal static uint Pause(DecoderHandle h, int p) => Windows ? Win.Pause(h, p) : Plain.Pause(h, p);
        internal static uint SetRate(DecoderHandle h, int r) => Windows ? Win.SetRate(h, r) : Plain.SetRate(h, r);
        internal static TalkHandle OpenTalkEncode(ref TalkEncodeConfig c, NativeTalkCallback cb, UIntPtr user) =>
            Windows ? Win.OpenTalk(ref c, cb, user) : Plain.OpenTalk(ref c, cb, user);
        internal static int CloseTalkEncode(IntPtr h) => Windows ? Win.CloseTalk(h) : Plain.CloseTalk(h);

        // The extension (qvaudio_ext.h): plain names on every platform.
        [DllImport(Library, CallingConvention = Api)] internal static extern uint QVX_GetVersion();
        [DllImport(Library, CallingConvention = Api)] internal static extern int QVX_GetLastError();
        [DllImport(Library, CallingConvention = Api)] internal static extern int QVX_InputAudioFrame(DecoderHandle handle, byte[] frame, int length, int codec, int sampleRate, long pts);
        [DllImport(Library, CallingConvention = Api)] internal static extern int QVX_GetStats(DecoderHandle handle, ref DecoderStats stats);
        [DllImport(Library, CallingConvention = Api)] internal static extern int QVX_SetGain(DecoderHandle handle, int percent);
        [DllImport(Library, CallingConvention = Api)] internal static extern int QVX_SetPcmCallback(DecoderHandle handle, NativePcmCallback callback, UIntPtr user);
        [DllImport(Library, CallingConvention = Api)] internal static extern int QVX_GetDeviceCount(int direction);
        [DllImport(Library, CallingConvention = Api)] internal static extern int QVX_GetDeviceName(int direction, int index, byte[] name, int size);
    }

    /// <summary>Calls that take no handle.</summary>
    public static class Library
    {
        /// <summary>Records the peer's protocol version and returns it.</summary>
        public static int SetNetProtocolVersion(int version) => Native.QVAD_SetNetProtocolVersion(version);

        /// <summary>The library's version (extension).</summary>
        public static Version Version
        {
            get
            {
                uint packed = Extension.Call(() => Native.QVX_GetVersion());
                return new Version((int)(packed >> 16), (int)((packed >> 8) & 0xFF), (int)(packed & 0xFF));
            }
        }

        /// <summary>True when the library exports the extension's calls.</summary>
        public static bool HasExtension
        {
            get
            {
                try
                {
                    Native.QVX_GetVersion();
                    return true;
                }
                catch (EntryPointNotFoundException)
                {
                    return false;
                }
            }
        }

        /// <summary>The sound devices for output (0) or input (1) (extension).</summary>
        public static string[] DeviceNames(int direction)
        {
            int count = Extension.Call(() => Native.QVX_GetDeviceCount(direction));
            if (count < 0)
                throw Extension.Failure("QVX_GetDeviceCount", count);
            var names = new string[count];
            for (int i = 0; i < count; i++)
            {
                int length = Native.QVX_GetDeviceName(direction, i, null, 0);
                if (length < 0)
                    throw Extension.Failure("QVX_GetDeviceName", length);
                var bytes = new byte[length + 1];
                Native.QVX_GetDeviceName(direction, i, bytes, bytes.Length);
                names[i] = Encoding.UTF8.GetString(bytes, 0, length);
            }
            return names;
        }
    }

    internal static class Extension
    {
        internal static T Call<T>(Func<T> call)
        {
            try
            {
                return call();
            }
            catch (EntryPointNotFoundException missing)
            {
                throw new NotSupportedException("qvaudio: this library has no extension calls", missing);
            }
        }

        internal static QvAudioException Failure(string call, long code)
        {
            int reason = Native.QVX_GetLastError();
            return new QvAudioException($"qvaudio: {call} failed (reason {reason})", code, reason);
        }
    }

    /// <summary>One stream to the default sound device (QV_OpenAudioDecoder).</summary>
    public sealed class Decoder : IDisposable
    {
        private readonly DecoderHandle handle;

        /// <summary>bufferMode 0: a live reserve of 8 frames, 1: 20; playMode 1 live, 0 file.</summary>
        public Decoder(int bufferMode = 0, int playMode = 1)
        {
            handle = Native.QV_OpenAudioDecoder(bufferMode, playMode);
            if (handle.IsInvalid)
                throw new QvAudioException("qvaudio: no decoder (the sound device did not open)");
        }

        public DecoderHandle Handle => handle;

        /// <summary>Feeds one frame (pts in ms); false when refused. An undecodable frame is taken.</summary>
        public bool TryInput(byte[] frame, Codec codec, long pts)
        {
            return Native.QV_InputAudioBuffer(handle, frame, frame.Length, (int)codec,
                                              (uint)(pts & 0xFFFFFFFF), (uint)((ulong)pts >> 32)) == 1;
        }

        /// <summary>Feeds one frame; throws when it is refused.</summary>
        public void Input(byte[] frame, Codec codec, long pts)
        {
            if (!TryInput(frame, codec, pts))
                throw new QvAudioException($"qvaudio: frame refused (codec {codec}, {frame.Length} bytes)", -1);
        }

        /// <summary>Decoded frames waiting for play-out.</summary>
        public int Frames => Native.GetFrames(handle);

        public void Clear() => Native.DecClear(handle);

        /// <summary>Sets the first mixer's speakers line (system-wide); false when no mixer took it.</summary>
        public bool SetVolume(int volume) => Native.SetVolume(handle, volume) == 1;

        public int GetVolume() => Native.GetVolume(handle);

        public void Mute(bool on) => Native.SetMute(handle, on ? 1 : 0);

        public void StopFile(int stop) => Native.StopFile(handle, stop);

        /// <summary>The frame last taken for play-out and the one after it (0 when none).</summary>
        public void GetPts(out long current, out long next) => Native.QVAD_GetPts(handle, out current, out next);

        /// <summary>File mode's reference clock in ms; 0 turns synchronisation off.</summary>
        public void SetPts(long reference) =>
            Native.QVAD_SetPts(handle, (uint)(reference & 0xFFFFFFFF), (uint)((ulong)reference >> 32), 0, 0);

        public void ClearFrames(uint mode, uint direction, long amount, out long current, out long next)
        {
            uint code = Native.QVAD_ClearAudioFrames(handle, mode, direction, (uint)(amount & 0xFFFFFFFF),
                                                     (uint)((ulong)amount >> 32), out current, out next);
            if (code != 0)
                throw new QvAudioException($"qvaudio: QVAD_ClearAudioFrames gave 0x{code:X8}", code);
        }

        public void Pause(bool on)
        {
            uint code = Native.Pause(handle, on ? 1 : 0);
            if (code != 0)
                throw new QvAudioException($"qvaudio: QVAD_PCPause gave 0x{code:X8}", code);
        }

        public void SetRate(int flag) => Native.SetRate(handle, flag);

        /// <summary>Feeds one frame of any codec the extension decodes; throws when refused.</summary>
        public void InputFrame(byte[] frame, Codec codec, long pts, int sampleRate = 0)
        {
            int result = Extension.Call(() => Native.QVX_InputAudioFrame(handle, frame, frame.Length, (int)codec, sampleRate, pts));
            if (result != 1)
                throw Extension.Failure("QVX_InputAudioFrame", result);
        }

        /// <summary>The handle's statistics (extension).</summary>
        public DecoderStats Stats()
        {
            var stats = new DecoderStats { Size = (uint)Marshal.SizeOf(typeof(DecoderStats)) };
            if (Extension.Call(() => Native.QVX_GetStats(handle, ref stats)) != 1)
                throw Extension.Failure("QVX_GetStats", 0);
            return stats;
        }

        /// <summary>This handle's own gain, 0..400 percent (extension); the mixer is not touched.</summary>
        public void SetGain(int percent)
        {
            if (Extension.Call(() => Native.QVX_SetGain(handle, percent)) != 1)
                throw Extension.Failure("QVX_SetGain", 0);
        }

        /// <summary>A copy of each buffer as it goes to the device, on the device's thread; null stops it (extension).</summary>
        public void SetPcmCallback(PcmHandler callback)
        {
            NativePcmCallback tap = null;
            if (callback != null)
            {
                tap = (user, pcm, length, pts) =>
                {
                    var copy = new byte[length];
                    Marshal.Copy(pcm, copy, 0, length);
                    try { callback(copy, pts); } catch (Exception) { }
                };
            }
            if (Extension.Call(() => Native.QVX_SetPcmCallback(handle, tap, (UIntPtr)1)) != 1)
                throw Extension.Failure("QVX_SetPcmCallback", 0);
            handle.PcmTap = tap; // the old one is no longer called once the call has returned
        }

        /// <summary>Stops play-out and frees the handle (QV_CloseAudioDecoder).</summary>
        public void Dispose() => handle.Dispose();
    }

    /// <summary>One open of the shared capture handle (QV_OpenAudioCapture).</summary>
    public sealed class Capture : IDisposable
    {
        private readonly CaptureHandle handle;

        public Capture()
        {
            handle = Native.QV_OpenAudioCapture();
            if (handle.IsInvalid)
                throw new QvAudioException("qvaudio: no capture (the microphone did not open)");
        }

        public CaptureHandle Handle => handle;

        /// <summary>One stored frame, or null when there is none.</summary>
        public byte[] Read(int size = 4096)
        {
            var buffer = new byte[size];
            uint length = (uint)size;
            if (Native.QV_ReadAudioBuffer(handle, buffer, ref length, 0) != 1)
                return null;
            Array.Resize(ref buffer, (int)length);
            return buffer;
        }

        public void Clear() => Native.CapClear(handle);

        public void Dispose() => handle.Dispose();
    }

    /// <summary>The microphone as talk packets, one each 40 ms (QV_OpenTalkEncode).</summary>
    public sealed class TalkChannel : IDisposable
    {
        private readonly TalkHandle handle;

        /// <summary>handler runs on the sound system's thread with each packet and its time stamp (0, 20, 40, ...).</summary>
        public TalkChannel(TalkPacketHandler handler, uint sampleWidth = 1)
        {
            if (handler == null)
                throw new ArgumentNullException(nameof(handler));
            NativeTalkCallback callback = (user, packet, length, low, high) =>
            {
                var copy = new byte[length];
                Marshal.Copy(packet, copy, 0, length);
                try { handler(copy, ((ulong)high << 32) | low); } catch (Exception) { }
                return 0;
            };
            var config = new TalkEncodeConfig { SampleWidth = sampleWidth };
            handle = Native.OpenTalkEncode(ref config, callback, (UIntPtr)1);
            if (handle.IsInvalid)
                throw new QvAudioException("qvaudio: no talk channel (out of memory)");
            handle.Callback = callback;
        }

        public TalkHandle Handle => handle;

        /// <summary>Stops the channel; no handler runs after it returns.</summary>
        public void Dispose() => handle.Dispose();
    }
}
