#pragma once
// Timestamps of MPEG PES packet headers, program-stream packets and transport-stream
// packets, in 100-nanosecond units. Every reader stays within the length it is given,
// whatever the packet's own length field says, and writes an output only when its
// pointer is given.
#include <cstdint>

// The PES header at packet. 0: an MPEG-2 header with both a PTS and a DTS (both stored);
// -1 otherwise, also after storing what was found (a PTS alone, any MPEG-1 header).
// *mpeg1Mode, when given, turns to 1 at the first packet that shows the MPEG-1 form and
// makes later packets of the same stream read as MPEG-1.
int32_t ParsePesTimestamp(const uint8_t* packet, int32_t length, int64_t* pts, uint8_t* mpeg1Mode,
                          int64_t* dts);

// The program-stream packet at buffer + offset: 0 without storing anything for the
// streams that carry no PES header extension; otherwise the stream id is stored and the
// result is that of ParsePesTimestamp over the rest of the buffer. -1 for an offset that
// leaves no packet header inside the buffer.
int32_t ReadProgramStreamTimestamp(const uint8_t* buffer, int32_t bufferLength, int32_t offset,
                                   uint8_t* streamId, int64_t* pts, uint8_t* mpeg1Mode,
                                   int64_t* dts);

// One transport-stream packet: PID, PCR, discontinuity indicator and, where a PES
// payload starts in it, the PES timestamps. -1 for a wrong sync byte or fewer than four
// bytes; 0 when no timestamp was asked for or no PES header starts inside the packet.
int32_t ReadTransportPacketTimestamp(const uint8_t* packet, int32_t length, uint32_t* pid,
                                     int64_t* pts, int64_t* pcr, int64_t* dts,
                                     uint8_t* discontinuity);
