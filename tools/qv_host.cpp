// A host of the stack: hands it counting memory functions, prepares it, reports what
// the stack says of itself, and cleans up. With --device it also advertises a root
// device whose description comes from the template files of a folder, and serves the
// other files of that folder, until stopped (SIGINT/SIGTERM) or --seconds pass. With
// --renderer it is a media renderer (AVTransport, RenderingControl, ConnectionManager)
// whose description and SCPDs come from the folder (tools/renderer): it plays a media
// URL by fetching it over HTTP and discarding the bytes.
//
// The modes and their options: qv_host --help (tools/HostOptions).
//
// A device discoverer on port 1900 hands the device the searches of control points, so
// it is found also by those that start after it.
//
// The folder holds device-template.xml (the description, with ${DEVICE_TYPE},
// ${DEVICE_UUID}, ${SERVICES} and the like), service-template.xml (one service's
// fragment, with ${SERVICE_TYPE}, ${SERVICE_CONTROL_URI} ...) and any files to serve by
// their path, such as the service's scpd.xml.
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <malloc.h>
#include <random>
#include <string>

#include "UpnpStackVersion.h"
#include "INetStream.h"
#include "IUpnpAVTransport.h"
#include "IUpnpConnectionManager.h"
#include "IUpnpDevice.h"
#include "IUpnpDeviceDiscoverer.h"
#include "IUpnpRenderingControl.h"
#include "UpnpMediaDevices.h"
#include "UpnpStackApi.h"
#include "core/base/CNetRefCounted.h"
#include "core/base/UpnpResult.h"
#include "core/device/CUpnpDevice.h"
#include "core/description/CUpnpServiceDescriptor.h"
#include "CHostControlPoint.h"
#include "CHostEchoService.h"
#include "CHostMediaServer.h"
#include "CHostRenderer.h"
#include "HostOptions.h"
#include "HostText.h"

using Quorvan::Nevrasca::INetStream;
using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
// Hops the multicast announcements may take.
constexpr int32_t kMulticastTtl = 4;
// How long the control point's last connection threads may take to end.
constexpr int kSettleMs = 2000;

// The blocks the stack holds, counted in slots of their own per thread (a block may be
// freed on another thread than it was taken on, so a slot alone may go below zero): one
// counter for every thread would cost each allocation a cache line fought over by every
// core serving a request.
class BlockCount {
public:
    void Add(long n) { Slot().fetch_add(n, std::memory_order_relaxed); }
    long load() const {
        long sum = 0;
        for (const Padded& slot : m_slots) sum += slot.count.load(std::memory_order_relaxed);
        return sum;
    }

private:
    struct alignas(64) Padded {
        std::atomic<long> count{0};
    };
    std::atomic<long>& Slot() {
        static std::atomic<unsigned> next{0};
        thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
        return m_slots[mine].count;
    }
    static constexpr unsigned kSlots = 64;
    Padded m_slots[kSlots];
};
BlockCount g_blocks;
std::atomic<bool> g_stop{false};

void* HostMalloc(uint32_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p) g_blocks.Add(1);
    return p;
}
void HostFree(void* p) {
    if (!p) return;
    g_blocks.Add(-1);
    std::free(p);
}
void* HostRealloc(void* p, uint32_t size) {
    void* q = std::realloc(p, size ? size : 1);
    if (q && !p) g_blocks.Add(1);
    return q;
}
char* HostStrdup(const char* text) {
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(HostMalloc(static_cast<uint32_t>(n)));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}
int32_t HostSize(void* p) { return p ? static_cast<int32_t>(malloc_usable_size(p)) : 0; }
int32_t HostRoundup(int32_t size) { return (size + 7) & ~7; }

UpnpApiProc HostApi(const char* name) {
    struct Entry {
        const char* name;
        UpnpApiProc proc;
    };
    static const Entry entries[] = {
        {"malloc", reinterpret_cast<UpnpApiProc>(&HostMalloc)},
        {"free", reinterpret_cast<UpnpApiProc>(&HostFree)},
        {"realloc", reinterpret_cast<UpnpApiProc>(&HostRealloc)},
        {"strdup", reinterpret_cast<UpnpApiProc>(&HostStrdup)},
        {"size", reinterpret_cast<UpnpApiProc>(&HostSize)},
        {"roundup", reinterpret_cast<UpnpApiProc>(&HostRoundup)},
    };
    for (const Entry& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.proc;
    return nullptr;
}

bool ReadText(UpnpStackInfoFunc info, int32_t item, char* out, size_t size) {
    std::memset(out, 0, size);
    return info(item, out) == 0;  // written without a terminator; the zeroes end it
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A request path as the name of a file below the folder: percent-decoded, and refused
// (false) when it is not absolute or, decoded, holds a NUL, a backslash, or a "." or ".."
// segment. The decoded form is what is checked, so "%2e%2e" is refused like "..".
bool DecodeRequestPath(const char* path, std::string* out) {
    if (!path || path[0] != '/') return false;
    std::string decoded;
    for (const char* p = path; *p; ++p) {
        if (*p != '%') {
            decoded.push_back(*p);
            continue;
        }
        const int high = p[1] ? HexValue(p[1]) : -1;
        const int low = high >= 0 && p[2] ? HexValue(p[2]) : -1;
        if (low < 0) return false;
        decoded.push_back(static_cast<char>(high << 4 | low));
        p += 2;
    }
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return false;
    size_t start = 1;
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        const std::string segment = decoded.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        start = end + 1;
    }
    *out = decoded;
    return true;
}

// Serves the templates and the files of one folder, and nothing outside it.
class FolderProvider : public CNetRefCountedObject<IUpnpHostProvider> {
public:
    explicit FolderProvider(const std::string& folder) {
        char resolved[PATH_MAX];
        if (realpath(folder.c_str(), resolved)) m_folder = resolved;
    }
    bool Usable() const { return !m_folder.empty(); }

    INetStream* GetContentStream(const char* path, const char*) override {
        std::string relative;
        if (!DecodeRequestPath(path, &relative)) return nullptr;
        return Open(m_folder + relative);
    }
    INetStream* GetDescriptionTemplate(int32_t kind, const char*) override {
        return Open(m_folder + (kind == UPNP_TEMPLATE_DEVICE ? "/device-template.xml" : "/service-template.xml"));
    }

private:
    // Symbolic links may not lead out of the folder either.
    INetStream* Open(const std::string& file) {
        char resolved[PATH_MAX];
        if (!realpath(file.c_str(), resolved)) return nullptr;
        const std::string real = resolved;
        if (real.compare(0, m_folder.size() + 1, m_folder + "/") != 0) return nullptr;
        return NetOpenFileStream(&HostApi, ToUtf16(real).c_str(), 0);
    }

    std::string m_folder;
};

// The host's one service: listed in the description, its SCPD served from the folder;
// it answers no actions, so the device answers them with UPnP error 501.
class FolderService : public CUpnpServiceDescriptor, public CNetRefCountedObject<IUpnpService> {
public:
    FolderService() : CUpnpServiceDescriptor(&HostApi) {
        static const char kType[] = "urn:schemas-quorvan-com:service:HostFiles:1";
        SetType(kType, sizeof(kType) - 1);
        SetServiceId("urn:quorvan-com:serviceId:HostFiles");
    }
    int32_t Init(const char* control, const char* event, const char* scpd, IUpnpHostProvider*) override {
        if (!control || !event || !scpd) return UPNP_BAD_ARGUMENT;
        SetControlUrl(control);
        SetEventSubUrl(event);
        StoreScpdUrl(scpd);
        return UPNP_OK;
    }
    int32_t Start() override {
        SetState(UPNP_STATE_ALIVE);
        return UPNP_OK;
    }
    void Stop() override { SetState(UPNP_STATE_GONE); }
    int32_t HandleRequest(IUpnpClientHandler*, const char*, uint32_t) override { return UPNP_REFUSED; }
    IUpnpServiceDescriptor* GetDescriptor() override { return this; }
    void SetLogger(IUpnpLogger*, void*) override {}
    const char* GetErrorDescription(int32_t) override { return "Action Failed"; }
    int32_t SetOption(uint32_t, const void*, uint32_t) override { return UPNP_REFUSED; }
};

class HostRootDevice : public CUpnpDevice {
public:
    explicit HostRootDevice(UpnpGetApiFunc getApi) : CUpnpDevice(getApi) {}
    int32_t GetConsumerType() override { return UPNP_CONSUMER_ROOT_DEVICE; }
    bool Identify(const char* type, const char* udn) {
        return SetIdentity(type, udn, "Linux/64, UPnP/1.0, Quorvan Host/" UPNP_STACK_VERSION, UPNP_DEVICE_KIND_OTHER);
    }
};

class StderrLogger : public CNetRefCountedObject<IUpnpLogger> {
public:
    void Log(void*, int32_t level, const void*, uint32_t, const char* format, ...) override {
        std::fprintf(stderr, "[%d] ", level);
        va_list args;
        va_start(args, format);
        char text[4096];
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        const size_t n = std::strlen(text);
        std::fprintf(stderr, "%s%s", text, n && text[n - 1] == '\n' ? "" : "\n");
    }
};

std::string RandomUdn() {
    std::random_device source;
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%04x-4%03x-%04x-%04x%08x", source(), source() & 0xffff,
                  source() & 0xfff, (source() & 0x3fff) | 0x8000, source() & 0xffff, source());
    return text;
}

uint16_t ListenerPort(CUpnpDevice* device) {
    return device->GetListenerPort(false) ? device->GetListenerPort(false) : device->GetListenerPort(true);
}

// Answers searches through a device discoverer and serves until stopped or the time is
// up. The device is started.
void Serve(IUpnpDevice* device, uint16_t port, const HostOptions& options, const char* type, const char* udn) {
    IUpnpDeviceDiscoverer* discoverer = GetUpnpDeviceDiscovererInterface(&HostApi);
    if (!discoverer || discoverer->AddListener(device) != UPNP_OK || discoverer->Start(options.bind, kMulticastTtl) != UPNP_OK)
        std::fprintf(stderr, "searches are not answered: no discoverer on port 1900\n");
    std::printf("advertising %s uuid:%s on port %u\n", type, udn, port);
    std::fflush(stdout);
    for (long waited = 0; !g_stop && (options.seconds < 0 || waited < options.seconds * 10); ++waited) OsSleep(100);
    if (discoverer) {
        discoverer->Stop();
        discoverer->RemoveListener(device);
        discoverer->Release();
    }
}

void CatchStopSignals() {
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
}

int RunDevice(const HostOptions& options) {
    CatchStopSignals();
    auto* provider = NewHostObject<FolderProvider>(&HostApi, options.folder);
    auto* device = NewHostObject<HostRootDevice>(&HostApi, &HostApi);
    auto* service = NewHostObject<FolderService>(&HostApi);
    auto* echo = NewHostObject<CHostEchoService>(&HostApi, &HostApi, device);
    StderrLogger* logger = options.verbose ? NewHostObject<StderrLogger>(&HostApi) : nullptr;
    int rc = 1;
    const std::string udn = options.udn.empty() ? RandomUdn() : options.udn;
    if (!provider || !device || !service || !echo || !provider->Usable()) {
        std::fprintf(stderr, "cannot serve the folder %s\n", options.folder.c_str());
    } else if (device->Init(options.port, options.bind, kMulticastTtl, "/description.xml", provider) != UPNP_OK ||
               !device->Identify(options.type.c_str(), udn.c_str())) {
        std::fprintf(stderr, "the device cannot listen or advertise\n");
    } else {
        device->SetLogger(logger, nullptr);
        service->Init("/control/files", "/event/files", "/scpd.xml", provider);
        device->AddService(service);
        echo->SetLogger(logger, nullptr);
        echo->Init("/control/echo", "/event/echo", "/echo-scpd.xml", provider);
        device->AddService(echo);
        if (device->Start() != UPNP_OK || service->Start() != UPNP_OK || echo->Start() != UPNP_OK) {
            std::fprintf(stderr, "the device did not start\n");
        } else {
            device->AnnounceService(service);
            Serve(device, ListenerPort(device), options, options.type.c_str(), udn.c_str());
            device->Stop();
            std::printf("stopped\n");
            rc = 0;
        }
    }
    if (service) service->Release();
    if (echo) echo->Release();
    if (device) device->Release();
    if (provider) provider->Release();
    if (logger) logger->Release();
    return rc;
}

// The renderer's formats, then its services on the device: each under
// "/upnp/control/<name>" and the like, with its SCPD "/<name>.xml" from the folder; then
// the device and the services start. False when a step fails.
bool StartRendererServices(IUpnpDevice* device, IUpnpAVTransport* avt, IUpnpRenderingControl* rcs,
                           IUpnpConnectionManager* cm, IUpnpHostProvider* provider, IUpnpLogger* logger) {
    static const char* const kNames[] = {"AVTransport", "RenderingControl", "ConnectionManager"};
    IUpnpService* const services[] = {avt, rcs, cm};
    bool ready = CHostRenderer::AddSinkFormats(cm) == UPNP_OK;
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = kNames[i];
        services[i]->SetLogger(logger, nullptr);
        ready = ready && services[i]->Init(("/upnp/control/" + name).c_str(), ("/upnp/event/" + name).c_str(),
                                           ("/" + name + ".xml").c_str(), provider) == UPNP_OK &&
                device->AddService(services[i]) == UPNP_OK;
    }
    ready = ready && device->Start() == UPNP_OK;
    for (IUpnpService* service : services) ready = ready && service->Start() == UPNP_OK;
    return ready;
}

// Serves as the renderer until stopped. 0 once it served, 1 when it did not start.
int ServeRenderer(IUpnpDevice* device, IUpnpAVTransport* avt, IUpnpRenderingControl* rcs,
                  IUpnpConnectionManager* cm, FolderProvider* provider, IUpnpLogger* logger,
                  const HostOptions& options) {
    // The handler is in place before the services start: connections read it unlocked.
    CHostRenderer renderer(&HostApi, avt, rcs, options.pace);
    device->SetLogger(logger, nullptr);
    int rc = 1;
    if (!StartRendererServices(device, avt, rcs, cm, provider, logger)) {
        std::fprintf(stderr, "the renderer did not start\n");
    } else {
        Serve(device, ListenerPort(static_cast<CUpnpDevice*>(device)), options, UPNP_MEDIA_RENDERER_DEVICE_TYPE,
              device->GetDescriptor()->GetUdn());
        rc = 0;
    }
    // The device stops its services and connections before the handler goes.
    device->Stop();
    return rc;
}

// The media renderer: its description and SCPDs come from the folder.
int RunRenderer(const HostOptions& options) {
    CatchStopSignals();
    auto* provider = NewHostObject<FolderProvider>(&HostApi, options.folder);
    IUpnpDevice* device = GetUpnpMediaRendererInterface(&HostApi);
    IUpnpAVTransport* avt = device ? GetUpnpAVTransportService(&HostApi, device) : nullptr;
    IUpnpRenderingControl* rcs = device ? GetUpnpRenderingControlService(&HostApi, device) : nullptr;
    IUpnpConnectionManager* cm = device ? GetUpnpConnectionManagerService(&HostApi, device) : nullptr;
    StderrLogger* logger = options.verbose ? NewHostObject<StderrLogger>(&HostApi) : nullptr;
    int rc = 1;
    if (!provider || !device || !avt || !rcs || !cm || !provider->Usable()) {
        std::fprintf(stderr, "cannot serve the folder %s\n", options.folder.c_str());
    } else if (device->Init(options.port, options.bind, kMulticastTtl, "/description.xml", provider) != UPNP_OK) {
        std::fprintf(stderr, "the device cannot listen or advertise\n");
    } else {
        rc = ServeRenderer(device, avt, rcs, cm, provider, logger, options);
        if (rc == 0) std::printf("stopped\n");
    }
    for (IUpnpService* service : {static_cast<IUpnpService*>(avt), static_cast<IUpnpService*>(rcs),
                                  static_cast<IUpnpService*>(cm)})
        if (service) service->Release();
    if (device) device->Release();
    if (provider) provider->Release();
    if (logger) logger->Release();
    return rc;
}

// The media server over the folders of the command line (or the user's media folders).
int RunServer(const HostOptions& options) {
    CatchStopSignals();
    StderrLogger* logger = options.verbose ? NewHostObject<StderrLogger>(&HostApi) : nullptr;
    CHostMediaServer::Settings settings;
    settings.folders = options.folders;
    settings.database = options.database;
    settings.uploadFolder = options.uploadFolder;
    settings.name = options.name;
    settings.port = options.port;
    settings.bind = options.bind;
    settings.ttl = kMulticastTtl;
    int rc = 1;
    {
        CHostMediaServer server(&HostApi, settings, logger);
        if (server.Start(g_stop)) {
            Serve(server.Device(), server.Port(), options, UPNP_MEDIA_SERVER_DEVICE_TYPE,
                  server.Device()->GetDescriptor()->GetUdn());
            rc = 0;
        } else if (g_stop) {
            rc = 0;  // stopped during the scan
        }
        server.Stop();
        std::printf("stopped\n");
    }
    if (logger) logger->Release();
    return rc;
}

// The control point for a person at a terminal: lists, browses, searches or plays.
int RunControlPoint(const HostOptions& options) {
    CatchStopSignals();
    StderrLogger* logger = options.verbose ? NewHostObject<StderrLogger>(&HostApi) : nullptr;
    const long before = g_blocks.load();
    int rc = 1;
    {
        CHostControlPoint point(&HostApi, options, g_stop, logger);
        rc = point.Run();
    }
    if (logger) logger->Release();
    // A connection's thread lets go of its handler just after it has reported its end,
    // so the control point's Stop may return before the last ones have done so: give
    // them a moment before the stack is cleaned up under them.
    for (int waited = 0; g_blocks.load() > before && waited < kSettleMs; waited += 10) OsSleep(10);
    OsSleep(10);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    std::string error;
    if (!options.Parse(argc, argv, &error)) {
        std::fprintf(stderr, "qv_host: %s (see qv_host --help)\n", error.c_str());
        return 2;
    }
    if (options.mode == HostOptions::Mode::Help) {
        std::fputs(HostOptions::HelpText().c_str(), stdout);
        return 0;
    }

    PrepareUpnpStack(&HostApi);
    auto info = reinterpret_cast<UpnpStackInfoFunc>(UpnpStackGetAPIExt(UPNP_STACK_INFO_FUNCTION));
    if (!info) {
        std::fprintf(stderr, "the stack has no information function\n");
        return 1;
    }
    char version[32], platform[32];
    if (!ReadText(info, UPNP_STACK_INFO_VERSION, version, sizeof version) ||
        !ReadText(info, UPNP_STACK_INFO_PLATFORM, platform, sizeof platform)) {
        std::fprintf(stderr, "the stack did not report its version\n");
        return 1;
    }
    if (options.mode == HostOptions::Mode::Version) {
        std::printf("Quorvan UPnP/DLNA stack %s\n", version);
        CleanupUpnpStack();
        return 0;
    }
    std::printf("Quorvan UPnP/DLNA stack %s (%s)\n", version, platform);
    std::fflush(stdout);
    const int rc = options.mode == HostOptions::Mode::Device     ? RunDevice(options)
                   : options.mode == HostOptions::Mode::Renderer ? RunRenderer(options)
                   : options.mode == HostOptions::Mode::Server   ? RunServer(options)
                   : options.mode == HostOptions::Mode::ControlPoint ? RunControlPoint(options)
                                                                 : 0;
    CleanupUpnpStack();
    std::printf("host blocks still allocated: %ld\n", g_blocks.load());
    return rc;
}
