// Scans a media library folder into a content database and times it: a scan into a
// fresh file, a rescan with nothing changed, and a scan into the reopened file (the
// library removed and added again). Reports files per second, database bytes per file
// and bytes read per file (/proc/self/io). With --cold the library's pages are dropped
// from the page cache before each scan.
// Usage: qv_scan_bench <library folder> <database file> [--cold]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "IUpnpDatabase.h"
#include "IUpnpFileSystemCommander.h"

using namespace Quorvan::Nevrasca::UpnpStack;
namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Widens byte by byte, so the text must be ASCII: a UTF-8 character of two bytes would turn into
// two code units and name another path.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Bytes this process has read through read/pread (page cache included) and from disk.
struct IoCounters {
    long long rchar = 0, readBytes = 0;
    static IoCounters Now() {
        // The kernel's file is a list of "key: value" pairs, so the loop reads a word and then a
        // number, and the colon stays part of the key. If the file cannot be opened the loop body
        // never runs and both counters stay 0.
        IoCounters io;
        std::ifstream in("/proc/self/io");
        for (std::string key; in >> key;) {
            long long value = 0;
            in >> value;
            if (key == "rchar:") io.rchar = value;
            if (key == "read_bytes:") io.readBytes = value;
        }
        return io;
    }
};

struct Library {
    long long files = 0, directories = 0;
};

// Counts the entries below folder; the iterator does not yield folder itself, so it is missing
// from directories. With evict set, the same walk also drops the regular files' pages from the
// page cache. main calls it just before it reads the counters and the clock, so the walk's own
// cost stays out of the figures.
Library Walk(const std::string& folder, bool evict) {
    Library library;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) {
            ++library.directories;
        } else if (entry.is_regular_file()) {
            ++library.files;
            if (!evict) continue;
            const int fd = open(entry.path().c_str(), O_RDONLY);
            if (fd < 0) continue;
            // POSIX_FADV_DONTNEED leaves dirty pages in the cache, so freshly copied files have to
            // be written back first. In the next call a length of 0 means up to the end of the
            // file.
            fdatasync(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
    return library;
}

long long DatabaseBytes(const std::string& path) {
    long long bytes = 0;
    // The empty suffix is the database file itself, the others are the side files that may stand
    // next to it. The overload with an error code lets a missing one count as nothing instead of
    // throwing.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code error;
        const auto size = fs::file_size(path + suffix, error);
        if (!error) bytes += static_cast<long long>(size);
    }
    return bytes;
}

// Holds one opening of the database for a scope. The commander is built on the database, so it is
// released first. If the database cannot be opened the commander stays null too, which is why
// testing commander alone covers both failures.
struct Store {
    IUpnpDatabase* database = nullptr;
    IUpnpFileSystemCommander* commander = nullptr;
    explicit Store(const std::string& path) {
        database = GetUpnpDatabaseInterface(nullptr, U16(path).c_str(), nullptr);
        if (database) commander = GetUpnpFileSystemCommander(nullptr, database);
    }
    ~Store() {
        if (commander) commander->Release();
        if (database) database->Release();
    }
};

// Takes the closing counters before it prints. The callers pass Seconds(start) as an argument, so
// the time is fixed before this body runs and reading /proc/self/io is not part of it. Byte
// figures are differences from before: 5,000,000 bytes more over 1,000 files print as 5000 B/file.
void Report(const char* what, double seconds, long long files, const IoCounters& before) {
    const IoCounters after = IoCounters::Now();
    std::printf("%-34s %8.2f s %9.0f files/s   read %7.0f B/file (%6.0f B/file from disk)\n", what, seconds,
                files / seconds, double(after.rchar - before.rchar) / double(files),
                double(after.readBytes - before.readBytes) / double(files));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <library folder> <database file> [--cold]\n", argv[0]);
        return 2;
    }
    const std::string folder = fs::absolute(argv[1]).lexically_normal().string();
    const std::string db = argv[2];
    const bool cold = argc > 3 && std::strcmp(argv[3], "--cold") == 0;
    // The first scan must meet an empty store, so whatever an earlier run left under this name is
    // deleted, side files included: a stale journal beside a new database must not be picked up.
    // Removing a file that does not exist is not an error here.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(db + suffix);
    const Library library = Walk(folder, false);
    std::printf("library: %lld files in %lld folders%s\n", library.files, library.directories,
                cold ? " (pages dropped before each scan)" : "");
    const std::u16string path = U16(folder);
    int32_t added = 0;
    {
        // The scope matters: its end releases the commander and the database, so that the size
        // below is taken from a closed store and the next Store really reopens the file.
        Store store(db);
        if (!store.commander) {
            std::fprintf(stderr, "cannot open %s\n", db.c_str());
            return 1;
        }
        // What the scanner's own side costs: the walk's listing, skip test and detection of
        // every file, without the database.
        Walk(folder, cold);
        IoCounters io = IoCounters::Now();
        auto start = Clock::now();
        long long detected = 0;
        // This directory walk is inside the timed section, since a scan has to list the files as
        // well. A null result means that nothing recognised the file; otherwise the caller owns
        // the result and releases it.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            IMediaDetector* detection = store.commander->DetectFile(U16(entry.path().string()).c_str());
            if (detection) {
                ++detected;
                detection->Release();
            }
        }
        Report("detection alone, no database", Seconds(start), library.files, io);
        if (detected != library.files) std::printf("  (detected: %lld)\n", detected);

        Walk(folder, cold);
        io = IoCounters::Now();
        start = Clock::now();
        added = store.commander->AddFolder(path.c_str());
        // Reported per file, although folders become objects too: 1,000 files in 50 folders are
        // expected to add 1,050 objects, and the line below prints only when the count differs.
        Report("scan into a fresh database", Seconds(start), library.files, io);
        if (added != library.files + library.directories)
            std::printf("  (objects added: %d, expected %lld)\n", added, library.files + library.directories);

        Walk(folder, cold);
        io = IoCounters::Now();
        start = Clock::now();
        // Nothing has changed since the scan above, so any object added here is worth a line of
        // its own.
        const int32_t again = store.commander->Rescan(nullptr);
        Report("rescan, nothing changed", Seconds(start), library.files, io);
        if (again != 0) std::printf("  (objects added by the rescan: %d)\n", again);
    }
    std::printf("%-34s %8.0f bytes/file\n", "database size", double(DatabaseBytes(db)) / double(library.files));
    {
        Store store(db);
        auto start = Clock::now();
        // The removal is timed alone. The eviction and the new counters come after it, so the last
        // scan's figures hold neither its time nor its reads.
        store.commander->RemoveFolder(path.c_str());
        std::printf("%-34s %8.2f s\n", "remove the folder (reopened)", Seconds(start));
        Walk(folder, cold);
        IoCounters io = IoCounters::Now();
        start = Clock::now();
        store.commander->AddFolder(path.c_str());
        Report("scan into the reopened database", Seconds(start), library.files, io);
    }
    return 0;
}
