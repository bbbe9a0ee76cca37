// Fills a content database with a library of music tracks spread over shared folders
// and times the operations a media server lives on: adding objects, browsing a large
// container, searching the whole store. Usage: qv_db_bench [items] [folders] [file]
// A file that already exists is reopened and the library added to it once more: the
// rate of a store that was not created by this run (count syncs with
// strace -c -f -e trace=fdatasync,fsync).
// qv_db_bench --search file: only the searches, on a file an earlier run filled (and
// kept); each search first on a freshly opened store (nothing kept from an earlier
// request), then repeated.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "IUpnpDatabase.h"
#include "core/base/UpnpResult.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Element {
    std::string name, text;
    std::vector<std::pair<std::string, std::string>> pairs;
};

// Keeps the texts alive while the database reads the records.
class Records {
public:
    explicit Records(std::vector<Element> elements) : m_elements(std::move(elements)) {
        for (Element& e : m_elements) {
            std::vector<UpnpNameValuePair> pairs;
            for (auto& p : e.pairs) pairs.push_back({&p.first[0], &p.second[0]});
            m_pairs.push_back(std::move(pairs));
        }
        for (size_t i = 0; i < m_elements.size(); ++i)
            m_records.push_back({&m_elements[i].name[0], &m_elements[i].text[0],
                                 m_pairs[i].empty() ? nullptr : m_pairs[i].data(),
                                 static_cast<uint32_t>(m_pairs[i].size())});
    }
    const UpnpXmlElement* data() const { return m_records.data(); }
    int32_t size() const { return static_cast<int32_t>(m_records.size()); }

private:
    std::vector<Element> m_elements;
    std::vector<std::vector<UpnpNameValuePair>> m_pairs;
    std::vector<UpnpXmlElement> m_records;
};

IUpnpDatabaseObjectID* Add(IUpnpDatabase* db, const char* parent, const Records& records) {
    IUpnpDatabaseObjectID* parentId = db->CreateObjectID(parent);
    IUpnpDatabaseObjectID* id = nullptr;
    int result = db->AddObject(parentId, records.data(), records.size(), &id, 0);
    parentId->Release();
    if (result != UPNP_OK) {
        std::fprintf(stderr, "AddObject failed: %d\n", result);
        std::exit(1);
    }
    return id;
}

// Runs one query `runs` times; the mean time in milliseconds, the items and total.
void TimeQuery(IUpnpDatabase* db, const char* label, const char* parent, const char* criteria, const char* sort,
               int start, int count, int runs) {
    UpnpNameValuePair filter{const_cast<char*>("@parentID"), const_cast<char*>(parent)};
    uint32_t items = 0, total = 0;
    auto started = Clock::now();
    for (int i = 0; i < runs; ++i) {
        IUpnpContentDirectoryItemEnumerator* result = db->Query(&filter, 1, 0, criteria, sort, start, count, &total);
        items = result->GetCount();
        result->Release();
    }
    std::printf("%-44s %9.2f ms  (%u items, TotalMatches %u)\n", label, Seconds(started) * 1000.0 / runs, items,
                total);
}

IUpnpDatabase* OpenStore(const std::string& path) {
    std::u16string path16(path.begin(), path.end());
    IUpnpDatabase* db = GetUpnpDatabaseInterface(nullptr, path16.c_str(), nullptr);
    if (!db) std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return db;
}

// One search, the first 50 with TotalMatches: the first request on the store as opened,
// then the mean of repeated ones.
void TimeFirstAndRepeated(IUpnpDatabase* db, const char* container, const char* criteria, const char* sort) {
    UpnpNameValuePair filter{const_cast<char*>("@parentID"), const_cast<char*>(container)};
    uint32_t items = 0, total = 0;
    const auto once = [&] {
        IUpnpContentDirectoryItemEnumerator* result = db->Query(&filter, 1, 0, criteria, sort, 0, 50, &total);
        items = result->GetCount();
        result->Release();
    };
    auto started = Clock::now();
    once();
    const double first = Seconds(started) * 1000.0;
    const int runs = 10;
    started = Clock::now();
    for (int i = 0; i < runs; ++i) once();
    std::printf("%-4s %-84s %-11s first %8.2f ms  repeated %8.2f ms  (%u items, TotalMatches %u)\n", container,
                criteria, *sort ? sort : "(none)", first, Seconds(started) * 1000.0 / runs, items, total);
}

// The searches of a control point on the whole store and below two containers (All Music
// and the storage folders), each on a store opened for it.
int TimeSearches(const std::string& path) {
    static const char* const kCriteria[] = {
        // One object through the title index: what a first request costs beside its rows.
        "dc:title = \"Track 1234 of album 1234\"",
        "upnp:class derivedfrom \"object.item.audioItem\"",
        "dc:title contains \"x\"",
        "dc:title contains \"of album 1234\"",
        "dc:title contains \"Track 1\"",
        "dc:title contains \"Track\"",  // every track: sorted by a value of each
        "upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"of album 1234\"",
    };
    // What the ContentDirectory asks when the client gives no sort, then two others.
    static const char* const kSorts[] = {"+upnp:class", "+dc:title", ""};
    static const char* const kContainers[] = {"0", "4", "100"};
    for (const char* container : kContainers) {
        for (const char* criteria : kCriteria) {
            for (const char* sort : kSorts) {
                // Below a container only the sort that the ContentDirectory passes by default.
                if (std::string(container) != "0" && sort != kSorts[0]) continue;
                IUpnpDatabase* db = OpenStore(path);
                if (!db) return 1;
                TimeFirstAndRepeated(db, container, criteria, sort);
                db->Release();
            }
        }
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--search") return TimeSearches(argv[2]);
    const int items = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::string path = argc > 3 ? argv[3] : (std::filesystem::temp_directory_path() /
                                                ("qv_db_bench_" + std::to_string(Clock::now().time_since_epoch().count()) + ".db"))
                                                   .string();
    const bool reopened = argc > 3 && std::filesystem::exists(path);
    if (!reopened) std::filesystem::remove(path);
    std::u16string path16(path.begin(), path.end());
    IUpnpDatabase* db = GetUpnpDatabaseInterface(nullptr, path16.c_str(), nullptr);
    if (!db) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    static const char* const kGenres[] = {"Jazz", "Rock", "Pop", "Blues", "Classical", "Folk", "Soul", "Metal",
                                          "Reggae", "Punk", "Country", "Funk", "Disco", "House", "Techno", "Ambient"};
    std::vector<std::string> folderIds;
    auto started = Clock::now();
    auto sliceStarted = started;
    int added = 0;
    // The rate of each slice of 10,000 objects: adds slow down as the store grows.
    const auto counted = [&]() {
        if (++added % 10000 != 0) return;
        std::printf("  objects %6d to %6d                       %9.0f objects/s\n", added - 9999, added,
                    10000 / Seconds(sliceStarted));
        sliceStarted = Clock::now();
    };
    for (int f = 0; f < folders; ++f) {
        std::string name = "Folder " + std::to_string(f);
        IUpnpDatabaseObjectID* id = Add(db, "100",
                                        Records({{"dc:title", name, {}},
                                                 {"upnp:class", "object.container.storageFolder", {}},
                                                 {"vovizi:filepath", "/media/music/" + name, {}}}));
        folderIds.push_back(id->GetString());
        id->Release();
        counted();
    }
    for (int i = 0; i < items; ++i) {
        int f = i % folders;
        std::string n = std::to_string(i);
        std::string file = "/media/music/Folder " + std::to_string(f) + "/track " + n + ".mp3";
        char duration[32];
        std::snprintf(duration, sizeof duration, "0:%02d:%02d.000", 2 + i % 6, i % 60);
        Records track({{"dc:title", "Track " + n + " of album " + std::to_string(i % 2000), {}},
                       {"upnp:class", "object.item.audioItem.musicTrack", {}},
                       {"upnp:artist", "Artist " + std::to_string(i % 500), {}},
                       {"upnp:album", "Album " + std::to_string(i % 2000), {}},
                       {"upnp:genre", kGenres[i % 16], {}},
                       {"dc:date", std::to_string(1960 + i % 60) + "-01-01", {}},
                       {"res", "http://host/media_content/" + n,
                        {{"res@protocolInfo", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01"},
                         {"res@size", std::to_string(3000000 + i)},
                         {"res@duration", duration}}},
                       {"vovizi:filepath", file, {}}});
        Add(db, folderIds[f].c_str(), track)->Release();
        counted();
    }
    double addSeconds = Seconds(started);
    int objects = folders + items;
    std::printf("objects added%s                     %9d in %.1f s: %.0f objects/s\n",
                reopened ? " (reopened)" : " (new file)", objects, addSeconds, objects / addSeconds);

    TimeQuery(db, "browse 1,000 children, first 50, +dc:title", "100", nullptr, "+dc:title", 0, 50, 20);
    TimeQuery(db, "browse 1,000 children, all, +dc:title", "100", nullptr, "+dc:title", 0, 0, 20);
    TimeQuery(db, "browse 100 items of a folder, all, +dc:title", folderIds[0].c_str(), nullptr, "+dc:title", 0, 0,
              20);
    TimeQuery(db, "search class, whole store, first 50", "0",
              "upnp:class = \"object.item.audioItem.musicTrack\"", "+dc:title", 0, 50, 3);
    TimeQuery(db, "search title substring, whole store, first 50", "0", "dc:title contains \"of album 1234\"",
              "+dc:title", 0, 50, 3);
    db->Release();
    uintmax_t bytes = std::filesystem::file_size(path);
    // A reopened file also holds what earlier runs added.
    if (reopened) std::printf("file size                                    %9.1f MB\n", bytes / 1e6);
    else
        std::printf("file size                                    %9.1f MB: %.0f bytes/object\n", bytes / 1e6,
                    static_cast<double>(bytes) / objects);
    if (argc <= 3) std::filesystem::remove(path);
    return 0;
}
