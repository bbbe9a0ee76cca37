#pragma once
// Platform layer: the directory-change source over inotify. One inotify descriptor
// serves every watch; each directory below a watched root has a kernel watch of its own
// (inotify does not recurse), added as the directory appears and dropped as it goes.
// Every 100 ms the source's thread drains the descriptor and queues one event for each
// directory whose entries changed, in the text of the root that watches it.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/platform/CWorkerThread.h"
#include "core/platform/FS_EventsQueue.h"

class WinFS_Events : public FS_EventsQueue {
public:
    explicit WinFS_Events(UpnpGetApiFunc getApi);
    ~WinFS_Events() override;

    // False when the system gave no inotify descriptor or the thread's event is missing:
    // the source then watches nothing.
    bool IsReady() const { return m_inotify >= 0 && m_stopEvent; }

    void AddWatch(const char16_t* directory) override;
    void RemoveWatch(const char16_t* directory) override;
    void Start() override;
    void Stop() override;

    // A new text of dir + "/" + name (no second '/' when dir ends with one); a copy of
    // dir when name is NULL or empty; NULL when dir is NULL or empty, or memory is short.
    static char16_t* JoinPath(UpnpGetApiFunc getApi, const char16_t* dir, const char16_t* name);

private:
    using Text = std::basic_string<char16_t, std::char_traits<char16_t>, CQVStdAllocator<char16_t>>;
    template <class T>
    using HostVector = std::vector<T, CQVStdAllocator<T>>;
    struct DirWatch {
        int wd;
        uint32_t roots;  // how many watched roots reach this directory
    };
    using DirMap = std::map<Text, DirWatch, std::less<Text>, CQVStdAllocator<std::pair<const Text, DirWatch>>>;
    using WdMap = std::map<int, HostVector<Text>, std::less<int>, CQVStdAllocator<std::pair<const int, HostVector<Text>>>>;

    void ThreadMain();
    // One pass: the queued kernel records, then the roots that have gone.
    void Poll();
    void HandleRecord(int wd, uint32_t mask, const char* name, uint32_t nameBytes);

    Text MakeText(const char16_t* units) const;
    // Watches dir and every directory below it, each reached by `roots` roots more; from
    // an event (`fromEvent`) a directory already watched is left as it is.
    void AddTree(const Text& dir, uint32_t roots, bool fromEvent);
    bool WatchOne(const Text& dir, uint32_t roots, bool fromEvent);
    // Ends the watches at or below dir: all of them (`roots` 0), or `roots` roots fewer.
    void DropTree(const Text& dir, uint32_t roots);
    void Detach(DirMap::iterator it);
    void ForgetWd(int wd);
    void Report(const Text& dir);
    void ReportRootsOf(const Text& dir);
    bool IsRoot(const Text& dir) const;

    HostMemory m_memory;
    HostVector<Text> m_roots;  // the watched texts, as given
    DirMap m_dirs;             // every watched directory text
    WdMap m_byWd;              // the texts of each kernel watch
    OsMutex m_watchLock;
    OsEvent m_stopEvent = nullptr;
    std::atomic<bool> m_stopping{false};
    int m_inotify = -1;
    CWorkerThread m_thread;
};
