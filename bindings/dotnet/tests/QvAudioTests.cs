// The .NET binding against a built library, on a sound driver that needs no
// sound card (QVAUDIO_DRIVER=null). Each check prints its name and result;
// the exit code is the number of failures.
using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using QvAudio;

internal static class QvAudioTests
{
    private static readonly int[] AmrBytes = { 13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1 };
    // Long enough for events to come on a busy machine; running out means
    // the event never came.
    private static readonly TimeSpan EventWait = TimeSpan.FromSeconds(60);
    private static int failures;

    private static List<byte[]> SampleFrames(string path)
    {
        byte[] data = File.ReadAllBytes(path);
        var frames = new List<byte[]>();
        for (int at = 6; at < data.Length;)
        {
            int length = AmrBytes[(data[at] >> 3) & 15];
            var frame = new byte[length];
            Array.Copy(data, at, frame, 0, Math.Min(length, data.Length - at));
            frames.Add(frame);
            at += length;
        }
        return frames;
    }

    private static void Check(string name, bool ok, string detail = "")
    {
        Console.WriteLine($"{(ok ? "ok  " : "FAIL")} {name}{(ok || detail == "" ? "" : ": " + detail)}");
        if (!ok)
            failures++;
    }

    private static void FeedsTheSampleAndCountsWhatItHolds(List<byte[]> frames)
    {
        using (var decoder = new Decoder(bufferMode: 1, playMode: 0)) // file mode, clock off: holds all
        {
            for (int i = 0; i < 50; i++)
                decoder.Input(frames[i], Codec.Amr, i * 20);
            Check("file mode holds every frame fed", decoder.Frames == 50, $"{decoder.Frames}");
            if (Library.HasExtension)
            {
                DecoderStats stats = decoder.Stats();
                Check("stats count the frames fed", stats.FramesIn == 50, $"{stats.FramesIn}");
            }
            decoder.Clear();
            decoder.GetPts(out long current, out long next);
            Check("clear empties the store", decoder.Frames == 0 && current == 0 && next == 0);
        }
    }

    private static void RefusalsAreReported()
    {
        var cases = new (string Name, byte[] Frame, Codec Codec)[]
        {
            ("unknown codec type", new byte[32], (Codec)4),
            ("empty frame", new byte[0], Codec.Amr),
            ("AMR shorter than its mode", new byte[] { 0x3c, 0, 0, 0, 0 }, Codec.Amr),
        };
        using (var decoder = new Decoder())
        {
            foreach (var c in cases)
            {
                bool threw = false;
                try { decoder.Input(c.Frame, c.Codec, 0); }
                catch (QvAudioException e) { threw = e.Code == -1; }
                Check($"refused: {c.Name}", threw);
            }
            Check("an undecodable voice frame is taken", decoder.TryInput(new byte[] { 7, 7, 7, 7 }, Codec.G726_16, 0));
            bool clearThrew = false;
            try { decoder.ClearFrames(5, 0, 0, out _, out _); }
            catch (QvAudioException e) { clearThrew = e.Code == 0x80F00002; }
            Check("a bad clear mode throws its code", clearThrew);
        }
    }

    private static void DisposeClosesTheHandle()
    {
        var decoder = new Decoder();
        DecoderHandle handle = decoder.Handle;
        decoder.Dispose();
        Check("dispose closes the handle", handle.IsClosed);
        decoder.Dispose(); // a second dispose does nothing
        bool refused = false;
        try { var unused = decoder.Frames; }
        catch (ObjectDisposedException) { refused = true; }
        Check("a closed handle is not passed to the library", refused);
    }

    private static void TalkCallbackIsKeptAliveAndDeliversPackets()
    {
        var packets = new List<(byte[] Packet, ulong Timestamp)>();
        var enough = new ManualResetEventSlim();
        var channel = new TalkChannel((packet, timestamp) =>
        {
            lock (packets)
            {
                packets.Add((packet, timestamp));
                if (packets.Count >= 3)
                    enough.Set();
            }
        });
        // Only the binding holds the delegate now: a collection must not free it.
        GC.Collect();
        GC.WaitForPendingFinalizers();
        bool came = enough.Wait(EventWait);
        channel.Dispose();
        int count;
        lock (packets)
            count = packets.Count;
        Check("talk packets come", came);
        if (!came)
            return;
        for (int i = 0; i < 3; i++)
        {
            byte[] p = packets[i].Packet;
            int first = p[4] | (p[5] << 8), second = p[6] | (p[7] << 8);
            bool layout = p[0] == (byte)'0' && p[1] == (byte)'3' && p[2] == (byte)'w' && p[3] == (byte)'b' &&
                          first == second && first == 84 && p.Length == 96 && p[8] == 0 && p[9] == 1 &&
                          first == 4 + 2 * p[10];
            Check($"talk packet {i}: laid out as the header says, time stamp {20 * i}",
                  layout && packets[i].Timestamp == (ulong)(20 * i), $"{p.Length} bytes, ts {packets[i].Timestamp}");
        }
        // Five packets' time for a late callback to show itself; a busy
        // machine can only hide one, never invent one.
        Thread.Sleep(200);
        lock (packets)
            Check("no talk packet after the close", packets.Count == count);
    }

    private static void CaptureOpensAreShared()
    {
        using (var first = new Capture())
        using (var second = new Capture())
        {
            Check("capture opens share one handle",
                  first.Handle.DangerousGetHandle() == second.Handle.DangerousGetHandle());
            Check("capture reads find nothing", first.Read() == null);
        }
    }

    private static void ExtensionCalls(List<byte[]> frames)
    {
        if (!Library.HasExtension)
        {
            Console.WriteLine("skip extension: the library has no extension calls");
            return;
        }
        Check("version", Library.Version == new Version(1, 0, 0), Library.Version.ToString());
        using (var decoder = new Decoder())
        {
            decoder.SetGain(250);
            bool threw = false;
            try { decoder.SetGain(401); }
            catch (QvAudioException) { threw = true; }
            Check("gain above 400 is refused", threw);
            var seen = new ManualResetEventSlim();
            decoder.SetPcmCallback((pcm, pts) => { if (pts != 0) seen.Set(); });
            GC.Collect();
            for (int i = 0; i < frames.Count && !seen.Wait(20); i++)
                decoder.Input(frames[i], Codec.Amr, 1 + i * 20);
            Check("the PCM tap sees a frame", seen.Wait(EventWait));
            decoder.SetPcmCallback(null);
        }
        using (var decoder = new Decoder(playMode: 0))
        {
            decoder.InputFrame(new byte[160], Codec.Pcmu, 0);
            decoder.InputFrame(new byte[80], Codec.Pcma, 20);
            Check("G.711 frames of any length are taken", decoder.Frames == 2, $"{decoder.Frames}");
            int reason = 0;
            try { decoder.InputFrame(new byte[10], (Codec)99, 40); }
            catch (QvAudioException e) { reason = e.Reason; }
            Check("an unknown codec says why", reason == 4, $"{reason}");
        }
        try
        {
            string[] outputs = Library.DeviceNames(0);
            Check("output devices are named", Array.TrueForAll(outputs, name => name.Length > 0), $"{outputs.Length}");
        }
        catch (NotSupportedException)
        {
            // An extension without the device calls yet: the binding says so.
            Check("no device calls in this library: NotSupportedException", true);
        }
    }

    private static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: QvAudioTests.exe SAMPLE.amr");
            return 64;
        }
        var frames = SampleFrames(args[0]);
        Check("the sample has frames", frames.Count > 50, $"{frames.Count}");
        FeedsTheSampleAndCountsWhatItHolds(frames);
        RefusalsAreReported();
        DisposeClosesTheHandle();
        TalkCallbackIsKeptAliveAndDeliversPackets();
        CaptureOpensAreShared();
        ExtensionCalls(frames);
        Console.WriteLine(failures == 0 ? "dotnet: all checks passed" : $"dotnet: {failures} failed");
        return failures;
    }
}
