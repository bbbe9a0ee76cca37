// Platform layer: directory changes over inotify.
#include "core/platform/WinFS_Events.h"

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <new>

#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"
#include "core/base/TextConversion.h"
#include "core/platform/CFileSystemHelper.h"

namespace {

// Entries made, removed, renamed either way, written, closed after writing or given
// new attributes; the watched directory itself deleted or moved. Symlinks are never
// followed and only directories are watched.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr uint32_t kPassMilliseconds = 100;
// A pass reads at most this many buffers, so a flood of changes cannot hold the watch
// lock for long; the rest waits for the next pass (or overflows, which rescans all).
constexpr int kBuffersPerPass = 16;
constexpr size_t kReadBufferBytes = 65536;

bool IsUnderText(const char16_t* a, const char16_t* b) { return FS_EventsQueue::IsUnder(a, b); }

}  // namespace

WinFS_Events::WinFS_Events(UpnpGetApiFunc getApi)
    : FS_EventsQueue(getApi),
      m_memory(HostMemory::From(getApi)),
      m_roots(CQVStdAllocator<Text>(m_memory)),
      m_dirs(CQVStdAllocator<std::pair<const Text, DirWatch>>(m_memory)),
      m_byWd(CQVStdAllocator<std::pair<const int, HostVector<Text>>>(m_memory)) {
    OsMutexInit(&m_watchLock);
    OsEventCreate(&m_stopEvent, false, false);
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

WinFS_Events::~WinFS_Events() {
    Stop();
    {
        OsLockGuard guard(m_watchLock);
        // Closing the descriptor ends every kernel watch at once.
        if (m_inotify >= 0) close(m_inotify);
        m_inotify = -1;
        m_byWd.clear();
        m_dirs.clear();
        m_roots.clear();
    }
    OsEventClose(&m_stopEvent);
    OsMutexDestroy(&m_watchLock);
}

char16_t* WinFS_Events::JoinPath(UpnpGetApiFunc getApi, const char16_t* dir, const char16_t* name) {
    if (!dir || !*dir) return nullptr;
    const HostMemory memory = HostMemory::From(getApi);
    size_t dirUnits = 0, nameUnits = 0;
    while (dir[dirUnits]) ++dirUnits;
    while (name && name[nameUnits]) ++nameUnits;
    const bool separator = nameUnits > 0 && dir[dirUnits - 1] != u'/';
    const size_t total = dirUnits + (separator ? 1 : 0) + nameUnits + 1;
    if (total > UINT32_MAX / sizeof(char16_t)) return nullptr;
    auto* path = static_cast<char16_t*>(memory.malloc(static_cast<uint32_t>(total * sizeof(char16_t))));
    if (!path) return nullptr;
    std::memcpy(path, dir, dirUnits * sizeof(char16_t));
    if (separator) path[dirUnits] = u'/';
    if (nameUnits) std::memcpy(path + dirUnits + (separator ? 1 : 0), name, nameUnits * sizeof(char16_t));
    path[total - 1] = 0;
    return path;
}

WinFS_Events::Text WinFS_Events::MakeText(const char16_t* units) const {
    return Text(units, CQVStdAllocator<char16_t>(m_memory));
}

// ---- watches ------------------------------------------------------------------------------

void WinFS_Events::AddWatch(const char16_t* directory) {
    if (!directory || !*directory) return;
    OsLockGuard guard(m_watchLock);
    try {
        const Text root = MakeText(directory);
        if (IsRoot(root) || m_inotify < 0) return;
        CFileSystemHelper helper(m_memory.getApi);
        if (!helper.IsDirectory(directory)) return;
        m_roots.push_back(root);
        AddTree(root, 1, false);
        // A root the system would not watch is not kept (a full watch table has
        // reported it as changed already).
        if (m_dirs.find(root) == m_dirs.end()) m_roots.pop_back();
    } catch (const std::bad_alloc&) {
    }
}

void WinFS_Events::RemoveWatch(const char16_t* directory) {
    if (!directory) return;
    OsLockGuard guard(m_watchLock);
    try {
        const Text root = MakeText(directory);
        bool found = false;
        for (auto it = m_roots.begin(); it != m_roots.end(); ++it) {
            if (*it == root) {
                m_roots.erase(it);
                found = true;
                break;
            }
        }
        if (!found) return;
        DropTree(root, 1);
        // Changes seen under the root are no longer wanted, unless another root still
        // watches where they happened.
        PurgeEvents([&](const char16_t* path) {
            if (!IsUnderText(path, root.c_str())) return false;
            for (const Text& other : m_roots) {
                if (IsUnderText(path, other.c_str())) return false;
            }
            return true;
        });
    } catch (const std::bad_alloc&) {
    }
}

bool WinFS_Events::IsRoot(const Text& dir) const {
    for (const Text& root : m_roots) {
        if (root == dir) return true;
    }
    return false;
}

void WinFS_Events::AddTree(const Text& dir, uint32_t roots, bool fromEvent) {
    // Breadth first: each directory is watched before it is listed, so an entry made
    // meanwhile is either listed or reported by the new watch.
    std::deque<Text, CQVStdAllocator<Text>> pending{CQVStdAllocator<Text>(m_memory)};
    pending.push_back(dir);
    CFileSystemHelper helper(m_memory.getApi);
    while (!pending.empty()) {
        const Text current = pending.front();
        pending.pop_front();
        if (!WatchOne(current, roots, fromEvent)) continue;
        for (;;) {
            int32_t length = 0;
            bool isDirectory = false;
            if (helper.GetNextEntry(current.c_str(), nullptr, &length, &isDirectory) != 0) break;
            if (length == 0 || !isDirectory) continue;
            HostBuffer<char16_t> entry =
                MakeHostBuffer<char16_t>(m_memory, static_cast<size_t>(length) * sizeof(char16_t));
            if (!entry) continue;
            std::memset(entry.get(), 0, static_cast<size_t>(length) * sizeof(char16_t));
            if (helper.GetNextEntry(current.c_str(), entry.get(), &length, nullptr) != 0) continue;
            // The helper writes '\\' of the directory as '/': the child's text is built
            // from the watched text itself, with the entry's name (which holds neither).
            const char16_t* name = entry.get();
            for (const char16_t* p = entry.get(); *p; ++p) {
                if (*p == u'/') name = p + 1;
            }
            HostBuffer<char16_t> child = AdoptHostBuffer(JoinPath(m_memory.getApi, current.c_str(), name), m_memory);
            if (child) pending.push_back(MakeText(child.get()));
        }
    }
}

bool WinFS_Events::WatchOne(const Text& dir, uint32_t roots, bool fromEvent) {
    auto known = m_dirs.find(dir);
    if (known != m_dirs.end()) {
        if (fromEvent) return false;
        known->second.roots += roots;
        return true;
    }
    HostBuffer<char> systemPath = AdoptHostBuffer(HostUtf16ToUtf8(m_memory, dir.c_str()), m_memory);
    if (!systemPath) return false;
    // '\' separates in the host's paths as '/' does.
    for (char* p = systemPath.get(); *p; ++p) {
        if (*p == '\\') *p = '/';
    }
    const int wd = inotify_add_watch(m_inotify, systemPath.get(), kWatchMask);
    if (wd < 0) {
        // Out of watches: this directory will not report, so its roots are rescanned
        // now (fs.inotify.max_user_watches bounds the directories one user can watch).
        if (errno == ENOSPC) ReportRootsOf(dir);
        return false;
    }
    auto byWd = m_byWd.find(wd);
    if (byWd == m_byWd.end()) byWd = m_byWd.emplace(wd, HostVector<Text>(CQVStdAllocator<Text>(m_memory))).first;
    byWd->second.push_back(dir);
    m_dirs.emplace(dir, DirWatch{wd, roots});
    return true;
}

void WinFS_Events::DropTree(const Text& dir, uint32_t roots) {
    for (auto it = m_dirs.lower_bound(dir); it != m_dirs.end();) {
        if (it->first.compare(0, dir.size(), dir) != 0) break;  // past every text with dir's prefix
        auto next = std::next(it);
        if (IsUnderText(it->first.c_str(), dir.c_str())) {
            if (roots == 0 || it->second.roots <= roots) {
                Detach(it);
            } else {
                it->second.roots -= roots;
            }
        }
        it = next;
    }
}

void WinFS_Events::Detach(DirMap::iterator it) {
    const int wd = it->second.wd;
    const Text text = it->first;
    m_dirs.erase(it);
    auto byWd = m_byWd.find(wd);
    if (byWd == m_byWd.end()) return;
    HostVector<Text>& texts = byWd->second;
    for (auto t = texts.begin(); t != texts.end(); ++t) {
        if (*t == text) {
            texts.erase(t);
            break;
        }
    }
    // Another text of the same directory keeps the kernel watch.
    if (texts.empty()) {
        m_byWd.erase(byWd);
        inotify_rm_watch(m_inotify, wd);
    }
}

void WinFS_Events::ForgetWd(int wd) {
    auto byWd = m_byWd.find(wd);
    if (byWd == m_byWd.end()) return;
    for (const Text& text : byWd->second) {
        auto it = m_dirs.find(text);
        if (it != m_dirs.end() && it->second.wd == wd) m_dirs.erase(it);
    }
    m_byWd.erase(byWd);
}

// ---- the thread ------------------------------------------------------------------------------

void WinFS_Events::Start() {
    if (!m_stopEvent || m_thread.IsRunning()) return;
    OsEventReset(m_stopEvent);
    m_stopping = false;
    m_thread.Start<WinFS_Events, &WinFS_Events::ThreadMain>(this, true);
}

void WinFS_Events::Stop() {
    if (!m_thread.IsRunning()) return;
    m_stopping = true;
    OsEventSet(m_stopEvent);
    m_thread.Join();
}

void WinFS_Events::ThreadMain() {
    while (OsEventWait(m_stopEvent, kPassMilliseconds) != 0) {
        if (m_stopping) return;
        Poll();
    }
}

void WinFS_Events::Poll() {
    OsLockGuard guard(m_watchLock);
    try {
        HostBuffer<char> buffer = MakeHostBuffer<char>(m_memory, kReadBufferBytes);
        for (int i = 0; buffer && m_inotify >= 0 && i < kBuffersPerPass && !m_stopping; ++i) {
            const ssize_t got = read(m_inotify, buffer.get(), kReadBufferBytes);
            if (got <= 0) break;  // drained (EAGAIN), or nothing to read
            // Records are whole and aligned; each length is checked against what was read.
            size_t offset = 0;
            while (offset + sizeof(inotify_event) <= static_cast<size_t>(got)) {
                inotify_event header;
                std::memcpy(&header, buffer.get() + offset, sizeof header);
                const size_t recordBytes = sizeof(inotify_event) + header.len;
                if (recordBytes > static_cast<size_t>(got) - offset) break;
                const char* name = buffer.get() + offset + sizeof(inotify_event);
                HandleRecord(header.wd, header.mask, header.len ? name : nullptr,
                             static_cast<uint32_t>(header.len ? strnlen(name, header.len) : 0));
                offset += recordBytes;
            }
        }
        // A root that has gone is reported on every pass until someone removes its watch.
        CFileSystemHelper helper(m_memory.getApi);
        for (const Text& root : m_roots) {
            if (!helper.PathExists(root.c_str())) Report(root);
        }
    } catch (const std::bad_alloc&) {
    }
}

void WinFS_Events::HandleRecord(int wd, uint32_t mask, const char* name, uint32_t nameBytes) {
    if (mask & IN_Q_OVERFLOW) {
        // The kernel dropped changes: every root is rescanned rather than any missed.
        for (const Text& root : m_roots) Report(root);
        return;
    }
    auto byWd = m_byWd.find(wd);
    if (byWd == m_byWd.end()) return;  // a watch already ended
    if (mask & IN_IGNORED) {
        ForgetWd(wd);
        return;
    }
    // A copy: the handling below may change the watch maps.
    const HostVector<Text> texts = byWd->second;
    if (!name || nameBytes == 0) {
        // The directory itself went (deleted, moved, unmounted): its parent's watch
        // reports that for subdirectories; a root reports itself.
        for (const Text& text : texts) {
            if (IsRoot(text)) Report(text);
        }
        return;
    }
    // The name exactly as the kernel gave it: a name that none of our paths can carry
    // (not UTF-8, or with '\', which would separate) still changes its directory, but
    // gets no watch of its own.
    HostBuffer<char16_t> name16 = MakeHostBuffer<char16_t>(m_memory, (static_cast<size_t>(nameBytes) + 1) * sizeof(char16_t));
    bool nameUsable = false;
    if (name16 && !std::memchr(name, '\\', nameBytes)) {
        std::memset(name16.get(), 0, (static_cast<size_t>(nameBytes) + 1) * sizeof(char16_t));
        nameUsable = ConvertUtf8ToUtf16(reinterpret_cast<const uint8_t*>(name), name16.get(), nameBytes,
                                        m_memory.malloc, m_memory.free) > 0;
    }
    for (const Text& dir : texts) {
        Report(dir);  // the directory that holds the entry
        if (!(mask & IN_ISDIR) || !nameUsable) continue;
        HostBuffer<char16_t> joined = AdoptHostBuffer(JoinPath(m_memory.getApi, dir.c_str(), name16.get()), m_memory);
        if (!joined) continue;
        const Text child = MakeText(joined.get());
        if (mask & (IN_DELETE | IN_MOVED_FROM)) {
            DropTree(child, 0);
        } else if (mask & (IN_CREATE | IN_MOVED_TO)) {
            auto parent = m_dirs.find(dir);
            if (parent == m_dirs.end()) continue;
            AddTree(child, parent->second.roots, true);
            // What the new directory already holds is reported with it.
            Report(child);
        }
    }
}

void WinFS_Events::Report(const Text& dir) {
    // Every record is pushed, even one for the directory just reported: the consumer
    // may have taken that event already and be past the entry this record is about.
    PushEvent(FS_EventImpl::Create(dir.c_str(), m_memory.getApi));
}

void WinFS_Events::ReportRootsOf(const Text& dir) {
    for (const Text& root : m_roots) {
        if (IsUnderText(dir.c_str(), root.c_str())) Report(root);
    }
}
