// Opens a reader, resets the contact card, sends one APDU and closes, through
// the P/Invoke declarations of QkReader.cs (bindings/csharp).
//   ReaderDemo.exe [PORT [PARAM]]
//   PORT   USB (the first USB reader, the default), USBn, or COMn for a serial line
//   PARAM  a COM port's baud rate (default 115200), or a USB reader's serial number
// Works alike on both reader generations (RP and DP).
// Exit status: 0 when every step succeeded, 1 when one failed, 2 for a wrong command line.
//   mcs ReaderDemo.cs QkReader.cs          (Mono; csc the same with .NET)
using System;
using QkReader;

static class ReaderDemo
{
    static int Report(string step, int code)
    {
        if (code < 0)
            Console.Error.WriteLine("{0} failed: {1} {2}", step, code,
                                    Native.Text(Native.qkGetErrEnglish(code)));
        return code;
    }

    static int Main(string[] args)
    {
        if (args.Length > 2)
        {
            Console.Error.WriteLine("usage: ReaderDemo [PORT [PARAM]]");
            return 2;
        }
        string port = args.Length > 0 ? args[0] : "USB";
        bool serial = port.StartsWith("COM", StringComparison.OrdinalIgnoreCase);
        string param = args.Length > 1 ? args[1] : (serial ? "115200" : "");
        // SELECT the master file 3F00
        byte[] selectMf = { 0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00 };

        Console.WriteLine("qkreader {0}", Native.Version);
        IntPtr reader;
        if (Report("open", Native.qkDevOpen(port, param, out reader)) < 0)
            return 1;
        QkGenerationInfo generation;
        if (Report("generation", Native.qkDevGetGeneration(reader, out generation)) < 0)
        {
            Native.qkDevClose(reader);
            return 1;
        }
        // The user card: slot 0 as people count, in this generation's numbering.
        uint slot = (uint)generation.cardSlotBase;
        Console.WriteLine("reader: {0}, SAM slots 1 to {1}", generation.name, generation.highestSlot);
        int status = 1;
        byte[] atr = new byte[Native.QK_ATR_MAX];
        int length = Report("reset", Native.qkSmartCardReset(reader, slot, atr));
        if (length >= 0)
        {
            Console.WriteLine("ATR: {0}", BitConverter.ToString(atr, 0, length).Replace('-', ' '));
            // The _EXT form follows 61xx and 6Cxx answers, on both generations.
            byte[] response = new byte[Native.QK_REPLY_MAX];
            length = Report("apdu", Native.qkSmartCardCommand_EXT(reader, slot, selectMf,
                                                                 selectMf.Length, response));
            if (length >= 2)
            {
                Console.WriteLine("SW: {0:X2}{1:X2}", response[length - 2], response[length - 1]);
                status = 0;
            }
            Native.qkSmartCardPowerDown(reader, slot);
        }
        Report("close", Native.qkDevClose(reader));
        return status;
    }
}
