#pragma once
// Keeps the content database in step with the shared folders while the server runs: a
// commander's folders are watched for changes, and each changed directory is rescanned
// on the watcher's own thread. Hosts add and remove folders through the watcher so that
// watches and shared folders stay paired.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpFileSystemCommander.h"
#include "UpnpStackApi.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpFilesystemWatcher : public INetRefCounted {
public:
    // 0; -6 when already running; -1 when the thread cannot be started.
    virtual int32_t Start() = 0;
    // 0 once the thread has ended (a rescan under way is cut short); -6 when stopped.
    virtual int32_t Stop() = 0;
    // Watches the folder (when it is a directory) and shares it through the commander:
    // the commander's AddFolder result; 0 for NULL or a path that does not exist.
    virtual int32_t AddFolder(const char16_t* path) = 0;
    // Ends the watch and unshares the folder: the commander's RemoveFolder result; 0 for
    // NULL. Either separator and a trailing separator are accepted.
    virtual int32_t RemoveFolder(const char16_t* path) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// A stopped watcher over the commander (which it references), watching every shared
// folder of the commander that is a directory. NULL for a NULL commander or when memory
// or the system's change notification cannot be had.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpFilesystemWatcher* GetUpnpFilesystemWatcherInterface(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander* commander);
