/*
 * Keeps a commander's library in step with changes on disk. A change source gathers events for the
 * watched folders, and a worker thread takes one per 100 ms tick, copies its path and has the
 * commander rescan it. Adding or removing a folder changes the watch and the share together under
 * the folder lock, which the thread also holds from its check of the path to the end of the
 * rescan. A stop raises a flag, sets the stop event and aborts a rescan under way, keeping its
 * path for the next start.
 */
#include "library/CFilesystemWatcher.h"

#include "core/base/CHostPlacement.h"
#include "core/base/UpnpResult.h"
#include "core/platform/CFileSystemHelper.h"
#include "core/platform/FS_EventsQueue.h"
#include "core/platform/NormalizePath.h"
#include "core/platform/WinFS_Events.h"

using Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander;
using Quorvan::Nevrasca::UpnpStack::IUpnpFilesystemWatcher;

namespace {
constexpr uint32_t kEventMilliseconds = 100;

char16_t* CopyPath(const HostMemory& memory, const char16_t* path) {
    size_t n = 0;
    while (path[n]) ++n;
    // The byte count has to fit in 32 bits with the terminator included: the longest path let
    // through has 2147483646 units, which makes 4294967294 bytes.
    if (n >= UINT32_MAX / sizeof(char16_t)) return nullptr;
    auto* copy = static_cast<char16_t*>(memory.malloc(static_cast<uint32_t>((n + 1) * sizeof(char16_t))));
    for (size_t i = 0; copy && i <= n; ++i) copy[i] = path[i];
    return copy;
}
}  // namespace

QV_UPNP_EXPORT IUpnpFilesystemWatcher* GetUpnpFilesystemWatcherInterface(UpnpGetApiFunc getApi,
                                                                        IUpnpFileSystemCommander* commander) {
    if (!commander) return nullptr;
    WinFS_Events* events = NewHostObject<WinFS_Events>(getApi, getApi);
    if (!events) return nullptr;
    CFilesystemWatcher* watcher = events->IsReady() ? CFilesystemWatcher::Create(getApi, commander, events) : nullptr;
    // Drops the creation reference on every outcome: with a watcher the source lives on through
    // the watcher's reference, without one it goes away here.
    events->Release();  // the watcher keeps its own reference
    return watcher;
}

CFilesystemWatcher* CFilesystemWatcher::Create(UpnpGetApiFunc getApi, IUpnpFileSystemCommander* commander,
                                               IUpnpFileSystemEvents* events) {
    if (!commander || !events) return nullptr;
    CFilesystemWatcher* watcher = NewHostObject<CFilesystemWatcher>(getApi, getApi, commander, events);
    if (!watcher) return nullptr;
    if (watcher->Init() != UPNP_OK) {
        watcher->Release();
        return nullptr;
    }
    return watcher;
}

// m_unfinished takes its deleter from m_memory, so m_memory must stay declared before it in the
// class.
CFilesystemWatcher::CFilesystemWatcher(UpnpGetApiFunc getApi, IUpnpFileSystemCommander* commander,
                                       IUpnpFileSystemEvents* events)
    : m_commander(commander),
      m_events(events),
      m_memory(HostMemory::From(getApi)),
      m_unfinished(nullptr, HostFree{m_memory.free}) {
    m_commander->AddRef();
    m_events->AddRef();
    OsMutexInit(&m_folderLock);
}

CFilesystemWatcher::~CFilesystemWatcher() {
    // The thread uses the source, the commander, the stop event and the lock, so it has to be gone
    // before these are released.
    EndThread();
    m_events->Stop();
    m_commander->Release();
    m_events->Release();
    if (m_stopEvent) OsEventClose(&m_stopEvent);
    m_unfinished.reset();
    OsMutexDestroy(&m_folderLock);
}

int32_t CFilesystemWatcher::Init() {
    if (OsEventCreate(&m_stopEvent, false, false) != 0) return UPNP_FAILED;
    OsLockGuard guard(m_folderLock);
    for (uint32_t i = 0; i < m_commander->GetFolderCount(); ++i) {
        const char16_t* folder = m_commander->GetFolder(i);
        if (folder && m_commander->IsDirectory(folder)) m_events->AddWatch(folder);
    }
    return UPNP_OK;
}

int32_t CFilesystemWatcher::Start() {
    if (m_thread.IsRunning()) return UPNP_WRONG_STATE;
    // An earlier EndThread leaves m_stopping true and may leave the event set; either one would
    // end the new thread at its first wait. Both are put back before the thread exists.
    OsEventReset(m_stopEvent);
    m_stopping = false;
    m_thread.Start<CFilesystemWatcher, &CFilesystemWatcher::ThreadMain>(this, true);
    if (!m_thread.IsRunning()) return UPNP_FAILED;
    m_events->Start();
    return UPNP_OK;
}

int32_t CFilesystemWatcher::Stop() {
    if (!m_thread.IsRunning()) return UPNP_WRONG_STATE;
    // The source stops first, so it is no longer collecting while the thread winds down.
    m_events->Stop();
    EndThread();
    return UPNP_OK;
}

void CFilesystemWatcher::EndThread() {
    m_stopping = true;
    OsEventSet(m_stopEvent);
    // A rescan only notices an abort made after it began, so the abort is repeated
    // until the thread has ended.
    while (m_thread.IsRunning()) {
        if (m_rescanning) m_commander->AbortScan();
        OsSleep(5);
    }
    m_thread.Join();
}

int32_t CFilesystemWatcher::AddFolder(const char16_t* path) {
    if (!path) return UPNP_OK;
    HostBuffer<char16_t> canonical = AdoptHostBuffer(NormalizePath(path, m_memory.malloc), m_memory);
    if (!canonical) return UPNP_OK;
    OsLockGuard guard(m_folderLock);
    if (!m_commander->Exists(canonical.get())) return UPNP_OK;
    // The watch comes before the share, so a change made while the commander takes the folder in
    // can already be reported. The thread handles it only after this call has let go of the lock.
    if (m_commander->IsDirectory(canonical.get())) m_events->AddWatch(canonical.get());
    return m_commander->AddFolder(canonical.get());
}

int32_t CFilesystemWatcher::RemoveFolder(const char16_t* path) {
    if (!path) return UPNP_OK;
    HostBuffer<char16_t> canonical = AdoptHostBuffer(NormalizePath(path, m_memory.malloc), m_memory);
    if (!canonical) return UPNP_FAILED;
    OsLockGuard guard(m_folderLock);
    m_events->RemoveWatch(canonical.get());
    return m_commander->RemoveFolder(canonical.get());
}

void CFilesystemWatcher::ThreadMain() {
    // A wait result of 0 means the stop event was set and ends the loop; any other result is the
    // tick that handles at most one event.
    while (OsEventWait(m_stopEvent, kEventMilliseconds) != 0) {
        if (m_stopping) return;
        ProcessEvent();
    }
}

bool CFilesystemWatcher::IsShared(const char16_t* path) {
    for (uint32_t i = 0; i < m_commander->GetFolderCount(); ++i) {
        if (FS_EventsQueue::IsUnder(path, m_commander->GetFolder(i))) return true;
    }
    return false;
}

void CFilesystemWatcher::ProcessEvent() {
    // A path left by a stop goes ahead of new events, and moving it out makes sure it is taken up
    // only once.
    HostBuffer<char16_t> path = std::move(m_unfinished);
    if (!path) {
        IUpnpFileSystemEvents::FS_Event* event = m_events->PopEvent();
        if (!event) return;
        // The path is copied because the event goes back to its source before the rescan. An event
        // without a path, or one whose copy fails, is dropped.
        if (event->GetPath()) path = AdoptHostBuffer(CopyPath(m_memory, event->GetPath()), m_memory);
        m_events->FreeEvent(event);
        if (!path) return;
    }
    OsLockGuard guard(m_folderLock);
    // A late change of a folder that is no longer shared must not scan it back in.
    if (!IsShared(path.get())) return;
    CFileSystemHelper helper(m_memory.getApi);
    if (!helper.PathExists(path.get())) m_events->RemoveWatch(path.get());
    // Set before m_stopping is read, while EndThread sets m_stopping before it reads this flag. So
    // either the rescan is not begun or EndThread sees it and aborts it.
    m_rescanning = true;
    if (!m_stopping) m_commander->Rescan(path.get());
    m_rescanning = false;
    // Kept whenever a stop came in, even if the rescan had just reached its end; repeating it is
    // the price of not losing a change.
    if (m_stopping) m_unfinished = std::move(path);
}
