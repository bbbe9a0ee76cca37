#pragma once
// A readable byte source: a file opened by NetOpenFileStream, or a host's own stream.
#include <cstdint>

#include "INetRefCounted.h"

namespace Quorvan {
namespace Nevrasca {

class INetStream : public INetRefCounted {
public:
    // Moves the read position to an absolute offset; false when it cannot.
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
    // 1: the MIME type guessed from the file name; NULL when unknown.
    virtual const char* GetMimeType(int32_t mode) = 0;
};

}  // namespace Nevrasca
}  // namespace Quorvan
