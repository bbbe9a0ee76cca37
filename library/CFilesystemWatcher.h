#pragma once
// The folder watcher behind IUpnpFilesystemWatcher: pairs a commander's shared folders
// with watches of a directory-change source, and on its own thread rescans each
// directory the source reports, one every 100 ms.
#include <atomic>
#include <cstdint>

#include "IUpnpFileSystemCommander.h"
#include "IUpnpFileSystemEvents.h"
#include "IUpnpFilesystemWatcher.h"
#include "core/base/CNetRefCounted.h"
#include "core/base/HostBuffer.h"
#include "core/platform/CWorkerThread.h"
#include "core/platform/OsPrimitives.h"

class CFilesystemWatcher : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpFilesystemWatcher> {
public:
    using IUpnpFileSystemCommander = Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander;
    using IUpnpFileSystemEvents = Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemEvents;

    // A watcher with a reference to both, watching the commander's shared directories;
    // NULL when either is NULL or memory or the stop event cannot be had.
    static CFilesystemWatcher* Create(UpnpGetApiFunc getApi, IUpnpFileSystemCommander* commander,
                                      IUpnpFileSystemEvents* events);

    CFilesystemWatcher(UpnpGetApiFunc getApi, IUpnpFileSystemCommander* commander, IUpnpFileSystemEvents* events);
    ~CFilesystemWatcher() override;

    int32_t Start() override;
    int32_t Stop() override;
    int32_t AddFolder(const char16_t* path) override;
    int32_t RemoveFolder(const char16_t* path) override;

private:
    int32_t Init();
    void ThreadMain();
    void ProcessEvent();
    // True when path is a shared folder or lies below one; under the folder lock.
    bool IsShared(const char16_t* path);
    // Ends the thread, cutting short a rescan under way.
    void EndThread();

    IUpnpFileSystemCommander* m_commander;
    IUpnpFileSystemEvents* m_events;
    CWorkerThread m_thread;
    OsEvent m_stopEvent = nullptr;
    HostMemory m_memory;
    // Held by AddFolder and RemoveFolder and by each rescan from its check of the path
    // to its end, so a folder the host unshares is never rescanned back in afterwards.
    OsMutex m_folderLock;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_rescanning{false};
    // A rescan that Stop cut short, done again first when the thread runs next.
    HostBuffer<char16_t> m_unfinished;
};
