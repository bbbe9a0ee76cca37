/*
 * Runs a media server over a database of shared folders. Start settles the folder list, the upload
 * folder and the database, brings the database in line with the folders, and only then puts the
 * device on the network, so clients do not meet a half-scanned library. The device and its three
 * services fetch their descriptions from one DocumentProvider, which also hands uploads on to
 * CHostUploads. A failed step leaves what it has made in the members, and Stop, which the
 * destructor also calls, releases it in dependency order.
 */
#include "CHostMediaServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UpnpMediaDevices.h"
#include "core/base/CHostPlacement.h"
#include "core/base/CNetRefCounted.h"
#include "core/base/UpnpResult.h"
#include "core/device/CUpnpDevice.h"
#include "CHostScanProgress.h"
#include "CHostTextStream.h"
#include "CHostUploads.h"
#include "HostText.h"
#include "HostXdgFolders.h"
#include "ServerDocuments.h"

using Quorvan::Nevrasca::INetStream;
using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
const char kDescriptionPath[] = "/description.xml";
const char kNameMarker[] = "${FRIENDLY_NAME}";
// Does not go through DescriptionText, because the '$' of ${HOSTNAME} has to survive for the
// stack's template pass.
const char kDefaultName[] = "Quorvan Media Server on ${HOSTNAME}";

// A name from the command line as text of the description: XML-escaped, and with '$'
// written as a character reference so that the stack's template pass leaves it alone.
std::string DescriptionText(const std::string& name) {
    // For example, the name A&B $1 becomes A&amp;B &#36;1.
    std::string out;
    for (const char c : name) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '$': out += "&#36;"; break;
        // The unsigned comparison keeps UTF-8 bytes from 0x80 up, which a signed char would turn
        // negative and drop. Line breaks are dropped, tabs stay.
        default:
            // Control characters have no place in XML 1.0 text.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out.push_back(c);
        }
    }
    return out;
}

// Serves the built-in documents: the device template with the friendly name in place,
// the service fragment and the three SCPDs, nothing else; and makes the uploads.
class DocumentProvider : public CNetRefCountedObject<IUpnpHostProvider> {
public:
    DocumentProvider(UpnpGetApiFunc getApi, const std::string& name, const std::string& uploadFolder)
        : m_getApi(getApi), m_name(name.empty() ? kDefaultName : DescriptionText(name)), m_uploads(getApi, uploadFolder) {}

    IUpnpTransfer* CreateTransfer(int32_t direction, const char* source, const char* destination,
                                  IUpnpTransferStatusNotifier* notifier) override {
        return m_uploads.CreateTransfer(direction, source, destination, notifier);
    }
    const char* GetImportUri(const char* containerId, const UpnpXmlElement* records, uint32_t count) override {
        return m_uploads.GetImportUri(containerId, records, count);
    }

    INetStream* GetContentStream(const char* path, const char*) override {
        // The templates still hold placeholders, so they are refused as plain content and go out
        // only through GetDescriptionTemplate.
        if (!path || std::strcmp(path, "/device-template.xml") == 0 || std::strcmp(path, "/service-template.xml") == 0)
            return nullptr;
        return Open(path);
    }
    INetStream* GetDescriptionTemplate(int32_t kind, const char*) override {
        // Every kind other than the device gets the service fragment.
        return Open(kind == UPNP_TEMPLATE_DEVICE ? "/device-template.xml" : "/service-template.xml");
    }

private:
    INetStream* Open(const char* path) {
        for (unsigned i = 0; i < kServerDocumentCount; ++i) {
            // The path must match a table entry exactly; it is compared as text and never opened
            // as a file.
            if (std::strcmp(kServerDocuments[i].path, path) != 0) continue;
            std::string text = kServerDocuments[i].text;
            const size_t marker = text.find(kNameMarker);
            // Replaces the first marker only. sizeof counts the terminating zero, hence the 1
            // taken off: 17 - 1 = 16 characters. The name is already escaped at this point, or is
            // the default, so it goes in as it is.
            if (marker != std::string::npos) text.replace(marker, sizeof(kNameMarker) - 1, m_name);
            return NewHostObject<CHostTextStream>(m_getApi, std::move(text), "text/xml");
        }
        return nullptr;
    }

    UpnpGetApiFunc m_getApi;
    std::string m_name;
    CHostUploads m_uploads;
};

// The canonical path of a real folder (the commander's form: '/' only, no trailing
// '/'), or empty.
std::string CanonicalFolder(const std::string& folder) {
    // realpath resolves links, "." and "..", and fails on a path that does not exist. One folder
    // thus has one spelling, "/srv/a/../music/" becoming "/srv/music", and the string comparisons
    // below can find duplicates.
    char resolved[PATH_MAX];
    struct stat info {};
    if (!realpath(folder.c_str(), resolved) || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) return "";
    return resolved;
}
}  // namespace

CHostMediaServer::CHostMediaServer(UpnpGetApiFunc getApi, Settings settings, IUpnpLogger* logger)
    : m_getApi(getApi), m_settings(std::move(settings)), m_logger(logger) {
    // Holds a reference for this object's whole life; the destructor gives it back after Stop,
    // once the device and services that were handed the logger have been released.
    if (m_logger) m_logger->AddRef();
}

CHostMediaServer::~CHostMediaServer() {
    Stop();
    if (m_logger) m_logger->Release();
}

uint16_t CHostMediaServer::Port() const {
    // Needs a device, so call this only between a successful Start and Stop. The cast relies on
    // the media server interface being implemented by a CUpnpDevice. The second listener's port is
    // used when the first one's is 0.
    auto* device = static_cast<CUpnpDevice*>(m_device);
    return device->GetListenerPort(false) ? device->GetListenerPort(false) : device->GetListenerPort(true);
}

bool CHostMediaServer::Start(const std::atomic<bool>& stop) {
    std::vector<std::string> folders;
    // The order matters: PrepareUploadFolder turns the upload folder into its canonical form,
    // which the comparison below needs, and Scan needs the open database and its commander. The
    // first failure skips the remaining steps.
    if (!ChooseFolders(&folders) || !PrepareUploadFolder() || !OpenDatabase()) return false;
    // Uploaded files are served like the shared ones.
    bool twice = false;
    for (const std::string& f : folders) twice = twice || f == m_settings.uploadFolder;
    if (!twice) folders.push_back(m_settings.uploadFolder);
    if (!Scan(folders, stop)) return false;
    return StartDevice();
}

bool CHostMediaServer::ChooseFolders(std::vector<std::string>* folders) {
    // Remembers whether the user chose the folders. If none of the chosen ones is usable, the
    // start fails; with the default media folders an empty list is accepted, and only uploads are
    // shared.
    const bool named = !m_settings.folders.empty();
    for (const std::string& folder : named ? m_settings.folders : HostXdgFolders::MediaFolders()) {
        const std::string canonical = CanonicalFolder(folder);
        if (canonical.empty()) {
            std::fprintf(stderr, "not a folder: %s\n", folder.c_str());
            // One bad folder is reported and passed over, the others are still shared.
            continue;
        }
        bool twice = false;
        for (const std::string& f : *folders) twice = twice || f == canonical;
        if (!twice) folders->push_back(canonical);
    }
    if (named && folders->empty()) {
        std::fprintf(stderr, "none of the folders can be shared\n");
        return false;
    }
    return true;
}

bool CHostMediaServer::PrepareUploadFolder() {
    if (m_settings.uploadFolder.empty()) m_settings.uploadFolder = HostXdgFolders::UploadFolder();
    if (m_settings.uploadFolder.empty()) {
        std::fprintf(stderr, "no home folder for uploads: name one with --upload-folder\n");
        return false;
    }
    // Keeps the spelling as given for the messages, since the setting is overwritten below and is
    // empty when that fails.
    const std::string folder = m_settings.uploadFolder;
    // The added "/" makes the last name count as a parent too, so for "/srv/up" the folder "up"
    // itself is made. OpenDatabase passes its path without one, because there the last name is a
    // file.
    if (!HostXdgFolders::MakeParentFolders(folder + "/")) {
        std::fprintf(stderr, "cannot make the upload folder %s\n", folder.c_str());
        return false;
    }
    // Only possible once the folder exists, as realpath fails otherwise.
    m_settings.uploadFolder = CanonicalFolder(folder);
    if (m_settings.uploadFolder.empty()) {
        std::fprintf(stderr, "not a folder: %s\n", folder.c_str());
        return false;
    }
    std::printf("uploads into %s\n", m_settings.uploadFolder.c_str());
    return true;
}

bool CHostMediaServer::OpenDatabase() {
    if (m_settings.database.empty()) m_settings.database = HostXdgFolders::DatabaseFile();
    if (m_settings.database.empty()) {
        std::fprintf(stderr, "no home folder for the database: name a file with --db\n");
        return false;
    }
    if (!HostXdgFolders::MakeParentFolders(m_settings.database)) {
        std::fprintf(stderr, "cannot make the folder of %s\n", m_settings.database.c_str());
        return false;
    }
    m_database = GetUpnpDatabaseInterface(m_getApi, ToUtf16(m_settings.database).c_str(), nullptr);
    if (!m_database) {
        std::fprintf(stderr, "cannot open the database %s\n", m_settings.database.c_str());
        return false;
    }
    // The commander works on the open database, so it is fetched after it and released before it
    // in Stop.
    m_commander = GetUpnpFileSystemCommander(m_getApi, m_database);
    if (!m_commander) {
        std::fprintf(stderr, "the database %s has no folder tree\n", m_settings.database.c_str());
        return false;
    }
    std::printf("database %s\n", m_settings.database.c_str());
    return true;
}

bool CHostMediaServer::Scan(const std::vector<std::string>& folders, const std::atomic<bool>& stop) {
    if (folders.empty()) std::printf("no music, pictures or videos folder found: sharing nothing\n");
    for (const std::string& folder : folders) std::printf("sharing %s\n", folder.c_str());
    // The scan can take long, and output to a pipe or file is buffered; flushing shows the folder
    // list before it begins.
    std::fflush(stdout);

    CHostScanProgress progress(stdout, isatty(STDOUT_FILENO) == 1, stop);
    progress.Attach(m_commander, m_database);
    ShareOnly(folders);
    // The progress object is local, so the commander and the database must let go of it before
    // this method returns.
    progress.Detach();
    progress.Finish();
    // ShareOnly reports nothing back. A stop signal during the scan makes Start fail here, before
    // the device is created.
    return !stop;
}

void CHostMediaServer::ShareOnly(const std::vector<std::string>& folders) {
    // Folders shared by an earlier run but not named now go first, with their objects.
    std::vector<std::u16string> stale;
    // Collects first and removes afterwards, because a removal would shift the indexes being
    // walked. The paths are copied into strings, so they do not depend on the commander's list
    // while it changes.
    for (uint32_t i = 0; i < m_commander->GetFolderCount(); ++i) {
        const char16_t* shared = m_commander->GetFolder(i);
        if (!shared) continue;
        bool kept = false;
        // An exact comparison, which is why the folders must arrive in canonical form. If "/a" and
        // "/b" were shared before and "/b" and "/c" are named now, "/a" is removed, "/b" rescanned
        // and "/c" added.
        for (const std::string& folder : folders) kept = kept || ToUtf16(folder) == shared;
        if (!kept) stale.emplace_back(shared);
    }
    for (const std::u16string& path : stale) m_commander->RemoveFolder(path.c_str());
    for (const std::string& folder : folders) {
        const std::u16string path = ToUtf16(folder);
        bool known = false;
        // The count is read anew for each folder, since AddFolder may have made the list longer.
        for (uint32_t i = 0; i < m_commander->GetFolderCount() && !known; ++i) {
            const char16_t* shared = m_commander->GetFolder(i);
            known = shared && path == shared;
        }
        // A folder of an earlier run is brought up to date rather than added again.
        if (known)
            m_commander->Rescan(path.c_str());
        else
            m_commander->AddFolder(path.c_str());
    }
}

int32_t CHostMediaServer::AddProtocolRecords(IUpnpConnectionManager* manager) {
    // What a control point may expect of each MIME type the detectors write; a fixed
    // DLNA profile only where the detector always gives that one.
    static const char kFlags[] = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000";
    static const struct {
        const char* mime;
        const char* profile;
    } kFormats[] = {
        {"audio/mpeg", "MP3"},        {"audio/wav", nullptr},      {"audio/mp4", nullptr},
        {"audio/x-ms-wma", nullptr},  {"image/jpeg", nullptr},     {"video/mp4", nullptr},
        {"video/mpeg", nullptr},      {"video/x-mkv", nullptr},    {"video/avi", nullptr},
        {"video/x-ms-wmv", "WMVMED_BASE"},
    };
    constexpr size_t kCount = sizeof(kFormats) / sizeof(kFormats[0]);
    std::string infos[kCount];
    UpnpNameValuePair pairs[kCount];
    for (size_t i = 0; i < kCount; ++i) {
        // For audio/mpeg this gives "DLNA.ORG_PN=MP3;" followed by the flags; a type without a
        // profile gets the flags alone.
        infos[i] = kFormats[i].profile ? std::string("DLNA.ORG_PN=") + kFormats[i].profile + ";" + kFlags : kFlags;
        // The pairs point into the strings of infos, so each string is finished before its address
        // is taken, and must not be changed until AddProtocolInfo has returned.
        pairs[i] = {const_cast<char*>(kFormats[i].mime), &infos[i][0]};
    }
    const UpnpProtocolInfo record = {const_cast<char*>("http-get"), nullptr, pairs, static_cast<uint32_t>(kCount),
                                     nullptr};
    return manager->AddProtocolInfo(&record);
}

bool CHostMediaServer::StartDevice() {
    // The first m_getApi is for the NewHostObject helper, the second is the provider's own
    // constructor argument.
    m_provider = NewHostObject<DocumentProvider>(m_getApi, m_getApi, m_settings.name, m_settings.uploadFolder);
    m_device = GetUpnpMediaServerInterface(m_getApi);
    if (!m_provider || !m_device) {
        std::fprintf(stderr, "no memory for the media server\n");
        return false;
    }
    // The device has to be initialised before the services are created on it and added to it.
    if (m_device->Init(m_settings.port, m_settings.bind, m_settings.ttl, kDescriptionPath, m_provider) != UPNP_OK) {
        std::fprintf(stderr, "the media server cannot listen or advertise\n");
        return false;
    }
    m_device->SetLogger(m_logger, nullptr);
    m_directory = GetUpnpContentDirectoryService(m_getApi, m_device, m_database);
    m_manager = GetUpnpConnectionManagerService(m_getApi, m_device);
    m_registrar = GetUpnpMediaReceiverRegistrarService(m_getApi, m_device);
    // Must stay in the same order as kNames, because the loop below pairs the two by index.
    IUpnpService* const services[] = {m_directory, m_manager, m_registrar};
    static const char* const kNames[] = {"ContentDirectory", "ConnectionManager", "X_MS_MediaReceiverRegistrar"};
    // Each later step is guarded by ready, so after a failure nothing more is started and a null
    // service is never used.
    bool ready = m_directory && m_manager && m_registrar && AddProtocolRecords(m_manager) == UPNP_OK;
    for (size_t i = 0; i < 3 && ready; ++i) {
        const std::string name = kNames[i];
        services[i]->SetLogger(m_logger, nullptr);
        // One name yields all three paths: ContentDirectory gets "/upnp/control/ContentDirectory",
        // "/upnp/event/ContentDirectory" and "/ContentDirectory.xml". The last must be the path of
        // a built-in document, or the provider has nothing to serve for it.
        ready = services[i]->Init(("/upnp/control/" + name).c_str(), ("/upnp/event/" + name).c_str(),
                                  ("/" + name + ".xml").c_str(), m_provider) == UPNP_OK &&
                m_device->AddService(services[i]) == UPNP_OK;
    }
    // The device starts once all three services have been added, and the services start after it.
    ready = ready && m_device->Start() == UPNP_OK;
    for (IUpnpService* service : services) ready = ready && service->Start() == UPNP_OK;
    if (!ready) std::fprintf(stderr, "the media server did not start\n");
    return ready;
}

void CHostMediaServer::Stop() {
    // The device stops its services and connections and says byebye.
    if (m_device) m_device->Stop();
    // The casts give the list one element type, as the three members point to different
    // interfaces.
    for (IUpnpService* service : {static_cast<IUpnpService*>(m_directory), static_cast<IUpnpService*>(m_manager),
                                  static_cast<IUpnpService*>(m_registrar)})
        if (service) service->Release();
    m_directory = nullptr;
    m_manager = nullptr;
    m_registrar = nullptr;
    if (m_device) m_device->Release();
    m_device = nullptr;
    // The provider goes after the device and the services, which were all initialised with it.
    if (m_provider) m_provider->Release();
    m_provider = nullptr;
    if (m_commander) m_commander->Release();
    m_commander = nullptr;
    if (m_database) {
        // The last reference: the file is closed here.
        m_database->Release();
        m_database = nullptr;
        std::printf("database closed\n");
    }
}
