// The ten entry points pcscd looks up in an IFD handler. Each finds the
// reader of its Lun and hands the call on; nothing thrown leaves the driver.

#include <string>

#include "pcsc/Attributes.h"
#include "pcsc/ChannelTable.h"
#include "pcsc/Features.h"
#include "pcsc/Ifd.h"

namespace {

using qk::pcsc::ChannelTable;
using qk::pcsc::ReaderChannel;
using qk::pcsc::slotOf;

// Protocol numbers as SetProtocolParameters counts them.
constexpr DWORD kProtocolT0 = SCARD_PROTOCOL_T0;
constexpr DWORD kProtocolT1 = SCARD_PROTOCOL_T1;

// Readers may be driven in parallel, the slots of one reader only one after
// the other: they share the reader's line.
constexpr UCHAR kThreadSafe = 1;
constexpr UCHAR kSlotThreadSafe = 0;

// Runs `call` and turns whatever it throws into IFD_COMMUNICATION_ERROR. The entry points have C
// linkage and their caller expects a result code, so an exception, even a failed allocation, has
// to end here.
template <typename Call>
RESPONSECODE guarded(Call call) {
    try {
        return call();
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

// Looks up the reader of `lun` and runs `call` on it, both inside guarded(), so a throw from the
// lookup is caught as well. The local shared_ptr keeps the channel alive until `call` returns,
// even if the table lets go of it meanwhile.
template <typename Call>
RESPONSECODE onReader(DWORD lun, Call call) {
    return guarded([&] {
        const std::shared_ptr<ReaderChannel> reader = ChannelTable::instance().find(lun);
        // A Lun without a channel gives an empty pointer, and `call` is then not run.
        return reader ? call(*reader) : IFD_NO_SUCH_DEVICE;
    });
}

// Answers a one-byte capability. `length` works both ways: the room in `out` on entry, 1 on
// success. A refused call leaves both untouched.
RESPONSECODE oneByte(UCHAR value, PDWORD length, PUCHAR out) {
    if (length == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    // Tested before `out`, so a caller offering no room hears that the buffer is too small even
    // when `out` is null.
    if (*length < 1) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    if (out == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    out[0] = value;
    *length = 1;
    return IFD_SUCCESS;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannelByName(DWORD Lun,
                                                                            LPSTR DeviceName) {
    return guarded([&] {
        return DeviceName == nullptr ? IFD_COMMUNICATION_ERROR
                                     : ChannelTable::instance().create(Lun, DeviceName);
    });
}

// The numbered form of reader.conf (CHANNELID n): COM port n.
__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    // Channel 3 becomes "COM3". The string is built inside the guard because building it may
    // throw.
    return guarded(
        [&] { return ChannelTable::instance().create(Lun, "COM" + std::to_string(Channel)); });
}

__attribute__((visibility("default"))) RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    return guarded([&] { return ChannelTable::instance().close(Lun); });
}

__attribute__((visibility("default"))) RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag,
                                                                        PDWORD Length,
                                                                        PUCHAR Value) {
    switch (Tag) {
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            // The driver-wide tags need no channel, so they are answered even for a Lun that has
            // none. kMaxReaders goes out as one byte and must stay within 255.
            return oneByte(qk::pcsc::kMaxReaders, Length, Value);
        case TAG_IFD_THREAD_SAFE:
            return oneByte(kThreadSafe, Length, Value);
        case TAG_IFD_SLOT_THREAD_SAFE:
            return oneByte(kSlotThreadSafe, Length, Value);
        case TAG_IFD_SLOTS_NUMBER:
            return onReader(Lun, [&](ReaderChannel& reader) {
                return oneByte(static_cast<UCHAR>(reader.slotCount()), Length, Value);
            });
        // Both tags name the same ATR; the slot part of the Lun picks whose it is.
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING:
            return onReader(
                Lun, [&](ReaderChannel& reader) { return reader.atr(slotOf(Lun), Length, Value); });
        default:
            return onReader(Lun, [&](ReaderChannel& reader) {
                return qk::pcsc::readerAttribute(reader, slotOf(Lun), Tag, Length, Value);
            });
    }
}

__attribute__((visibility("default"))) RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD,
                                                                        PUCHAR) {
    return IFD_NOT_SUPPORTED;
}

// The reader chooses the card's protocol and speed itself; either protocol
// is served through the same APDU exchange.
__attribute__((visibility("default"))) RESPONSECODE IFDHSetProtocolParameters(DWORD Lun,
                                                                              DWORD Protocol, UCHAR,
                                                                              UCHAR, UCHAR, UCHAR) {
    // Exactly one protocol is accepted: a mask of both, 1 | 2 = 3, equals neither and is refused
    // before the reader is looked up.
    if (Protocol != kProtocolT0 && Protocol != kProtocolT1) {
        return IFD_PROTOCOL_NOT_SUPPORTED;
    }
    return onReader(Lun, [&](ReaderChannel& reader) { return reader.connected(); });
}

__attribute__((visibility("default"))) RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action,
                                                                 PUCHAR Atr, PDWORD AtrLength) {
    return onReader(Lun, [&](ReaderChannel& reader) {
        return reader.power(slotOf(Lun), Action, Atr, AtrLength);
    });
}

__attribute__((visibility("default"))) RESPONSECODE IFDHTransmitToICC(
    DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength, PUCHAR RxBuffer,
    PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    // The result is held rather than returned at once, because what the caller's output fields get
    // depends on it.
    const RESPONSECODE result = onReader(Lun, [&](ReaderChannel& reader) {
        return reader.transmit(slotOf(Lun), SendPci.Protocol, TxBuffer, TxLength, RxBuffer,
                               RxLength);
    });
    // On entry the length held the room in RxBuffer; left alone after a failure, it could be read
    // as the size of a reply.
    if (result != IFD_SUCCESS && RxLength != nullptr) {
        *RxLength = 0;
    }
    // RecvPci is optional. It repeats the protocol of the request, and its Length is the size of
    // the header itself, not of the reply.
    if (result == IFD_SUCCESS && RecvPci != nullptr) {
        RecvPci->Protocol = SendPci.Protocol;
        RecvPci->Length = sizeof(SCARD_IO_HEADER);
    }
    return result;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHICCPresence(DWORD Lun) {
    return onReader(Lun, [&](ReaderChannel& reader) { return reader.presence(slotOf(Lun)); });
}

// PC/SC's reader features: the feature list, secure PIN entry on the
// reader's pad, and the pad's properties.
__attribute__((visibility("default"))) RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode,
                                                                PUCHAR TxBuffer, DWORD TxLength,
                                                                PUCHAR RxBuffer, DWORD RxLength,
                                                                LPDWORD pdwBytesReturned) {
    // Checked first because the count is cleared through this pointer before the lookup. An
    // unknown Lun or an exception during the lookup thus reports 0 bytes.
    if (pdwBytesReturned == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    *pdwBytesReturned = 0;
    return onReader(Lun, [&](ReaderChannel& reader) {
        return qk::pcsc::readerControl(reader, slotOf(Lun), dwControlCode, TxBuffer, TxLength,
                                       RxBuffer, RxLength, pdwBytesReturned);
    });
}

}  // extern "C"
