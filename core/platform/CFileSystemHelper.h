#pragma once
// Directory listing and file queries over UTF-16 paths, made on the stack for one
// operation or one directory walk. In these paths '\' and '/' both separate (the host's
// paths may be written either way).
#include <cstdint>

#include "UpnpStackApi.h"
#include "core/base/CQVStdAllocator.h"
#include "core/base/HostBuffer.h"

class CFileSystemHelper {
public:
    explicit CFileSystemHelper(UpnpGetApiFunc getApi);
    ~CFileSystemHelper();
    CFileSystemHelper(const CFileSystemHelper&) = delete;
    CFileSystemHelper& operator=(const CFileSystemHelper&) = delete;

    // Lists one directory through two calls per entry:
    // - advance (length 0, no name buffer): moves to the next entry; for "." and ".."
    //   and for names that no path of ours can name (a '\' in it, or not UTF-8) the
    //   result is 0 with the length left at 0, and the caller advances again; otherwise
    //   the length becomes the units to reserve for the entry's full path, terminator
    //   included, and the is-directory flag is set for a real directory (never for a
    //   symlink). -1 once the directory is finished (or cannot be opened): the helper can
    //   then list another one.
    // - fetch (a zeroed buffer of that length): copies the entry's full path (directory,
    //   '/', name) into it, sets the length to 0 and does not move on; -1 when the buffer
    //   is too small for the path and its terminator, or no entry is pending.
    // While a listing is open the directory argument only shapes the full path.
    int32_t GetNextEntry(const char16_t* directory, char16_t* name, int32_t* length,
                         bool* isDirectory);
    // The last modification time in seconds since 1970 (rounded toward zero); -1 when an
    // argument is NULL or the path names nothing.
    int32_t GetFileDate(const char16_t* path, int64_t* unixSeconds);
    // True when the path names an entry of any kind (a dangling symlink too).
    bool PathExists(const char16_t* path);
    // True only for a real directory; a symlink to a directory is not one.
    bool IsDirectory(const char16_t* path);
    // The size in bytes of a regular file (symlinks followed); -1 for anything else.
    int64_t GetFileSize(const char16_t* path);
    // The path with every symlink, "." and ".." resolved (realpath), in UTF-16 from the
    // helper's memory; empty when the path names nothing or is not valid text.
    HostBuffer<char16_t> ResolveRealPath(const char16_t* path);

private:
    void CloseEnumeration();
    void FreePending();

    HostMemory m_memory;
    void* m_enumeration = nullptr;  // the open directory stream, or NULL
    char16_t* m_pendingEntry = nullptr;
    uint32_t m_pendingUnits = 0;
};
