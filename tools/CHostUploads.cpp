/*
 * Hands out file URIs for new uploads and creates the transfers that fill them. GetImportUri picks
 * an unused name and remembers its URI; CreateTransfer later takes only a destination equal to a
 * remembered one, turns it back into a path and checks that the source is on this machine. One
 * mutex guards the URI list and both counters, while the folder and the API pointer stay as the
 * constructor set them.
 */
#include "CHostUploads.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CHostTransfer.h"
#include "NetAddress.h"
#include "HostText.h"
#include "core/base/CHostPlacement.h"
#include "services/cds/CTransferTable.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// A path as the path of a "file:///" URI: unreserved characters and '/' as they are,
// every other byte %-escaped.
std::string UriPath(const std::string& path) {
    // strchr also finds the string's closing zero, so a zero byte is ruled out first and gets
    // escaped.
    return PercentEscaped(path, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c && std::strchr("-._~/", c));
    });
}

}  // namespace

CHostUploads::CHostUploads(UpnpGetApiFunc getApi, std::string folder) : m_getApi(getApi), m_folder(std::move(folder)) {}

// Takes the first known MIME type among the records' "res@protocolInfo" attributes. An unknown or
// malformed one does not end the search. The comparison is exact, including case.
const char* CHostUploads::Extension(const UpnpXmlElement* records, uint32_t count) {
    static const struct {
        const char* mime;
        const char* extension;
    } kKnown[] = {{"audio/mpeg", ".mp3"},    {"audio/wav", ".wav"},       {"audio/x-wav", ".wav"},
                  {"audio/mp4", ".m4a"},     {"audio/x-ms-wma", ".wma"},  {"image/jpeg", ".jpg"},
                  {"video/mp4", ".mp4"},     {"video/mpeg", ".mpg"},      {"video/x-mkv", ".mkv"},
                  {"video/x-matroska", ".mkv"}, {"video/avi", ".avi"},    {"video/x-msvideo", ".avi"},
                  {"video/x-ms-wmv", ".wmv"}};
    for (uint32_t i = 0; records && i < count; ++i) {
        for (uint32_t j = 0; records[i].attributes && j < records[i].attributeCount; ++j) {
            const UpnpNameValuePair& pair = records[i].attributes[j];
            if (!pair.name || !pair.value || std::strcmp(pair.name, "res@protocolInfo") != 0) continue;
            // "protocol:network:MIME type:additional information"
            const std::string info = pair.value;
            const size_t first = info.find(':'), second = first == std::string::npos ? first : info.find(':', first + 1);
            if (second == std::string::npos) continue;
            // In "http-get:*:audio/mpeg:*" the colons stand at 8, 10 and 21, so 10 characters from
            // 11 on give "audio/mpeg". Without a third colon, the count is huge and substr takes
            // the rest.
            const std::string mime = info.substr(second + 1, info.find(':', second + 1) - second - 1);
            for (const auto& known : kKnown)
                if (mime == known.mime) return known.extension;
        }
    }
    return "";
}

const char* CHostUploads::GetImportUri(const char*, const UpnpXmlElement* records, uint32_t count) {
    const char* extension = Extension(records, count);
    std::lock_guard<std::mutex> guard(m_lock);
    // A name no earlier run took: the start time and a counter.
    static const long long started = static_cast<long long>(std::time(nullptr));
    std::string path;
    struct stat existing {};
    do {
        // The counter rises even when a name is taken, so one object does not give the same name
        // twice, although no file is made here.
        path = m_folder + "/upload-" + std::to_string(started) + "-" + std::to_string(++m_nextName) + extension;
    } while (lstat(path.c_str(), &existing) == 0);
    // A deque's push_back leaves its existing strings where they are, so pointers returned earlier
    // stay valid. Removing entries would break them.
    m_uris.push_back("file://" + UriPath(path));
    return m_uris.back().c_str();
}

// Only the folder part is resolved, as the file itself need not exist yet. With the upload folder
// "/srv/up", "/srv/up/a.mp3" is accepted, while "/srv/up/../a.mp3" resolves to "/srv" and gives an
// empty text. A path through a link to the folder also passes.
std::string CHostUploads::UploadPath(const char* uri) const {
    HostBuffer<char> decoded = CTransferTable::FilePathOfUri(HostMemory::From(m_getApi), uri);
    if (!decoded) return "";
    const std::string path = decoded.get();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return "";
    char real[PATH_MAX];
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (!realpath(folder.c_str(), real) || m_folder != real) return "";
    return m_folder + path.substr(slash);
}

// The scheme is not looked at here; CHostTransfer::Copy refuses anything but http. A failed split
// counts as foreign.
bool CHostUploads::FromOwnHost(const char* source) const {
    char* host = nullptr;
    uint16_t port = 80;
    const std::string url = EscapedUrl(source);
    const bool split = NetSplitUrl(url.c_str(), nullptr, &port, &host, nullptr, nullptr, nullptr, nullptr) == 0;
    const bool own = split && CHostTransfer::IsOwnHost(m_getApi, host);
    std::free(host);
    return own;
}

IUpnpTransfer* CHostUploads::CreateTransfer(int32_t direction, const char* source, const char* destination,
                                            IUpnpTransferStatusNotifier* notifier) {
    if (direction != 0 || !source || !destination || !notifier) return nullptr;
    uint32_t id = 0;
    {
        // The lock covers just the lookup and the number. The checks below touch the file system
        // and the network interfaces, and need no guarded field.
        std::lock_guard<std::mutex> guard(m_lock);
        bool ours = false;
        // Compares the URI text byte for byte, so another spelling of the same path is refused.
        for (const std::string& uri : m_uris) ours = ours || uri == destination;
        if (!ours) return nullptr;
        // Numbers start at 1. One is used up even if a check below then refuses the transfer.
        id = ++m_nextTransfer;
    }
    const std::string path = UploadPath(destination);
    if (path.empty() || !FromOwnHost(source)) return nullptr;
    return NewHostObject<CHostTransfer>(m_getApi, m_getApi, id, source, path, notifier);
}
