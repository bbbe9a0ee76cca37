#pragma once
// A source of directory-change events: it watches directories (each with everything
// below it) and queues one event per directory that should be rescanned, merged so that
// a directory and the directories below it are rescanned once.
#include <cstdint>

#include "INetRefCounted.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// Paths are UTF-16. Events name directories in the text of the watch that saw them: a
// directory watched as "/m/A" reports its subdirectory as "/m/A/sub".
class IUpnpFileSystemEvents : public INetRefCounted {
public:
    // One directory to rescan. Owned by whoever took it from the queue, who gives it
    // back with FreeEvent.
    class FS_Event {
    public:
        virtual ~FS_Event() {}
        virtual const char16_t* GetPath() = 0;
    };

    // Watches a directory and every directory below it; a path that is not a directory
    // gets no watch. The same text twice keeps one watch.
    virtual void AddWatch(const char16_t* directory) = 0;
    // Ends the watch of exactly this text; its queued events go with it unless another
    // watch covers them.
    virtual void RemoveWatch(const char16_t* directory) = 0;
    // Starts and stops the thread that collects changes; both may be repeated.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // The oldest queued event (the caller owns it), or NULL when none is queued.
    virtual FS_Event* PopEvent() = 0;
    virtual void FreeEvent(FS_Event* event) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
