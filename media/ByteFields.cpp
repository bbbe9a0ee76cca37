/*
 * Reads that fold failure and byte count into one signed result, where a short count is no error,
 * and a resize that reports exhausted memory instead of throwing.
 */
#include "media/ByteFields.h"

#include <new>

#include "nettools/include/INetStream.h"

int64_t ReadSome(Quorvan::Nevrasca::INetStream* stream, void* buffer, uint32_t size) {
    uint32_t got = 0;
    if (!stream->Read(buffer, size, &got)) return -1;
    return got;
}

int64_t ReadAt(Quorvan::Nevrasca::INetStream* stream, int64_t offset, void* buffer, uint32_t size) {
    if (!stream->Seek(offset)) return -1;
    return ReadSome(stream, buffer, size);
}

bool ResizeBytes(HostBytes& bytes, size_t size) {
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
