/*
 * Runs one command of a UPnP control point (a device list, a ContentDirectory browse or search, or
 * playback on a renderer) and prints what it learns as lines on stdout. The command runs on the
 * caller's thread: it sends a request with a record from Keep as its context, then sleeps in
 * WaitFor. The stack answers on its own threads through OnControlPointEvent, whose handlers fill
 * that record or the device table under m_lock and signal m_changed. Start has to succeed before a
 * command is run, and Stop ends the callbacks before the members they write to are destroyed.
 */
#include "CHostControlPoint.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "IUpnpContentObject.h"
#include "IUpnpDeviceDescriptor.h"
#include "IUpnpServiceDescriptor.h"
#include "UpnpXmlElement.h"
#include "core/base/UpnpResult.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
constexpr uint32_t kMulticastTtl = 4;
// How long a device is looked for, and how long a list listens, unless --seconds says.
constexpr long kLookSeconds = 10;
constexpr long kListSeconds = 5;
// The stack gives up on a connection after 30 s; an answer later than this never comes.
constexpr int64_t kAnswerMs = 35000;
// A page whose objects stopped short of its NumberReturned ends after this quiet time.
constexpr int64_t kQuietMs = 2000;
// Objects asked for in one request; Query asks again from a higher index while the server's counts
// say there are more.
constexpr int32_t kPageSize = 100;
// Bounds the paging loop whatever the server's counts say: 1000 pages of 100 objects make 100000
// objects if it keeps to the page size.
constexpr int kMaxPages = 1000;
// Counts above this are treated as unknown. It also keeps Query's 32-bit start index from
// overflowing, because a further page is asked for only while the index stays below such a total.
constexpr long kMaxCount = 100000000;
constexpr int64_t kPollMs = 1000;
constexpr int64_t kUnsubscribeMs = 1000;
// A publisher sends the first event shortly after answering SUBSCRIBE, and a change
// within its moderation time (AVTransport's LastChange: 200 ms): waited for this long.
constexpr int64_t kEventMs = 2000;
// The discoverer searches once as it starts; a device that was not listening then is
// asked again this often while it is looked for.
constexpr int64_t kSearchAgainMs = 3000;
// Search lines are complete header lines, line end included, and are handed to the discoverer as
// they stand.
const char kServerSearch[] = "ST: urn:schemas-upnp-org:device:MediaServer:1\r\n";
const char kRendererSearch[] = "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n";
const char kEverySearch[] = "ST: ssdp:all\r\n";
// In bytes, not characters.
constexpr size_t kMaxValue = 200;
const char kAvTransport[] = "urn:schemas-upnp-org:service:AVTransport:1";

// The steady clock, so a change of the system time neither shortens nor stretches a wait. The
// values mean something only as differences.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A peer's text on one line of ours: control characters become spaces, and long
// values are cut.
std::string OneLine(const char* text) {
    // Null and empty both become "-", so a column of the output is never empty and callers can use
    // an empty string for "not told".
    if (!text || !*text) return "-";
    std::string line;
    for (const char* p = text; *p && line.size() < kMaxValue; ++p) {
        // Compared as unsigned: where char is signed, the bytes of UTF-8 text above 0x7f would be
        // negative and turn into spaces. Tabs and line ends do become spaces, so a peer's title
        // can add neither a column nor a line.
        const auto c = static_cast<unsigned char>(*p);
        line.push_back(c < 0x20 || c == 0x7f ? ' ' : *p);
    }
    return line;
}

// Milliseconds as H:MM:SS.mmm, with hours not wrapped at 24: 3725042 gives "1:02:05.042". Zero or
// less counts as not known.
std::string Duration(int64_t ms) {
    if (ms <= 0) return "-";
    char text[40];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d.%03d", ms / 3600000, static_cast<int>(ms / 60000 % 60),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return text;
}

// "uuid:X" and "X" name the same device; UDNs compare without case.
std::string UdnKey(const std::string& udn) {
    // The key of m_devices and m_locations, so both sides of each lookup must pass through here:
    // "uuid:AB-1" and "ab-1" both give "ab-1". Lower-casing is done by hand for ASCII, independent
    // of the locale.
    std::string key = udn.compare(0, 5, "uuid:") == 0 ? udn.substr(5) : udn;
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return key;
}

// The text of the first element named `name` (any prefix) in a SOAP fault body.
std::string FaultField(const std::string& body, const std::string& name) {
    // Looks for the name with its closing bracket. In "<errorCode>701</errorCode>" the match is at
    // 1, the text starts at 1 + 9 + 1 = 11 and ends before the next '<', giving "701".
    for (size_t at = body.find(name + ">"); at != std::string::npos; at = body.find(name + ">", at + 1)) {
        // A match must follow '<' or a prefix's colon, which passes over "</errorCode>" and longer
        // names that merely end in this one.
        if (at == 0 || (body[at - 1] != '<' && body[at - 1] != ':')) continue;
        const size_t start = at + name.size() + 1;
        const size_t end = body.find('<', start);
        if (end == std::string::npos) return "";
        // An element that is there but empty gives "-", while one that is missing gives "".
        // Entities are left undecoded.
        return OneLine(body.substr(start, end - start).c_str());
    }
    return "";
}

// Whether a DIDL-Lite object is a container: its element says so (its class may be any
// of the container classes, or a text this stack does not know).
bool IsContainer(IUpnpContentObject* object) {
    const char* fragment = object->GetDidlFragment();
    // The first '>' is taken as the end of the enclosing element's start tag, so the object's own
    // element is expected right behind it.
    const char* element = fragment ? std::strchr(fragment, '>') : nullptr;
    if (element) return std::strncmp(element + 1, "<container", 10) == 0;
    // Without a usable fragment the class text decides by its prefix, so "object.container.album"
    // counts too; the numeric class is the last resort.
    const char* className = object->GetClassName();
    return className ? std::strncmp(className, "object.container", 16) == 0
                     : object->GetClass() == UPNP_CONTENT_CLASS_CONTAINER;
}

// The first URL of that kind, or null. The pointer leads into the vector's own string, so the
// vector must stay alive and unchanged while it is used.
const char* UrlOf(const std::vector<std::pair<int32_t, std::string>>& urls, int32_t kind) {
    for (const auto& entry : urls)
        if (entry.first == kind) return entry.second.c_str();
    return nullptr;
}
}  // namespace

CHostControlPoint::CHostControlPoint(UpnpGetApiFunc getApi, const HostOptions& options, const std::atomic<bool>& stop,
                                     IUpnpLogger* logger)
    : m_getApi(getApi), m_options(options), m_stop(stop), m_logger(logger) {}

// Also cleans up after a Start that failed half way, since Stop copes with whatever part was made.
CHostControlPoint::~CHostControlPoint() { Stop(); }

// On failure it leaves what it has made so far to Stop. The listener and logger are set before
// Init, so that nothing the control point reports from then on is missed.
bool CHostControlPoint::Start() {
    m_discoverer = GetUpnpDeviceDiscovererInterface(m_getApi);
    m_controlPoint = m_discoverer ? GetUpnpControlPointInterface(m_getApi, m_discoverer) : nullptr;
    if (!m_controlPoint) {
        std::fprintf(stderr, "the control point cannot be made\n");
        return false;
    }
    m_controlPoint->AddListener(this);
    m_controlPoint->SetLogger(m_logger, nullptr);
    if (m_controlPoint->Init(m_options.bind, m_options.port) != UPNP_OK || m_controlPoint->Start() != UPNP_OK) {
        std::fprintf(stderr, "the control point cannot listen for events\n");
        return false;
    }
    // Started last: every device it hears of reaches a running control point.
    if (m_discoverer->Start(m_options.bind, kMulticastTtl) != UPNP_OK) {
        std::fprintf(stderr, "no device discoverer on port 1900\n");
        return false;
    }
    return true;
}

void CHostControlPoint::Stop() {
    // The discoverer first: no device notification reaches a control point going away.
    if (m_discoverer) m_discoverer->Stop();
    // The control point was made on the discoverer, so it is released first. Nulling each pointer
    // makes a second Stop do nothing.
    if (m_controlPoint) {
        m_controlPoint->Stop();  // returns once every connection, and so every callback, has ended
        m_controlPoint->Release();
        m_controlPoint = nullptr;
    }
    if (m_discoverer) {
        m_discoverer->Release();
        m_discoverer = nullptr;
    }
}

// Returns 0 on success and 1 on failure. The stack is still running when this returns; the
// destructor stops it.
int CHostControlPoint::Run() {
    if (!Start()) return 1;
    const std::vector<std::string>& targets = m_options.targets;
    if (m_options.command == "list") return List();
    // The targets are indexed without a check, so the options must already hold enough of them:
    // one for browse, two for search and for play. "0" is the ContentDirectory's root container.
    if (m_options.command == "browse") return Query(targets[0], targets.size() > 1 ? targets[1] : "0", nullptr);
    if (m_options.command == "search") return Query(targets[0], "0", targets[1].c_str());
    // Any other command is taken as play.
    return Play(targets[0], targets[1]);
}

// Has a lock of its own because it is called both with and without m_lock held. The order is
// m_lock first, then m_printLock, so nothing in here may take m_lock. The flush lets a reader at
// the end of a pipe see each line at once.
void CHostControlPoint::Print(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_printLock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The condition runs with m_lock held: it may read the shared records but must not lock m_lock or
// call anything that does. It is tested before the time is, so a wait of zero or less still
// succeeds when the condition already holds.
bool CHostControlPoint::WaitFor(const std::function<bool()>& done, int64_t milliseconds, bool interruptible) {
    const int64_t until = NowMs() + milliseconds;
    std::unique_lock<std::mutex> hold(m_lock);
    while (!done()) {
        const int64_t left = until - NowMs();
        // A wait that is not interruptible carries on after the stop flag is set; Invoke needs
        // this to get its Stop action answered while the program is ending.
        if (left <= 0 || (interruptible && m_stop)) return false;
        // Signals do not wake the condition: look at the stop flag every 100 ms.
        m_changed.wait_for(hold, std::chrono::milliseconds(left < 100 ? left : 100));
    }
    return true;
}

// Waits in slices of kSearchAgainMs and searches between them. A look of 10 s waits 3, 3, 3 and 1
// s, with searches after about 3, 6 and 9 s.
bool CHostControlPoint::Listen(const std::function<bool()>& done, int64_t milliseconds, const char* searchLine) {
    const int64_t until = NowMs() + milliseconds;
    for (;;) {
        const int64_t left = until - NowMs();
        if (WaitFor(done, left < kSearchAgainMs ? left : kSearchAgainMs, true)) return true;
        // Tested before searching, so no search goes out when no time is left to hear its answers.
        if (m_stop || NowMs() >= until) return false;
        m_discoverer->Search(searchLine);
    }
}

// Hands ownership of a record to m_pending and returns the plain pointer that serves as the
// request's context. Records are not removed when a wait gives up: an answer that comes later
// still writes into a live object.
template <typename T>
T* CHostControlPoint::Keep(std::unique_ptr<T> record) {
    // Taken before the move, which leaves the unique_ptr empty.
    T* kept = record.get();
    std::lock_guard<std::mutex> hold(m_lock);
    m_pending.push_back(std::move(record));
    return kept;
}

// ---------------------------------------------------------------------------------------
// Commands

int CHostControlPoint::List() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_listing = true;
    }
    const long seconds = m_options.seconds >= 0 ? m_options.seconds : kListSeconds;
    // The condition never holds, so this listens for the full time unless the stop flag ends it
    // early.
    Listen([] { return false; }, seconds * 1000, kEverySearch);
    // Held while the count is printed. OnObject prints its device lines under the same lock and
    // only while m_listing is set, so none can follow the count.
    std::lock_guard<std::mutex> hold(m_lock);
    m_listing = false;
    Print(std::to_string(m_devices.size()) + (m_devices.size() == 1 ? " device" : " devices"));
    return 0;
}

bool CHostControlPoint::FindDevice(const std::string& who, bool server, Device* found) {
    const std::string key = UdnKey(who);
    // Runs under m_lock inside WaitFor and copies the device out, so the caller can go on without
    // the lock. The name must match exactly, and the device must offer the kind of service the
    // command needs.
    const auto matches = [&] {
        for (const auto& entry : m_devices) {
            const Device& device = entry.second;
            if ((server ? device.server : device.renderer) && (entry.first == key || device.name == who)) {
                *found = device;
                return true;
            }
        }
        return false;
    };
    // For play, --seconds is the playing time, so the look keeps its default there.
    const long seconds = m_options.command != "play" && m_options.seconds >= 0 ? m_options.seconds : kLookSeconds;
    if (Listen(matches, seconds * 1000, server ? kServerSearch : kRendererSearch)) return true;
    if (!m_stop)
        std::fprintf(stderr, "no %s with the UDN or name '%s' was heard within %ld seconds\n",
                     server ? "MediaServer" : "MediaRenderer", who.c_str(), seconds);
    return false;
}

int CHostControlPoint::Query(const std::string& server, const std::string& objectId, const char* criteria) {
    Device device;
    if (!FindDevice(server, true, &device)) return 1;
    // Not null here: FindDevice accepts a server only if OnObject recorded a ContentDirectory
    // control URL for it.
    const char* control = UrlOf(device.controlUrls, UPNP_SERVICE_KIND_CONTENT_DIRECTORY);
    const char* action = criteria ? "Search" : "Browse";
    long objects = 0;
    int32_t start = 0;
    // With 250 objects the pages start at 0, 100 and 200; after the third, 200 + 50 reaches the
    // total and the loop ends.
    for (int pages = 0; pages < kMaxPages; ++pages) {
        // A fresh record for each page, so an object that arrives late for an earlier page is not
        // counted in this one.
        Page* page = Keep(std::make_unique<Page>());
        if (m_controlPoint->SendContentDirectoryRequest(control, objectId.c_str(), criteria, nullptr, start, kPageSize,
                                                        page, 0, 0) != UPNP_OK) {
            std::fprintf(stderr, "the %s request cannot be sent\n", action);
            return 1;
        }
        // Done when its objects are all in, or a quiet time after a short or unknown count.
        const bool answered = WaitFor(
            [&] {
                // OnAnswer sets done, OnResult sets answered. If the server announced 10 objects
                // and 8 came, the page ends 2 s after the last thing heard.
                return page->done ||
                       (page->answered && ((page->returned >= 0 && page->objects >= page->returned) ||
                                           NowMs() - page->lastHeardMs >= kQuietMs));
            },
            kAnswerMs, true);
        // Protects the record's fields until the end of this pass; it is released before the next
        // request is sent.
        std::lock_guard<std::mutex> hold(m_lock);
        if (!answered) {
            if (!m_stop) std::fprintf(stderr, "%s got no answer that could be read from %s\n", action, control);
            return 1;
        }
        if (page->status != 0) {
            Print("fault " + std::string(action) + " " + std::to_string(page->status) + " " +
                  FaultField(page->body, "errorCode") + " " + FaultField(page->body, "errorDescription"));
            return 1;
        }
        // Counts the objects that really came, whereas the start index moves on by the number the
        // server says it returned.
        objects += page->objects;
        // An empty page or an unknown count ends the listing. So does an unknown total, because
        // any sum is at least -1.
        if (page->returned <= 0 || start + page->returned >= page->total) break;
        start += static_cast<int32_t>(page->returned);
    }
    Print(std::to_string(objects) + (objects == 1 ? " object" : " objects"));
    return 0;
}

// Sends one AVTransport action and blocks until it is answered; true only for status 0. InstanceID
// goes in front of the given arguments. With quiet set, no failure is printed.
bool CHostControlPoint::Invoke(const std::string& control, const char* action,
                               const std::vector<std::pair<std::string, std::string>>& arguments, Call** answer,
                               bool quiet) {
    std::vector<UpnpNameValuePair> pairs;
    pairs.push_back({const_cast<char*>("InstanceID"), const_cast<char*>("0")});
    // The pairs point into the caller's strings, so the loop must take each argument by reference;
    // a copy would be gone before the action is sent.
    for (const auto& argument : arguments)
        pairs.push_back({const_cast<char*>(argument.first.c_str()), const_cast<char*>(argument.second.c_str())});
    Call* call = Keep(std::make_unique<Call>());
    // Set before sending, so the caller gets the record on failure too.
    if (answer) *answer = call;
    if (m_controlPoint->InvokeAction(call, control.c_str(), kAvTransport, action, pairs.data(),
                                     static_cast<int32_t>(pairs.size())) != UPNP_OK) {
        if (!quiet) std::fprintf(stderr, "%s cannot be sent\n", action);
        return false;
    }
    if (!WaitFor([call] { return call->done; }, kAnswerMs, false)) {
        if (!quiet) std::fprintf(stderr, "%s got no answer from %s\n", action, control.c_str());
        return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (call->status == 0) return true;
    if (!quiet)
        Print("fault " + std::string(action) + " " + std::to_string(call->status) + " " +
              FaultField(call->body, "errorCode") + " " + FaultField(call->body, "errorDescription"));
    return false;
}

// Prints only what differs from the last poll. Both texts start empty and OneLine never returns an
// empty string, so the first answer is always printed. A failed poll prints nothing and keeps the
// old text.
void CHostControlPoint::PollTransport(const std::string& control, std::string* state, std::string* position) {
    Call* call = nullptr;
    if (Invoke(control, "GetTransportInfo", {}, &call, true)) {
        std::unique_lock<std::mutex> hold(m_lock);
        // Read under the lock because OnAnswer writes the outputs from another thread. An output
        // the renderer left out reads as empty and becomes "-".
        const std::string now = OneLine(call->outputs["CurrentTransportState"].c_str());
        hold.unlock();
        if (now != *state) Print("state " + now);
        *state = now;
    }
    if (Invoke(control, "GetPositionInfo", {}, &call, true)) {
        std::unique_lock<std::mutex> hold(m_lock);
        const std::string now = OneLine(call->outputs["RelTime"].c_str());
        const std::string length = OneLine(call->outputs["TrackDuration"].c_str());
        hold.unlock();
        if (now != *position) Print("position " + now + " of " + length);
        *position = now;
    }
}

int CHostControlPoint::Play(const std::string& renderer, const std::string& url) {
    Device device;
    if (!FindDevice(renderer, false, &device)) return 1;
    const char* found = UrlOf(device.controlUrls, UPNP_SERVICE_KIND_AV_TRANSPORT);
    const std::string control = found ? found : "";
    // A pointer into device, which lives until the end of this method, so the same pointer serves
    // Unsubscribe. Without an event URL the command works by polling alone.
    const char* events = UrlOf(device.eventUrls, UPNP_SERVICE_KIND_AV_TRANSPORT);
    Print("renderer " + OneLine(device.name.c_str()) + " " + device.udn);
    if (!Invoke(control, "SetAVTransportURI", {{"CurrentURI", url}, {"CurrentURIMetaData", ""}}, nullptr)) return 1;
    Print("SetAVTransportURI ok");
    // Subscribed before Play, so that the change to PLAYING comes as an event too.
    bool subscribed = false;
    if (events) {
        {
            // Set before Subscribe: OnEvent drops events of any other URL, and the first one may
            // arrive on another thread straight away.
            std::lock_guard<std::mutex> hold(m_lock);
            m_eventUrl = events;
        }
        const int32_t rc = m_controlPoint->Subscribe(&events, 1);
        // A refused subscription does not end the command, since polling still shows the state.
        subscribed = rc == UPNP_OK;
        Print(subscribed ? "subscribed " + std::string(events)
                         : "not subscribed to " + std::string(events) + " (" + std::to_string(rc) + ")");
        // The first event tells the state before Play only if Play waits for it: sent
        // later, it would tell the state that Play made.
        if (subscribed) WaitFor([this] { return m_eventsHeard > 0; }, kEventMs, true);
    }
    int rc = 0;
    if (!Invoke(control, "Play", {{"Speed", "1"}}, nullptr)) {
        rc = 1;
    } else {
        Print("Play ok");
        std::string state, position;
        // Without --seconds, playing goes on until the stop flag is set.
        const int64_t until = m_options.seconds >= 0 ? NowMs() + m_options.seconds * 1000 : INT64_MAX;
        while (!m_stop && NowMs() < until) {
            // Fixed before the poll, so the time the two requests take comes off the pause. If
            // they take longer than kPollMs, the wait is negative and returns at once.
            const int64_t next = NowMs() + kPollMs;
            PollTransport(control, &state, &position);
            WaitFor([] { return false; }, std::min(next, until) - NowMs(), true);
        }
        // Reached after the stop flag as well as after the time is up, so the renderer is told to
        // stop in both cases.
        if (Invoke(control, "Stop", {}, nullptr)) {
            Print("Stop ok");
            if (subscribed) WaitFor([this] { return m_eventState == "STOPPED"; }, kEventMs, true);
        } else {
            rc = 1;
        }
    }
    // Also reached when Play or Stop failed, so the subscription is ended on those paths too.
    if (subscribed) {
        m_controlPoint->Unsubscribe(&events, 1);
        Print("unsubscribed");
        // The UNSUBSCRIBE goes out on a connection of its own, which stopping the
        // control point would cut short: it is given a moment first.
        WaitFor([] { return false; }, kUnsubscribeMs, false);
    }
    return rc;
}

// ---------------------------------------------------------------------------------------
// Events of the control point, on its connection threads and the discoverer's thread

void CHostControlPoint::OnControlPointEvent(IUpnpControlPoint*, void* context, int32_t code, void* data, uint32_t size,
                                            int32_t status, const char*) {
    // What context and size mean depends on the code. The context is the request's record, or the
    // event URL for a NOTIFY. The size counts name and value pairs, XML elements, or the bytes of
    // a fault body.
    switch (code) {
        case UPNP_CP_EVENT_DEVICE:
            OnDevice(data);
            break;
        case UPNP_CP_EVENT_OBJECT:
            OnObject(context, data);
            break;
        case UPNP_CP_EVENT_ACTION:
            OnAnswer(context, data, size, status);
            break;
        case UPNP_CP_EVENT_BROWSE_RESULT:
        case UPNP_CP_EVENT_SEARCH_RESULT:
            OnResult(context, data, size);
            break;
        case UPNP_CP_EVENT_NOTIFY:
            OnEvent(context, data, size);
            break;
        default:
            break;
    }
}

// Keeps only the location. The device enters m_devices later, when its description reaches
// OnObject; a newer location replaces the older one until then.
void CHostControlPoint::OnDevice(void* data) {
    auto* device = static_cast<IUpnpDeviceDescriptor*>(data);
    if (!device || !device->GetUdn() || !device->GetLocation(0)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_locations[UdnKey(device->GetUdn())] = device->GetLocation(0);
}

void CHostControlPoint::OnObject(void* context, void* data) {
    auto* object = static_cast<IUpnpContentObject*>(data);
    if (!object) return;
    // A null context tells a device description from an object of a page, which comes with its
    // Page record.
    if (!context) {
        // A description the control point fetched on its own: a server or renderer.
        if (object->GetClass() != UPNP_CONTENT_CLASS_DEVICE || !object->GetUdn()) return;
        Device device;
        device.udn = object->GetUdn();
        device.name = object->GetTitle() ? object->GetTitle() : "";
        int32_t kind = 0;
        // The index runs until the getter returns null, and each call also writes the kind. The
        // kinds decide whether the device counts as a server, a renderer or both.
        for (uint32_t i = 0; const char* url = object->GetControlUrl(&kind, i); ++i) {
            device.controlUrls.emplace_back(kind, url);
            device.server = device.server || kind == UPNP_SERVICE_KIND_CONTENT_DIRECTORY;
            device.renderer = device.renderer || kind == UPNP_SERVICE_KIND_AV_TRANSPORT;
        }
        for (uint32_t i = 0; const char* url = object->GetEventUrl(&kind, i); ++i)
            device.eventUrls.emplace_back(kind, url);
        const std::string key = UdnKey(device.udn);
        std::lock_guard<std::mutex> hold(m_lock);
        // The first description of a UDN is kept and repeats are ignored, so a device is listed
        // once.
        if (m_devices.count(key)) return;
        const auto location = m_locations.find(key);
        device.location = location != m_locations.end() ? location->second : "-";
        if (m_listing)
            Print(std::string(device.server ? "server" : "renderer") + "\t" + OneLine(device.name.c_str()) + "\t" +
                  OneLine(device.udn.c_str()) + "\t" + OneLine(device.location.c_str()));
        m_devices.emplace(key, device);
        m_changed.notify_all();
        return;
    }
    auto* page = static_cast<Page*>(static_cast<Pending*>(context));
    const bool container = IsContainer(object);
    std::string line = std::string(container ? "container" : "item") + "\t" + OneLine(object->GetId()) + "\t" +
                       OneLine(object->GetTitle()) + "\t" + OneLine(object->GetClassName());
    if (!container) {
        // Only the first resource is shown. An item without one still gets both columns, as "-".
        IUpnpContentObjectResource* resource = object->GetResource(0);
        line += "\t" + OneLine(resource ? resource->GetUrl() : nullptr) + "\t" +
                Duration(resource ? resource->GetDuration() : 0);
    }
    // Printed before the object is counted, so Query cannot print its total ahead of a line that
    // belongs to it.
    Print(line);
    std::lock_guard<std::mutex> hold(m_lock);
    ++page->objects;
    page->lastHeardMs = NowMs();
    m_changed.notify_all();
}

void CHostControlPoint::OnAnswer(void* context, void* data, uint32_t size, int32_t status) {
    if (!context) return;  // a request without URL found no device: not one of ours
    auto* pending = static_cast<Pending*>(context);
    std::lock_guard<std::mutex> hold(m_lock);
    pending->status = status;
    // On failure data is the response body and size its length in bytes; it is copied by length,
    // without relying on a terminator.
    if (status != 0) {
        if (data) pending->body.assign(static_cast<const char*>(data), size);
    } else if (pending->kind == Pending::Kind::Action) {
        auto* call = static_cast<Call*>(pending);
        const auto* pairs = static_cast<const UpnpNameValuePair*>(data);
        // On success size is the number of pairs. Null values are stored as empty text, and pairs
        // without a name are skipped.
        for (uint32_t i = 0; pairs && i < size; ++i)
            if (pairs[i].name) call->outputs[pairs[i].name] = pairs[i].value ? pairs[i].value : "";
    }
    // Set under the same lock as the fields above, so a waiter that sees done also sees the status
    // and the outputs.
    pending->done = true;
    m_changed.notify_all();
}

void CHostControlPoint::OnResult(void* context, void* data, uint32_t size) {
    // The counts are read by position, total first and number returned second.
    if (!context || !data || size < 3) return;
    const auto* pairs = static_cast<const UpnpNameValuePair*>(data);
    // A peer's count; -1 (not known) for anything but a whole number in range.
    const auto number = [](const UpnpNameValuePair& pair) {
        if (!pair.value) return -1L;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(pair.value, &end, 10);
        while (end && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
        // "12" followed by blanks gives 12; "", "12x", "-3" and 200000000 all give -1. The errno
        // test catches numbers too large for a long.
        return errno == 0 && end != pair.value && *end == '\0' && value >= 0 && value <= kMaxCount ? value : -1L;
    };
    auto* page = static_cast<Page*>(static_cast<Pending*>(context));
    std::lock_guard<std::mutex> hold(m_lock);
    page->total = number(pairs[0]);
    page->returned = number(pairs[1]);
    page->answered = true;
    page->lastHeardMs = NowMs();
    m_changed.notify_all();
}

void CHostControlPoint::OnEvent(void* context, void* data, uint32_t size) {
    const auto* url = static_cast<const char*>(context);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The lock is let go after this test, so reading the elements and printing hold up nobody
        // else.
        if (!url || m_eventUrl != url) return;
    }
    // Instance 0's transport state and position, as far as this LastChange tells them.
    static const char* const kShown[][2] = {{"TransportState", "TransportState"},
                                            {"TransportStatus", "TransportStatus"},
                                            {"RelativeTimePosition", "position"},
                                            {"CurrentTrackDuration", "duration"}};
    const auto* elements = static_cast<const UpnpXmlElement*>(data);
    // An empty entry means that this event did not mention the variable.
    std::string shown[4];
    bool instanceZero = false;
    for (uint32_t i = 0; elements && i < size; ++i) {
        const UpnpXmlElement& element = elements[i];
        if (!element.name) continue;
        // A "val" attribute takes precedence over the element's text; LastChange carries its
        // values in that attribute.
        const char* value = element.text;
        for (uint32_t a = 0; a < element.attributeCount; ++a)
            if (element.attributes[a].name && std::strcmp(element.attributes[a].name, "val") == 0)
                value = element.attributes[a].value;
        // The elements come as a flat list, so an InstanceID governs those after it until the next
        // InstanceID. Anything before the first one is ignored.
        if (std::strcmp(element.name, "InstanceID") == 0) {
            instanceZero = value && std::strcmp(value, "0") == 0;
            continue;
        }
        // OneLine turns an empty value into "-", so a variable that was sent empty still shows up
        // in the line.
        for (size_t k = 0; instanceZero && k < 4; ++k)
            if (std::strcmp(element.name, kShown[k][0]) == 0) shown[k] = OneLine(value);
    }
    std::string line = "event";
    for (size_t k = 0; k < 4; ++k)
        if (!shown[k].empty()) line += " " + std::string(kShown[k][1]) + "=" + shown[k];
    if (line != "event") Print(line);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Looked at again because the lock was released in between.
        if (m_eventUrl != url) return;
        // Counted even when there was nothing to print, and only after printing: Play, which waits
        // for this count, then prints its own lines after the first event's.
        ++m_eventsHeard;
        // An event that tells only a position leaves the last known state in place.
        if (!shown[0].empty()) m_eventState = shown[0];
    }
    m_changed.notify_all();
}
