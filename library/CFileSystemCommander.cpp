/*
 * Keeps a media library database in step with the files on disk. Paths are shared through
 * AddFolder, walked breadth-first by ScanFolder and recognised by a list of format detectors;
 * found entries are written in batches below their folder's container. Rescan first updates or
 * deletes the objects already known, then walks again for new ones. Detectors hold the result of
 * their last detection, so the detecting calls take m_lock, as do changes to the shared list,
 * while observers have a lock of their own. The factory hands a commander out only once Initialize
 * has succeeded, and a walk stops early when AbortScan is called.
 */
#include "library/CFileSystemCommander.h"

#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "INetStream.h"
#include "core/base/AsciiCase.h"
#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"
#include "core/platform/CFileSystemHelper.h"
#include "core/platform/NormalizePath.h"
#include "library/CKnownChildren.h"
#include "library/CScanBatch.h"
#include "library/CObjectRecords.h"
#include "library/FileSignatures.h"
#include "media/CASFMetadataParser.h"
#include "media/CAsfContainerParser.h"
#include "media/CAviMetadataParser.h"
#include "media/CDivXContainerParser.h"
#include "media/CJpegImageDetector.h"
#include "media/CJpegMetadataParser.h"
#include "media/CMP4MetadataParser.h"
#include "media/CMkvContainerParser.h"
#include "media/CMp3MetadataParser.h"
#include "media/CMp4ContainerParser.h"
#include "media/CMpeg2PSContainerParser.h"
#include "media/CMpeg2TSContainerParser.h"
#include "media/CMpegAudioDetector.h"
#include "media/CWAVDetector.h"

using Quorvan::Nevrasca::UpnpStack::IUpnpDatabase;
using Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander;
using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {
// Buffer size for streams opened by OpenFile; ScanFolder runs its signature test on such a stream
// too, while the separate IsSkippedFile uses the small size below.
constexpr uint32_t kDetectionBufferSize = 1048576;
constexpr uint32_t kSignatureBufferSize = 1024;
// RefreshObjects descends into items of exactly this class and treats those of another or no class
// as files.
const char kFolderClass[] = "object.container.storageFolder";

// Drops a reference instead of deleting. With such a pointer get() lends the object, while
// release() passes the reference on to the new holder.
struct ReleaseRef {
    template <class T>
    void operator()(T* object) const {
        if (object) object->Release();
    }
};
// A reference this scope owns.
template <class T>
using Ref = std::unique_ptr<T, ReleaseRef>;

// Counts UTF-16 units without the terminator, so a character stored as a surrogate pair counts as
// two.
size_t Units(const char16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// The loop stops at the first difference or at the end of a, so the final comparison holds only
// when both texts end together: "/a" and "/a/" differ.
bool SameUnits(const char16_t* a, const char16_t* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

char16_t* CopyUnits(const HostMemory& memory, const char16_t* text) {
    const size_t n = Units(text);
    // The byte count must fit the allocator's 32-bit size. The largest accepted n is 2147483646,
    // which needs 4294967294 bytes; one more unit would need 4294967296, which wraps to 0.
    if (n >= UINT32_MAX / sizeof(char16_t)) return nullptr;
    auto* copy = static_cast<char16_t*>(memory.malloc(static_cast<uint32_t>((n + 1) * sizeof(char16_t))));
    if (copy) std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    return copy;
}

// The comparison ignores ASCII case. mime must not be null, which FindDetectorByMime checks and
// the filter loop gets from its stored texts; a null table or null entry simply does not match.
bool ListsMime(Quorvan::Nevrasca::UpnpStack::IMediaDetector* detector, const char* mime) {
    uint32_t count = 0;
    const char** types = detector->GetSupportedMimeTypes(&count);
    for (uint32_t i = 0; types && i < count; ++i) {
        if (types[i] && AsciiEqualsNoCase(types[i], mime)) return true;
    }
    return false;
}

// The full path of the entry that the last advance over directory reported (length
// units with the terminator), in a block of its own; empty when it cannot be had.
HostBuffer<char16_t> FetchEntry(const HostMemory& memory, CFileSystemHelper& helper, const char16_t* directory,
                                int32_t length) {
    const size_t bytes = static_cast<size_t>(length) * sizeof(char16_t);
    HostBuffer<char16_t> entry = MakeHostBuffer<char16_t>(memory, bytes);
    if (!entry) return entry;
    std::memset(entry.get(), 0, bytes);
    // With a buffer the call reads the entry last reported instead of moving on. length is this
    // function's own copy, so the caller's value stays unchanged.
    if (helper.GetNextEntry(directory, entry.get(), &length, nullptr) != 0) entry.reset();
    return entry;
}

// Builds a detector and, when a second type is given, attaches a metadata extractor to it. The
// caller receives the one reference; on failure the local owners release whatever was built and
// the result is null.
template <class Detector, class Extractor = void>
Quorvan::Nevrasca::UpnpStack::IMediaDetector* MakeDetector(UpnpGetApiFunc getApi) {
    Ref<Detector> detector(NewHostObject<Detector>(getApi, getApi));
    if (!detector) return nullptr;
    if constexpr (!std::is_void_v<Extractor>) {
        Ref<Extractor> extractor(NewHostObject<Extractor>(getApi, getApi));
        // The local extractor reference ends with this block even on success, so the detector has
        // to hold one of its own by then.
        if (!extractor || !detector->SetMetaDataExtractor(extractor.get())) return nullptr;
    }
    return detector.release();
}
}  // namespace

// The caller owns the returned reference. Construction alone is not enough: if Initialize fails,
// the half-prepared object is released here and the caller gets null.
QV_UPNP_EXPORT IUpnpFileSystemCommander* GetUpnpFileSystemCommander(UpnpGetApiFunc getApi, IUpnpDatabase* database) {
    if (!database) return nullptr;
    CFileSystemCommander* commander = NewHostObject<CFileSystemCommander>(getApi, getApi, database);
    if (!commander) return nullptr;
    if (!commander->Initialize()) {
        commander->Release();
        return nullptr;
    }
    return commander;
}

CFileSystemCommander::CFileSystemCommander(UpnpGetApiFunc getApi, IUpnpDatabase* database)
    : m_detectors(CQVStdAllocator<IMediaDetector*>(getApi)),
      m_memory(HostMemory::From(getApi)),
      m_database(database),
      m_sharedFolders(CQVStdAllocator<char16_t*>(getApi)),
      m_mimeFilter(CQVStdAllocator<char*>(getApi)),
      m_observers(CQVStdAllocator<IUpnpFileSystemObserver*>(getApi)) {
    m_database->AddRef();
    // Both role ids must be known before Initialize runs, because its queries for the container
    // and the shared folders are already made under the scanner role.
    m_database->GetOrCreateRole("QV FS", "All Folders", &m_scannerRoleId);
    m_database->GetOrCreateRole("user", "", &m_userRoleId);
    OsMutexInit(&m_lock);
    OsMutexInit(&m_observerLock);
}

CFileSystemCommander::~CFileSystemCommander() {
    // Signals walks to stop before anything is torn down. Observers are not released below, since
    // AddObserver takes no reference to them.
    AbortScan();
    for (IMediaDetector* detector : m_detectors) detector->Release();
    for (char16_t* folder : m_sharedFolders) m_memory.free(folder);
    m_database->Release();
    if (m_allFoldersId) m_allFoldersId->Release();
    for (char* mime : m_mimeFilter) m_memory.free(mime);
    OsMutexDestroy(&m_observerLock);
    OsMutexDestroy(&m_lock);
}

// Detectors come first, so the built-in ones precede those a host adds later, and FindDetector
// tries them in that order.
bool CFileSystemCommander::Initialize() { return RegisterBuiltInDetectors() && FindAllFolders(); }

bool CFileSystemCommander::RegisterBuiltInDetectors() {
    const UpnpGetApiFunc getApi = m_memory.getApi;
    IMediaDetector* const detectors[] = {
        MakeDetector<CDivXContainerParser, CAviMetadataParser>(getApi),
        MakeDetector<CJpegImageDetector, CJpegMetadataParser>(getApi),
        MakeDetector<CMkvContainerParser>(getApi),
        MakeDetector<CMp4ContainerParser, CMP4MetadataParser>(getApi),
        MakeDetector<CAsfContainerParser, CASFMetadataParser>(getApi),
        MakeDetector<CMpeg2TSContainerParser>(getApi),
        MakeDetector<CMpeg2PSContainerParser>(getApi),
        MakeDetector<CMpegAudioDetector, CMp3MetadataParser>(getApi),
        MakeDetector<CWAVDetector>(getApi),
    };
    // All nine or none: a library that silently lacks a format would be worse than an
    // export that fails.
    bool complete = true;
    // A successful append moves the detector's reference into m_detectors. After the first failure
    // the remaining ones are released here, while those already appended stay in the list for the
    // destructor to release.
    for (IMediaDetector* detector : detectors) {
        if (complete && detector && TryAppend(m_detectors, detector)) continue;
        complete = false;
        if (detector) detector->Release();
    }
    return complete;
}

bool CFileSystemCommander::FindAllFolders() {
    UpnpNameValuePair filters[2] = {{const_cast<char*>("@parentID"), const_cast<char*>("0")},
                                    {const_cast<char*>("dc:title"), const_cast<char*>("All Folders")}};
    Ref<IUpnpContentDirectoryItemEnumerator> items(
        m_database->Query(filters, 2, m_scannerRoleId, nullptr, nullptr, -1, 1, nullptr));
    // Without the "All Folders" container there is nothing to hang shared paths on, so
    // initialization fails.
    if (!items || items->GetCount() == 0) return false;
    Ref<IUpnpContentDirectoryItem> item(items->First());
    // An item without an id still counts as success but leaves m_allFoldersId unset, which is why
    // the methods that add objects test it first.
    if (!item || !item->GetObjectID()) return true;
    m_allFoldersId = item->GetObjectID();
    // The id is borrowed from item, which is released on return, so the commander needs its own
    // reference.
    m_allFoldersId->AddRef();
    ReloadSharedFolders();
    return true;
}

void CFileSystemCommander::ReloadSharedFolders() {
    // m_allFoldersId is dereferenced without a test, so it must be set before this call. The
    // direct children of that container are the shared paths of earlier runs; they can be single
    // files as well as directories, since AddFolder accepts both.
    UpnpNameValuePair filter{const_cast<char*>("@parentID"), const_cast<char*>(m_allFoldersId->GetString())};
    Ref<IUpnpContentDirectoryItemEnumerator> items(
        m_database->Query(&filter, 1, m_scannerRoleId, nullptr, nullptr, -1, -1, nullptr));
    if (!items) return;
    for (Ref<IUpnpContentDirectoryItem> item(items->First()); item; item.reset(items->Next())) {
        if (item->GetFilePath()) AppendSharedFolder(item->GetFilePath());
    }
}

// ---- configuration and queries --------------------------------------------------------

void CFileSystemCommander::SetMimeFilter(const char** mimeTypes, int32_t count) {
    OsLockGuard guard(m_lock);
    // The old filter is dropped first, so a null list or a count of zero leaves it empty, and an
    // empty filter admits every type.
    for (char* mime : m_mimeFilter) m_memory.free(mime);
    m_mimeFilter.clear();
    for (int32_t i = 0; mimeTypes && i < count; ++i) {
        if (!mimeTypes[i]) continue;
        HostAppendText(m_memory, m_mimeFilter, mimeTypes[i], std::strlen(mimeTypes[i]));
    }
}

// Takes no lock, so it can be called while AddFolder or Rescan holds m_lock for the length of a
// walk. The walks notice it when they next test Aborted with the mark they got from StartWalk.
void CFileSystemCommander::AbortScan() { ++m_abortCount; }

const char16_t* CFileSystemCommander::GetFolder(uint32_t index) {
    OsLockGuard guard(m_lock);
    // The text stays the property of the list and is freed when the folder is removed, so the
    // caller must not free it. An index past the end gives null.
    return index < m_sharedFolders.size() ? m_sharedFolders[index] : nullptr;
}

uint32_t CFileSystemCommander::GetFolderCount() {
    OsLockGuard guard(m_lock);
    return static_cast<uint32_t>(m_sharedFolders.size());
}

int64_t CFileSystemCommander::GetFileSize(const char16_t* path) {
    CFileSystemHelper helper(m_memory.getApi);
    return helper.GetFileSize(path);
}

bool CFileSystemCommander::Exists(const char16_t* path) {
    CFileSystemHelper helper(m_memory.getApi);
    return helper.PathExists(path);
}

bool CFileSystemCommander::IsDirectory(const char16_t* path) {
    CFileSystemHelper helper(m_memory.getApi);
    return helper.IsDirectory(path);
}

// The caller owns the returned copy and must release it; null means that no detector recognised
// the file.
CFileSystemCommander::IMediaDetector* CFileSystemCommander::DetectFile(const char16_t* path) {
    OsLockGuard guard(m_lock);
    Ref<IMediaDetector> winner(FindDetector(path));
    // The caller reads after the lock is gone, while scans reuse the detector: it gets
    // results of its own.
    return winner ? winner->CopyDetection() : nullptr;
}

CFileSystemCommander::INetStream* CFileSystemCommander::OpenFile(const char16_t* path) {
    return NetOpenFileStream(m_memory.getApi, path, kDetectionBufferSize);
}

int32_t CFileSystemCommander::AddDetector(IMediaDetector* detector) {
    if (!detector) return -1;
    OsLockGuard guard(m_lock);
    // The reference is added only after the append worked, so on failure the caller's count is
    // untouched, and on success the caller still has its own reference to release.
    if (!TryAppend(m_detectors, detector)) return -1;
    detector->AddRef();
    return 0;
}

// The pointer is stored without a reference, so the observer must stay alive until it is removed.
// Adding it twice makes it be called twice per path.
int32_t CFileSystemCommander::AddObserver(IUpnpFileSystemObserver* observer) {
    if (!observer) return -1;
    OsLockGuard guard(m_observerLock);
    return TryAppend(m_observers, observer) ? 0 : -1;
}

int32_t CFileSystemCommander::RemoveObserver(IUpnpFileSystemObserver* observer) {
    if (!observer) return -1;
    OsLockGuard guard(m_observerLock);
    // Removes the first match only; an observer that was added twice needs two calls.
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
        if (*it != observer) continue;
        m_observers.erase(it);
        return 0;
    }
    return -1;
}

void CFileSystemCommander::NotifyObservers(const char16_t* path) {
    // Each observer is read under the observer lock and called without it, so an observer
    // may add or remove observers (itself included) from its call.
    for (size_t i = 0;; ++i) {
        IUpnpFileSystemObserver* observer = nullptr;
        {
            OsLockGuard guard(m_observerLock);
            // The size is read afresh in each round, so a list that shrank during a callback ends
            // the loop instead of being read past its end.
            if (i >= m_observers.size()) return;
            observer = m_observers[i];
        }
        observer->OnScanProgress(path);
    }
}

// ---- shared folders ----------------------------------------------------------------------

int32_t CFileSystemCommander::FindSharedFolder(const char16_t* path) const {
    // The comparison is exact, so path must have the normalized form in which AddFolder stores its
    // entries. Callers hold m_lock, since the index is good only while the list is unchanged.
    for (size_t i = 0; i < m_sharedFolders.size(); ++i) {
        if (SameUnits(m_sharedFolders[i], path)) return static_cast<int32_t>(i);
    }
    return -1;
}

// Stores a copy, so the caller keeps its own text. If the list cannot grow the copy is freed and
// the list stays as it was.
bool CFileSystemCommander::AppendSharedFolder(const char16_t* path) {
    char16_t* copy = CopyUnits(m_memory, path);
    if (copy && TryAppend(m_sharedFolders, copy)) return true;
    if (copy) m_memory.free(copy);
    return false;
}

void CFileSystemCommander::RemoveSharedFolder(const char16_t* path) {
    const int32_t index = FindSharedFolder(path);
    if (index < 0) return;
    m_memory.free(m_sharedFolders[static_cast<size_t>(index)]);
    m_sharedFolders.erase(m_sharedFolders.begin() + index);
}

// ---- detection -----------------------------------------------------------------------------

bool CFileSystemCommander::IsSkippedFile(const char16_t* path) {
    Ref<INetStream> stream(NetOpenFileStream(m_memory.getApi, path, kSignatureBufferSize));
    return IsSkippedStream(stream.get());
}

// Returns true when the file is to be left out, which includes a stream that could not be opened
// or read. The read moves the stream's position; FindDetector seeks back to the start before it
// tries a detector.
bool CFileSystemCommander::IsSkippedStream(INetStream* stream) {
    if (!stream) return true;
    uint8_t bytes[kSignatureBytes];
    uint32_t got = 0;
    if (!stream->Read(bytes, sizeof bytes, &got)) return true;
    // A reported length larger than the buffer is treated as no bytes at all, so the signature
    // test cannot run past the array.
    return HasNonMediaSignature(bytes, got > sizeof bytes ? 0 : got);
}

CFileSystemCommander::IMediaDetector* CFileSystemCommander::FindDetectorByMime(const char* mime) {
    if (!mime) return nullptr;
    for (IMediaDetector* detector : m_detectors) {
        if (ListsMime(detector, mime)) return detector;
    }
    return nullptr;
}

CFileSystemCommander::IMediaDetector* CFileSystemCommander::FindDetector(const char16_t* path) {
    Ref<INetStream> stream(OpenFile(path));
    return FindDetector(stream.get());
}

// Returns the shared detector itself with an added reference, not a copy. Its results last until
// the next detection with it, so callers read them while still holding m_lock.
CFileSystemCommander::IMediaDetector* CFileSystemCommander::FindDetector(INetStream* stream) {
    if (!stream) return nullptr;
    IMediaDetector* first = nullptr;
    if (stream->IsOpen() && stream->Seek(0)) {
        // The detector that lists the stream's own MIME type gets the first try, which usually
        // spares running the others. It is only a hint: if that detector rejects the content, the
        // rest are tried.
        first = FindDetectorByMime(stream->GetMimeType(1));
        if (first && first->Detect(stream)) {
            first->AddRef();
            return first;
        }
    }
    for (IMediaDetector* detector : m_detectors) {
        // Skips the detector that has already refused, and rewinds because the one before may have
        // left the position anywhere.
        if (detector == first || !stream->Seek(0)) continue;
        if (detector->Detect(stream)) {
            detector->AddRef();
            return detector;
        }
    }
    return nullptr;
}

// A file without a MIME type passes only while no filter is set.
bool CFileSystemCommander::IsMimeAllowed(const char* mime) {
    if (m_mimeFilter.empty()) return true;
    if (!mime) return false;
    for (const char* allowed : m_mimeFilter) {
        if (AsciiEqualsNoCase(allowed, mime)) return true;
    }
    return false;
}

void CFileSystemCommander::DetectRecords(const char16_t* path, CObjectRecords& records) {
    Ref<INetStream> stream(OpenFile(path));
    DetectRecords(stream.get(), records);
}

// Rejection is reported by leaving records as they were: callers pass an empty list and take a
// count of zero to mean that the file is not to be added.
void CFileSystemCommander::DetectRecords(INetStream* stream, CObjectRecords& records) {
    Ref<IMediaDetector> detector(FindDetector(stream));
    if (!detector) return;
    if (!m_mimeFilter.empty()) {
        bool listed = false;
        // The test is on the types the detector supports: one filter entry in its list is enough
        // to let the file through.
        for (const char* allowed : m_mimeFilter) listed = listed || ListsMime(detector.get(), allowed);
        if (!listed) return;
    }
    records.FromDetector(*detector);
}

// ---- scanning --------------------------------------------------------------------------------

CFileSystemCommander::IUpnpContentDirectoryItem* CFileSystemCommander::FindFirst(const char* name, const char* value,
                                                                                 int32_t roleId, int32_t count) {
    // The pair has non-const members, hence the casts. The enumerator is released on return,
    // whereas the item belongs to the caller.
    UpnpNameValuePair filter{const_cast<char*>(name), const_cast<char*>(value)};
    Ref<IUpnpContentDirectoryItemEnumerator> items(
        m_database->Query(&filter, 1, roleId, nullptr, nullptr, -1, count, nullptr));
    return items ? items->First() : nullptr;
}

// Adds the container for a newly shared directory directly below "All Folders" and returns its id
// with a reference for the caller, or null if any step fails.
CFileSystemCommander::IUpnpDatabaseObjectID* CFileSystemCommander::CreateFolderContainer(
    const char16_t* canonicalPath) {
    NotifyObservers(canonicalPath);
    HostBuffer<char> utf8 = AdoptHostBuffer(HostUtf16ToUtf8(m_memory, canonicalPath), m_memory);
    CObjectRecords records(m_memory);
    if (!utf8 || !m_allFoldersId || !records.ForContainer(utf8.get())) return nullptr;
    IUpnpDatabaseObjectID* id = nullptr;
    if (m_database->AddObject(m_allFoldersId, records.Data(), static_cast<int32_t>(records.Count()), &id,
                              m_scannerRoleId) != 0)
        return nullptr;
    return id;
}

// Returns the number of objects added below a directory, 1 for a single file, 0 when nothing was
// added and -1 for a null path. The container made for the directory itself is not counted.
int32_t CFileSystemCommander::AddFolder(const char16_t* path) {
    if (!path) return -1;
    OsLockGuard guard(m_lock);
    const AbortMark mark = StartWalk();
    HostBuffer<char16_t> canonical = AdoptHostBuffer(NormalizePath(path, m_memory.malloc), m_memory);
    if (!canonical) return 0;
    const char16_t* p = canonical.get();
    // A path already shared is left alone; new content below it is picked up by Rescan.
    if (FindSharedFolder(p) >= 0) return 0;
    if (IsDirectory(p)) {
        // The container must exist before the walk, because ScanFolder looks it up by path to use
        // as the parent of the first level.
        Ref<IUpnpDatabaseObjectID> container(CreateFolderContainer(p));
        if (!container || !AppendSharedFolder(p)) return 0;
        return static_cast<int32_t>(ScanFolder(p, false, mark));
    }
    NotifyObservers(p);
    CObjectRecords records(m_memory);
    DetectRecords(p, records);
    if (records.Count() == 0 || !m_allFoldersId) return 0;
    IUpnpDatabaseObjectID* id = nullptr;
    if (m_database->AddObject(m_allFoldersId, records.Data(), static_cast<int32_t>(records.Count()), &id,
                              m_scannerRoleId) != 0)
        return 0;
    // A single file has no children to attach, so its id is not needed any further.
    id->Release();
    return AppendSharedFolder(p) ? 1 : 0;
}

// Walks a directory tree breadth-first and returns how many objects were written. With
// skipExisting, entries already in the database are passed over, though known directories are
// still walked for new content.
uint32_t CFileSystemCommander::ScanFolder(const char16_t* path, bool skipExisting, AbortMark mark) {
    struct Pending {
        IUpnpDatabaseObjectID* parent;
        char16_t* directory;
    };
    HostBuffer<char> utf8Path = AdoptHostBuffer(HostUtf16ToUtf8(m_memory, path), m_memory);
    Ref<IUpnpDatabaseObjectID> parent;
    if (utf8Path) {
        Ref<IUpnpContentDirectoryItem> owner(FindFirst("vovizi:filepath", utf8Path.get(), m_scannerRoleId, 1));
        if (owner && owner->GetObjectID()) {
            owner->GetObjectID()->AddRef();
            parent.reset(owner->GetObjectID());
        }
    }
    // With no object for the path itself, the entries go directly below "All Folders".
    if (!parent && m_allFoldersId) {
        m_allFoldersId->AddRef();
        parent.reset(m_allFoldersId);
    }
    HostBuffer<char16_t> directory = AdoptHostBuffer(NormalizePath(path, m_memory.malloc), m_memory);
    if (!directory || !parent) return 0;

    std::deque<Pending, CQVStdAllocator<Pending>> queue{CQVStdAllocator<Pending>(m_memory)};
    auto enqueue = [&](IUpnpDatabaseObjectID* id, HostBuffer<char16_t>& entry) {
        // The queue takes the id's reference and the path; the directory is not walked
        // when there is no room.
        if (TryAppend(queue, Pending{id, entry.get()})) {
            entry.release();
        } else {
            id->Release();
        }
    };
    CScanBatch batch(m_memory, m_database, m_scannerRoleId);
    uint32_t added = 0;
    // Detected entries go in together, one write transaction for many, in the order they
    // were found; a directory's own walk waits for its container to be written.
    auto flush = [&]() {
        // The callback receives a reference with each id and must dispose of it: enqueue takes it
        // over for a directory, and a file's is released at once.
        batch.Write([&](IUpnpDatabaseObjectID* id, HostBuffer<char16_t>& entry, bool isDirectory) {
            ++added;
            if (isDirectory) {
                enqueue(id, entry);
            } else {
                id->Release();
            }
        });
    };
    // A rescan knows what the current container already holds, so an entry that is
    // there costs no query of its own; others are looked up anywhere in the library.
    CKnownChildren known(m_memory);
    if (skipExisting) known.Load(*m_database, *parent, m_scannerRoleId);
    CFileSystemHelper helper(m_memory.getApi);
    while (!Aborted(mark)) {
        int32_t length = 0;
        bool isDirectory = false;
        if (helper.GetNextEntry(directory.get(), nullptr, &length, &isDirectory) != 0) {
            // Containers found so far may still be waiting in the batch, and only writing them
            // fills the queue. Take a folder with files a and b and a directory s holding c: its
            // end writes three objects and queues s, the end of s writes c and queues nothing, so
            // the walk stops with added at 4.
            if (queue.empty()) flush();
            if (queue.empty()) break;
            // Takes over the queued reference and path. The batch may still hold entries of the
            // previous directory, as it is not flushed while other directories are queued.
            parent.reset(queue.front().parent);
            directory = AdoptHostBuffer(queue.front().directory, m_memory);
            queue.pop_front();
            if (skipExisting) known.Load(*m_database, *parent, m_scannerRoleId);
            continue;
        }
        if (length == 0) continue;
        HostBuffer<char16_t> entry = FetchEntry(m_memory, helper, directory.get(), length);
        // Ends the whole walk, not just this directory; what was found before is still written
        // below.
        if (!entry) break;
        NotifyObservers(entry.get());

        HostBuffer<char> utf8 = AdoptHostBuffer(HostUtf16ToUtf8(m_memory, entry.get()), m_memory);
        if (!utf8) continue;  // no name of the database can carry it
        // An entry already in the database is neither added nor updated here (the
        // refresh before the walk did that), so it is looked up before it is detected.
        if (skipExisting) {
            IUpnpDatabaseObjectID* existingId = nullptr;
            // Keeps the looked-up item alive, because existingId is only borrowed from it until
            // the reference is added below.
            Ref<IUpnpContentDirectoryItem> elsewhere;
            if (IUpnpContentDirectoryItem* child = known.Find(entry.get())) {
                existingId = child->GetObjectID();
            } else {
                elsewhere.reset(FindFirst("vovizi:filepath", utf8.get(), m_scannerRoleId, 1));
                if (elsewhere) existingId = elsewhere->GetObjectID();
            }
            // An item found elsewhere without an id still counts as existing: it is not added
            // again, but it cannot serve as a parent and so is not walked.
            if (existingId || elsewhere) {
                if (isDirectory && existingId) {
                    // After the new directories found before it: the walk keeps the
                    // order in which directories were found.
                    flush();
                    // enqueue consumes a reference, and this id is so far only borrowed.
                    existingId->AddRef();
                    enqueue(existingId, entry);
                }
                continue;
            }
        }
        CObjectRecords records(m_memory);
        if (isDirectory) {
            if (!records.ForContainer(utf8.get())) continue;
        } else {
            // One open for the skip test and the detection: the test's bytes stay in the
            // stream's buffer for the detectors.
            Ref<INetStream> stream(OpenFile(entry.get()));
            if (IsSkippedStream(stream.get())) continue;
            DetectRecords(stream.get(), records);
            if (records.Count() == 0) continue;
        }
        batch.Add(parent.get(), entry, records, isDirectory);
        if (batch.Full()) flush();
    }
    // Reached after an abort as well, so detected entries are not lost. It has to come before the
    // clean-up, since writing containers can add to the queue.
    flush();
    // Non-empty only if the walk ended early; each record owns an id reference and a path block
    // that nobody else will release.
    for (Pending& pending : queue) {
        pending.parent->Release();
        m_memory.free(pending.directory);
    }
    return added;
}

// ---- removing and rescanning ---------------------------------------------------------------------

int32_t CFileSystemCommander::RemoveFolder(const char16_t* path) {
    if (!path) return -1;
    OsLockGuard guard(m_lock);
    // The path is used as given, both as the database filter and for the shared list, so it must
    // match the normalized form stored by AddFolder.
    HostBuffer<char> utf8 = AdoptHostBuffer(HostUtf16ToUtf8(m_memory, path), m_memory);
    if (!utf8) return -1;
    UpnpNameValuePair filter{const_cast<char*>("vovizi:filepath"), utf8.get()};
    // The database goes first: if the delete fails, the folder stays in the shared list and the
    // call can be repeated.
    if (m_database->DeleteObjects(&filter, 1, m_scannerRoleId) != 0) return -1;
    RemoveSharedFolder(path);
    return 0;
}

int32_t CFileSystemCommander::Rescan(const char16_t* path) {
    OsLockGuard guard(m_lock);
    // One mark serves the entire call, so an abort also ends the walks of the folders still to
    // come.
    const AbortMark mark = StartWalk();
    if (!path) {
        int32_t added = 0;
        for (size_t i = 0; i < m_sharedFolders.size(); ++i) {
            // A copy: the list may change under a walk (a folder that has vanished goes).
            HostBuffer<char16_t> folder = AdoptHostBuffer(CopyUnits(m_memory, m_sharedFolders[i]), m_memory);
            if (folder) added += SyncFolder(folder.get(), mark);
        }
        return added;
    }
    const int32_t added = SyncFolder(path, mark);
    // Comes after the sync, which has already had its chance to delete the object of a vanished
    // path; this drops the path from the shared list too.
    if (!Exists(path)) RemoveSharedFolder(path);
    return added;
}

// Refreshing comes before scanning, because the scan skips entries it finds in the database and
// would leave outdated ones as they are. The result counts added objects only, not updated or
// deleted ones.
int32_t CFileSystemCommander::SyncFolder(const char16_t* path, AbortMark mark) {
    HostBuffer<char16_t> canonical = AdoptHostBuffer(NormalizePath(path, m_memory.malloc), m_memory);
    if (!canonical) return 0;
    HostBuffer<char> utf8 = AdoptHostBuffer(HostUtf16ToUtf8(m_memory, canonical.get()), m_memory);
    if (utf8) RefreshObjects(utf8.get(), mark);
    return static_cast<int32_t>(ScanFolder(canonical.get(), true, mark));
}

int32_t CFileSystemCommander::RefreshObjects(const char* utf8Path, AbortMark mark) {
    Ref<IUpnpContentDirectoryItem> start(FindFirst("vovizi:filepath", utf8Path, m_scannerRoleId, -1));
    // Objects stored under the user role serve as a starting point when the scanner role has none;
    // the children below are still queried under the scanner role.
    if (!start) start.reset(FindFirst("vovizi:filepath", utf8Path, m_userRoleId, -1));
    if (!start) return 0;
    std::deque<IUpnpContentDirectoryItem*, CQVStdAllocator<IUpnpContentDirectoryItem*>> queue{
        CQVStdAllocator<IUpnpContentDirectoryItem*>(m_memory)};
    if (!TryAppend(queue, start.get())) return 0;
    // The queue now owns the reference. Each queued item carries one, which the loop takes back
    // when it removes the item.
    start.release();
    while (!queue.empty() && !Aborted(mark)) {
        Ref<IUpnpContentDirectoryItem> item(queue.front());
        queue.pop_front();
        const char16_t* path = item->GetFilePath();
        const char* upnpClass = item->GetValue("upnp:class");
        // An item without a path is handled like one whose file is gone. Its children are not
        // queued from here.
        if (!path || !Exists(path)) {
            m_database->DeleteItem(item.get(), 0);
        } else if (upnpClass && std::strcmp(upnpClass, kFolderClass) == 0) {
            if (!item->GetObjectID()) continue;
            UpnpNameValuePair filter{const_cast<char*>("@parentID"), const_cast<char*>(item->GetObjectID()->GetString())};
            Ref<IUpnpContentDirectoryItemEnumerator> children(
                m_database->Query(&filter, 1, m_scannerRoleId, nullptr, nullptr, -1, -1, nullptr));
            if (!children) continue;
            for (IUpnpContentDirectoryItem* child = children->First(); child; child = children->Next()) {
                // With no room the child is merely left unrefreshed, but its reference must still
                // be dropped.
                if (!TryAppend(queue, child)) child->Release();
            }
        } else {
            RefreshFile(item.get(), path);
        }
    }
    // Releases the items an abort left in the queue.
    for (IUpnpContentDirectoryItem* item : queue) item->Release();
    return 0;
}

void CFileSystemCommander::RefreshFile(IUpnpContentDirectoryItem* item, const char16_t* path) {
    Ref<IMediaDetector> detector(FindDetector(path));
    // An object is removed when its file is no longer recognised or its type is no longer admitted
    // by the filter, so a changed filter takes effect on the next rescan.
    if (!detector || !IsMimeAllowed(detector->GetMimeType())) {
        m_database->DeleteItem(item, 0);
        return;
    }
    CObjectRecords fresh(m_memory);
    CObjectRecords current(m_memory);
    if (!fresh.FromDetector(*detector) || !current.CurrentValues(fresh, item)) return;
    // The old and new values go in as parallel lists with a single count, so current must have
    // been built from fresh, entry for entry.
    m_database->UpdateObject(item->GetObjectID(), current.Data(), fresh.Data(), static_cast<int32_t>(fresh.Count()),
                             m_scannerRoleId);
}

// ---- counting ------------------------------------------------------------------------------------

uint32_t CFileSystemCommander::CountFiles(const char16_t* path) {
    // Runs without m_lock, as it touches neither the detectors nor the shared list, so it can
    // count while a scan is under way.
    const AbortMark mark = StartWalk();
    HostBuffer<char16_t> directory = AdoptHostBuffer(NormalizePath(path, m_memory.malloc), m_memory);
    if (!directory) return 0;
    if (!IsDirectory(directory.get())) return 1;
    std::deque<char16_t*, CQVStdAllocator<char16_t*>> queue{CQVStdAllocator<char16_t*>(m_memory)};
    CFileSystemHelper helper(m_memory.getApi);
    // The starting directory counts as well, and so do subdirectories: a folder with two files and
    // a subfolder holding one file gives 1 + 3 + 1 = 5. An abort returns the count reached so far.
    uint32_t count = 1;
    while (!Aborted(mark)) {
        int32_t length = 0;
        bool isDirectory = false;
        if (helper.GetNextEntry(directory.get(), nullptr, &length, &isDirectory) != 0) {
            if (queue.empty()) break;
            directory = AdoptHostBuffer(queue.front(), m_memory);
            queue.pop_front();
            continue;
        }
        if (length == 0) continue;
        HostBuffer<char16_t> entry = FetchEntry(m_memory, helper, directory.get(), length);
        if (!entry) break;
        ++count;
        // The queue takes over the path block on success. If it cannot grow, the directory is
        // counted but its contents are not.
        if (isDirectory && TryAppend(queue, entry.get())) entry.release();
    }
    for (char16_t* pending : queue) m_memory.free(pending);
    return count;
}
