#pragma once
// The host's listener of a file-system commander's scans. Not reference counted: the
// commander keeps it without a reference, and the host removes it before it goes away.

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpFileSystemObserver {
public:
    // Kept for the interface's layout; the commander never calls it.
    virtual void OnScanStateChanged(int state) = 0;
    // The canonical path of the shared folder whose container is being made, and during
    // a scan of every directory entry the walk meets, before it is examined. Called on
    // the scanning thread with the commander's lock held: do not call back into the
    // commander's locked operations from here.
    virtual void OnScanProgress(const char16_t* path) = 0;

protected:
    ~IUpnpFileSystemObserver() = default;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
