/*
 * Serves a regular file through one read buffer. NetOpenFileStream creates the object and calls
 * Open, which must succeed before anything is read. Seek only sets m_position; Read copies from
 * the buffer where it covers that position, and otherwise goes to the file through ReadAt. The
 * descriptor's own offset is not used, since pread takes the offset as an argument.
 */
#include "CNetFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "MimeTypes.h"
#include "Utf16ToUtf8.h"

namespace {
constexpr uint32_t kDefaultBufferSize = 64 * 1024;
constexpr uint32_t kMaxBufferSize = 16 * 1024 * 1024;
}  // namespace

CNetFileStream::CNetFileStream(const NetHostMemory& memory)
    : m_memory(memory),
      m_fd(-1),
      m_path(nullptr),
      m_mimeType(nullptr),
      m_size(-1),
      m_modificationTime(0),
      m_position(0),
      m_buffer(nullptr),
      m_bufferSize(0),
      m_bufferStart(0),
      m_bufferLength(0) {}

// Open can fail half way, so each resource is tested before it is released. m_mimeType is not
// freed here.
CNetFileStream::~CNetFileStream() {
    if (m_fd >= 0) close(m_fd);
    if (m_buffer) m_memory.free(m_buffer);
    if (m_path) m_memory.free(m_path);
}

bool CNetFileStream::Open(const char16_t* path, uint32_t bufferSize) {
    char* utf8 = Utf16ToUtf8(path, m_memory);
    if (!utf8) return false;
    // O_NONBLOCK keeps a FIFO from blocking the open; such files are refused below.
    m_fd = open(utf8, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    m_mimeType = GuessMimeTypeFromName(utf8);
    m_memory.free(utf8);
    if (m_fd < 0) return false;

    struct stat info;
    // Asking the open descriptor rather than the path describes the very file that will be read.
    // On failure the descriptor stays in m_fd for the destructor to close.
    if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    m_size = info.st_size;
    m_modificationTime = info.st_mtime;

    size_t units = 0;
    while (path[units] != 0) ++units;
    m_path = static_cast<char16_t*>(m_memory.malloc(static_cast<uint32_t>((units + 1) * sizeof(char16_t))));
    if (!m_path) return false;
    std::memcpy(m_path, path, (units + 1) * sizeof(char16_t));

    // 0 selects 64 KiB, and requests above 16 MiB are cut to that.
    m_bufferSize = bufferSize == 0 ? kDefaultBufferSize : bufferSize > kMaxBufferSize ? kMaxBufferSize : bufferSize;
    m_buffer = static_cast<uint8_t*>(m_memory.malloc(m_bufferSize));
    return m_buffer != nullptr;
}

bool CNetFileStream::Seek(int64_t offset) {
    if (offset < 0) return false;
    // An offset equal to the size is allowed and makes the next read find the end. The buffer is
    // left alone, so a seek within it costs no file access.
    if (offset > m_size) {
        // The file may have grown since it was opened.
        struct stat info;
        if (fstat(m_fd, &info) != 0 || offset > info.st_size) return false;
        m_size = info.st_size;
    }
    m_position = offset;
    return true;
}

int64_t CNetFileStream::ReadAt(void* destination, uint32_t count, int64_t offset) {
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    while (done < count) {
        // pread may deliver less than asked, so the loop goes on until count is reached or 0
        // signals the end of the file. An interrupted call is repeated.
        ssize_t n = pread(m_fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

// Reaching the end of the file is no failure: the result is true with *got below size. On an error
// *got still tells how many bytes were copied before it.
bool CNetFileStream::Read(void* buffer, uint32_t size, uint32_t* got) {
    uint32_t total = 0;
    bool ok = true;
    if (size > 0 && !buffer) ok = false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (ok && total < size) {
        if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferLength) {
            auto at = static_cast<uint32_t>(m_position - m_bufferStart);
            uint32_t take = m_bufferLength - at;
            if (take > size - total) take = size - total;
            std::memcpy(out + total, m_buffer + at, take);
            m_position += take;
            total += take;
            continue;
        }
        uint32_t remaining = size - total;
        // What the buffer cannot hold is read directly. With a 65536-byte buffer, a read of 100000
        // that finds 1000 bytes buffered copies those and fetches the other 99000 straight into
        // the caller's memory.
        if (remaining >= m_bufferSize) {
            int64_t n = ReadAt(out + total, remaining, m_position);
            if (n < 0) {
                ok = false;
                break;
            }
            m_position += n;
            total += static_cast<uint32_t>(n);
            break;  // all that was asked for, or the end of the file
        }
        int64_t n = ReadAt(m_buffer, m_bufferSize, m_position);
        if (n < 0) {
            ok = false;
            break;
        }
        // A read at the end wrote nothing: the buffer keeps what it holds, so a seek back
        // into it does not read the file again.
        if (n == 0) break;
        // The buffer now starts at m_position and holds at least one byte, so the next turn of the
        // loop copies from it.
        m_bufferStart = m_position;
        m_bufferLength = static_cast<uint32_t>(n);
    }
    if (got) *got = total;
    return ok;
}

Quorvan::Nevrasca::INetStream* NetOpenFileStream(UpnpGetApiFunc getApi, const char16_t* path, uint32_t bufferSize) {
    CNetFileStream* stream = NewNetObject<CNetFileStream>(NetHostMemory::From(getApi));
    if (!stream) return nullptr;
    if (!stream->Open(path, bufferSize)) {
        stream->Release();
        return nullptr;
    }
    return stream;
}
