// Platform layer: the file-system helper over opendir/readdir/lstat/stat.
#include "core/platform/CFileSystemHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/base/HostBuffer.h"
#include "core/base/TextConversion.h"
#include "core/base/UpnpResult.h"

namespace {

bool IsSeparator(char16_t u) { return u == u'/' || u == u'\\'; }

uint32_t Units(const char16_t* text) {
    uint32_t n = 0;
    while (text[n] && n < UINT32_MAX) ++n;
    return n;
}

// The header keeps the stream as void*, so this cast is the one place that gives it its dirent
// type back.
DIR* Stream(void* enumeration) { return static_cast<DIR*>(enumeration); }

// A directory entry's name in UTF-16 (no terminator): its units, or -1 when the name
// cannot be named by one of our paths: '\' would separate there (and name another file),
// and bytes that are not UTF-8 have no UTF-16 form.
int32_t EntryName(const char* name, char16_t (&out)[NAME_MAX + 1]) {
    const size_t bytes = std::strlen(name);
    // Tested before decoding, because both the code point array here and the caller's buffer have
    // room for NAME_MAX + 1 elements and no more.
    if (bytes > NAME_MAX || std::memchr(name, '\\', bytes)) return -1;
    uint32_t codePoints[NAME_MAX + 1];
    const int32_t count =
        DecodeUtf8ToUcs4(reinterpret_cast<const uint8_t*>(name), static_cast<uint32_t>(bytes), codePoints);
    if (count < 0) return -1;
    int32_t units = 0;
    for (int32_t i = 0; i < count; ++i) {
        // A name of n bytes never takes more than n units.
        const int32_t n = EncodeUtf16CodePoint(codePoints[i], out + units);
        if (n < 0) return -1;
        units += n;
    }
    return units;
}

// The entry type from readdir saves a system call, but some file systems report DT_UNKNOWN. The
// lookup is then made relative to the open directory, so no full path is needed, and without
// following a link, so a symlink to a directory gives false either way.
bool IsRealDirectory(DIR* stream, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat st;
    return fstatat(dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The path in UTF-8 for the system calls, with '\' as '/'; NULL when it is not valid
// UTF-16 or memory is short.
HostBuffer<char> ToSystemPath(const HostMemory& memory, const char16_t* path) {
    const uint32_t units = Units(path);
    // A UTF-16 unit takes at most three bytes in UTF-8, so under this limit the byte size stays
    // within a signed 32-bit count.
    if (units > INT32_MAX / 4) return nullptr;
    const uint32_t size = GetUtf8SizeOfUtf16(path);
    HostBuffer<char> text = MakeHostBuffer<char>(memory, size);
    if (!text) return nullptr;
    // Zeroed so that whatever the conversion leaves unwritten reads as the end of the string.
    std::memset(text.get(), 0, size);
    if (ConvertUtf16ToUtf8(path, reinterpret_cast<uint8_t*>(text.get()), units, memory.malloc,
                           memory.free) < 0) {
        return nullptr;
    }
    // Replacing single bytes cannot damage a character: in UTF-8 every byte of a multi-byte
    // sequence is 0x80 or above, so this byte value is only ever a real backslash.
    for (char* p = text.get(); *p; ++p) {
        if (*p == '\\') *p = '/';
    }
    return text;
}

// stat (following symlinks) or lstat of a UTF-16 path; false when it names nothing.
bool StatPath(const HostMemory& memory, const char16_t* path, bool followLinks, struct stat* st) {
    if (!path) return false;
    const HostBuffer<char> systemPath = ToSystemPath(memory, path);
    if (!systemPath) return false;
    return (followLinks ? stat(systemPath.get(), st) : lstat(systemPath.get(), st)) == 0;
}

}  // namespace

CFileSystemHelper::CFileSystemHelper(UpnpGetApiFunc getApi) : m_memory(HostMemory::From(getApi)) {}

CFileSystemHelper::~CFileSystemHelper() {
    CloseEnumeration();
    FreePending();
}

// Clearing the pointer is what makes the next advance in GetNextEntry open a directory again; it
// also makes a second call, such as the destructor's, harmless.
void CFileSystemHelper::CloseEnumeration() {
    if (m_enumeration) closedir(Stream(m_enumeration));
    m_enumeration = nullptr;
}

void CFileSystemHelper::FreePending() {
    if (m_pendingEntry) m_memory.free(m_pendingEntry);
    m_pendingEntry = nullptr;
    m_pendingUnits = 0;
}

// Two pieces of state live between calls: the open stream, kept from the first advance until the
// listing ends, and the pending path, kept from one advance to the next. The incoming length alone
// decides which of the two operations runs.
int32_t CFileSystemHelper::GetNextEntry(const char16_t* directory, char16_t* name, int32_t* length,
                                        bool* isDirectory) {
    if (!directory || !length || *length < 0) return UPNP_FAILED;

    if (*length > 0) {  // fetch
        // The length must exceed the path's units to leave room for the terminator: a path of 12
        // units needs at least 13.
        if (!name || !m_pendingEntry || static_cast<uint32_t>(*length) <= m_pendingUnits) return UPNP_FAILED;
        std::memcpy(name, m_pendingEntry, m_pendingUnits * sizeof(char16_t));
        name[m_pendingUnits] = u'\0';
        *length = 0;
        return UPNP_OK;
    }

    // advance
    if (isDirectory) *isDirectory = false;
    // The old path goes before anything below can fail or pass an entry over, so a fetch after
    // such an advance fails instead of returning the previous entry again.
    FreePending();
    if (!m_enumeration) {
        const HostBuffer<char> path = ToSystemPath(m_memory, directory);
        if (!path) return UPNP_FAILED;
        m_enumeration = opendir(path.get());
        if (!m_enumeration) return UPNP_FAILED;
    }
    const dirent* entry = readdir(Stream(m_enumeration));
    // readdir gives NULL both at the end and on an error; either one ends the listing.
    if (!entry) {
        CloseEnumeration();
        return UPNP_FAILED;
    }
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..") || !entry->d_name[0]) {
        return UPNP_OK;
    }
    char16_t entryName[NAME_MAX + 1];
    const int32_t nameUnits = EntryName(entry->d_name, entryName);
    if (nameUnits < 0) return UPNP_OK;  // passed over like "." and ".."

    const uint32_t dirUnits = Units(directory);
    // Keeps the length reported below, dirUnits + nameUnits + 2, within int32_t. Subtracting on
    // the constant side avoids an overflow in the test itself; nameUnits is at most NAME_MAX, so
    // the right side stays positive.
    if (dirUnits > static_cast<uint32_t>(INT32_MAX - 2 - nameUnits)) {
        CloseEnumeration();
        return UPNP_FAILED;
    }
    const bool endsWithSeparator = dirUnits > 0 && IsSeparator(directory[dirUnits - 1]);
    // "/media" (6 units) and "/media/" (7 units) with the name "a.mp3" (5 units) both give 12
    // units, the first with an added separator.
    const uint32_t units = dirUnits + (endsWithSeparator ? 0 : 1) + static_cast<uint32_t>(nameUnits);
    auto* path = static_cast<char16_t*>(m_memory.malloc((units + 1) * sizeof(char16_t)));
    if (!path) {
        // Ends this listing, so the caller's next directory opens a listing of its own.
        CloseEnumeration();
        return UPNP_FAILED;
    }
    char16_t* p = path;
    for (uint32_t i = 0; i < dirUnits; ++i) *p++ = directory[i] == u'\\' ? u'/' : directory[i];
    if (!endsWithSeparator) *p++ = u'/';
    std::memcpy(p, entryName, static_cast<size_t>(nameUnits) * sizeof(char16_t));
    path[units] = u'\0';
    m_pendingEntry = path;
    m_pendingUnits = units;

    // The entry belongs to the stream, so it is used before the next readdir or closedir. The
    // length then always counts a separator and a terminator: for "/media/" and "a.mp3" it is 14,
    // one more than needed, which fetch accepts.
    if (isDirectory) *isDirectory = IsRealDirectory(Stream(m_enumeration), entry);
    *length = static_cast<int32_t>(dirUnits) + nameUnits + 2;
    return UPNP_OK;
}

int32_t CFileSystemHelper::GetFileDate(const char16_t* path, int64_t* unixSeconds) {
    struct stat st;
    if (!unixSeconds || !StatPath(m_memory, path, true, &st)) return UPNP_FAILED;
    int64_t seconds = st.st_mtim.tv_sec;
    // The nanoseconds count upward from tv_sec, so 1.5 seconds before 1970 is stored as -2 and
    // 500000000; adding one gives -1.
    if (seconds < 0 && st.st_mtim.tv_nsec > 0) ++seconds;  // toward zero, not down
    *unixSeconds = seconds;
    return UPNP_OK;
}

bool CFileSystemHelper::PathExists(const char16_t* path) {
    struct stat st;
    return StatPath(m_memory, path, false, &st);
}

bool CFileSystemHelper::IsDirectory(const char16_t* path) {
    struct stat st;
    return StatPath(m_memory, path, false, &st) && S_ISDIR(st.st_mode);
}

int64_t CFileSystemHelper::GetFileSize(const char16_t* path) {
    struct stat st;
    // Links are followed, so a symlink to a file reports the target's size, while directories,
    // devices and dangling links give -1.
    if (!StatPath(m_memory, path, true, &st) || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

HostBuffer<char16_t> CFileSystemHelper::ResolveRealPath(const char16_t* path) {
    // An owner that holds nothing, returned on each failure path below.
    HostBuffer<char16_t> none = AdoptHostBuffer<char16_t>(nullptr, m_memory);
    if (!path) return none;
    const HostBuffer<char> systemPath = ToSystemPath(m_memory, path);
    if (!systemPath) return none;
    // realpath needs a caller's buffer of at least PATH_MAX bytes.
    char resolved[PATH_MAX];
    if (!realpath(systemPath.get(), resolved)) return none;
    const size_t bytes = std::strlen(resolved);
    // A UTF-8 text of n bytes never takes more than n UTF-16 units.
    HostBuffer<char16_t> out = MakeHostBuffer<char16_t>(m_memory, (bytes + 1) * sizeof(char16_t));
    if (!out) return none;
    std::memset(out.get(), 0, (bytes + 1) * sizeof(char16_t));
    // Text that is not empty must yield at least one unit, so zero counts as failure along with
    // negative results. The zeroed buffer supplies the terminator.
    if (bytes && ConvertUtf8ToUtf16(reinterpret_cast<const uint8_t*>(resolved), out.get(),
                                    static_cast<uint32_t>(bytes), m_memory.malloc, m_memory.free) <= 0)
        return none;
    return out;
}
