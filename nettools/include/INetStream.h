#pragma once
// A readable byte source: a file opened by NetOpenFileStream, or a host's own stream.
#include <cstdint>

#include "INetRefCounted.h"
#include "NetExport.h"
#include "UpnpStackApi.h"

namespace Quorvan {
namespace Nevrasca {

class INetStream : public INetRefCounted {
public:
    // Moves the read position to an absolute offset; false when it cannot. A file stream
    // accepts 0 to its size (the size itself: the next Read gives 0 bytes) and refuses a
    // negative offset or one beyond the end, leaving the position where it was.
    virtual bool Seek(int64_t offset) = 0;
    virtual int64_t Tell() = 0;
    // The UTF-16 path the stream was opened on, or NULL.
    virtual const char16_t* GetPath() = 0;
    // Size in bytes, or -1 when unknown.
    virtual int64_t GetSize() = 0;
    // Reads up to `size` bytes. True with *got < size at the end of the source (0 once
    // there is nothing left); false only on an error.
    virtual bool Read(void* buffer, uint32_t size, uint32_t* got) = 0;
    virtual bool IsOpen() = 0;
    // Last modification, seconds since 1970.
    virtual int64_t GetModificationTime() = 0;
    // 1: the MIME type guessed from the file name; NULL when unknown. A file stream knows
    // its type only from its name and answers the same for every mode.
    virtual const char* GetMimeType(int32_t mode) = 0;
};

}  // namespace Nevrasca
}  // namespace Quorvan

// Opens a regular file for reading through a buffer of bufferSize bytes (0: 64 KiB;
// at most 16 MiB). NULL for a NULL or malformed UTF-16 path, a file that does not open,
// anything that is not a regular file (directories, devices, pipes), or no memory.
QV_NET_EXPORT Quorvan::Nevrasca::INetStream* NetOpenFileStream(UpnpGetApiFunc getApi, const char16_t* path,
                                                                uint32_t bufferSize);
