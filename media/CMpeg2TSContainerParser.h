#pragma once
// MPEG-2 transport streams of 188-byte packets, and of 192- and 204-byte packets with
// extra bytes around them. The DLNA profile MPEG_TS_HD_EU_ISO is named only when the
// program map gives the video stream as MPEG-2; H.264 and others name none.
#include <cstddef>
#include <cstdint>

#include "media/CMpeg2ContainerParser.h"

class CMpeg2TSContainerParser : public CMpeg2ContainerParser {
public:
    static constexpr uint32_t kWindowSize = 2040;
    static constexpr size_t kNoSync = SIZE_MAX;

    explicit CMpeg2TSContainerParser(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override { return DetectStream(stream); }

    struct PacketProbe {
        size_t start = 0;  // where the packet begins
        uint32_t size = 0;  // 0: no packet size found
        size_t skip = 0;    // without a size: the bytes to pass over
    };

    static bool IsPacketSize(size_t n) { return n == 188 || n == 192 || n == 204; }
    // Offset of the first 0x47 at or after from, or kNoSync.
    static size_t FindSyncByte(const uint8_t* bytes, size_t remaining, size_t from = 0);
    // The packet size from the distance between sync bytes.
    static PacketProbe DetectPacketSize(const uint8_t* bytes, size_t remaining);
    // The stream type of the first video stream in the program map section of a
    // 188-byte packet, 0 when it names none; *pmtPid receives the first program's map
    // PID from a program association section.
    static void ReadProgramTables(const uint8_t* packet, uint32_t* pmtPid, uint32_t* videoType);

protected:
    void StartFile() override;
    size_t ParseWindow(const uint8_t* bytes, size_t length, bool last) override;

private:
    // The 188 bytes at the end of the packet at bytes; true when it gave the first PTS.
    bool TakePacket(const uint8_t* bytes);

    uint32_t m_packetSize = 0;
    uint32_t m_pmtPid = kNoPid;
    uint32_t m_videoType = 0;  // from the last program map read; 0 none
    static constexpr uint32_t kNoPid = 0x2000;
};
