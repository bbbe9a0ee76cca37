#pragma once
// The media server's library manager: the shared folders, the format detectors, and the
// scans that write what they find into the content database below "All Folders".
#include <cstdint>

#include "IMediaDetector.h"
#include "INetRefCounted.h"
#include "IUpnpDatabase.h"
#include "IUpnpFileSystemObserver.h"
#include "UpnpStackApi.h"

namespace Quorvan {
namespace Nevrasca {
class INetStream;

namespace UpnpStack {

// Paths are UTF-16; '\' and '/' both separate. The commander stores the canonical form
// ('/' only, no trailing '/'); RemoveFolder and Rescan compare their path with that form
// exactly, without normalising it.
class IUpnpFileSystemCommander : public INetRefCounted {
public:
    // The MIME types scans may add (copied); a count of 0 or less allows every type.
    virtual void SetMimeFilter(const char** mimeTypes, int32_t count) = 0;
    // Brings the database up to date with one folder (NULL: every shared folder): objects
    // whose files are gone or no longer allowed are deleted, the others refreshed, new
    // entries added. The number of objects added, or -1 without a database.
    virtual int32_t Rescan(const char16_t* path) = 0;
    // Shares a folder (or a single file) and scans it: the number of objects added below
    // it (1 for a file); 0 when nothing was shared; -1 for a NULL path.
    virtual int32_t AddFolder(const char16_t* path) = 0;
    // Deletes every object with this file path (and its subtree) and unshares the path:
    // 0, or -1 for a NULL path or when the database refuses.
    virtual int32_t RemoveFolder(const char16_t* path) = 0;
    // Stops the scans, rescans and counts running now, at their next step. Any thread.
    virtual void AbortScan() = 0;
    // The commander's own copy, valid while the folder stays shared; NULL past the end.
    virtual const char16_t* GetFolder(uint32_t index) = 0;
    virtual uint32_t GetFolderCount() = 0;
    // The size of a regular file, else -1.
    virtual int64_t GetFileSize(const char16_t* path) = 0;
    virtual bool Exists(const char16_t* path) = 0;
    // True only for a real directory, never for a symlink.
    virtual bool IsDirectory(const char16_t* path) = 0;
    // The detection of the file, as results of the caller's own (one reference) that stay
    // valid whatever the commander detects next; NULL when no detector recognises it.
    virtual IMediaDetector* DetectFile(const char16_t* path) = 0;
    // A stream over a regular file (1 MiB buffer), released by the caller; else NULL.
    virtual Quorvan::Nevrasca::INetStream* OpenFile(const char16_t* path) = 0;
    // Registers a detector after those already there (a reference is kept): 0, or -1 for
    // NULL.
    virtual int32_t AddDetector(IMediaDetector* detector) = 0;
    // The folder itself and every entry below it (1 for a file).
    virtual uint32_t CountFiles(const char16_t* path) = 0;
    // Observers are kept without a reference; one may be added twice. 0, or -1 for NULL
    // (and for an observer that is not registered).
    virtual int32_t AddObserver(IUpnpFileSystemObserver* observer) = 0;
    virtual int32_t RemoveObserver(IUpnpFileSystemObserver* observer) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// A commander over the database (which it references), with the built-in detectors
// registered and the shared folders read back from the database. NULL for a NULL
// database, when memory runs out, or when the database has no "All Folders" container.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander* GetUpnpFileSystemCommander(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database);
