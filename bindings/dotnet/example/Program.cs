// Plays an AMR file (storage format, "#!AMR\n") live through qvaudio, at the
// network's pace, and says how many frames were taken.
//   mono Example.exe speech.amr
using System;
using System.Diagnostics;
using System.IO;
using System.Threading;
using QvAudio;

internal static class Example
{
    private static readonly int[] AmrBytes = { 13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1 };

    private static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: Example.exe FILE.amr");
            return 64;
        }
        byte[] data = File.ReadAllBytes(args[0]);
        int taken = 0, fed = 0;
        using (var decoder = new Decoder(bufferMode: 0, playMode: 1))
        {
            var clock = Stopwatch.StartNew();
            for (int at = 6; at < data.Length; fed++)
            {
                int length = AmrBytes[(data[at] >> 3) & 15];
                if (at + length > data.Length)
                    break;
                var frame = new byte[length];
                Array.Copy(data, at, frame, 0, length);
                at += length;
                if (decoder.TryInput(frame, Codec.Amr, fed * 20L))
                    taken++;
                // A network delivers one frame each 20 ms.
                long ahead = fed * 20L + 20 - clock.ElapsedMilliseconds;
                if (ahead > 0)
                    Thread.Sleep((int)ahead);
            }
            // Let what is held play out before the close stops it.
            while (decoder.Frames > 0)
                Thread.Sleep(20);
        }
        Console.WriteLine($"frames taken: {taken} of {fed}");
        return taken == fed && fed > 0 ? 0 : 1;
    }
}
