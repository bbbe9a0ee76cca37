/*
 * Answers the AVTransport and RenderingControl actions of one media renderer and sends their
 * LastChange events. An action passes from OnAction through FindAction to Run, which runs the
 * chosen method under m_lock, publishes what it changed while the lock is still held, and answers
 * once it is released. Playing means that m_fetch reads the URI: position and duration are byte
 * counts divided by a fixed rate. m_run names the fetch in progress, so a late end report from an
 * earlier one changes nothing. Subscriptions and fetch ends take the same lock, which keeps events
 * in the order of the state changes.
 */
#include "CHostRenderer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "core/base/UpnpResult.h"
#include "core/http/LogText.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// The error codes of both services in one place. Each service numbers its own faults, so 701
// stands here twice: a refused transition for AVTransport, an unknown preset for RenderingControl.
// Use the name that belongs to the service that answers.
enum : int32_t {
    kInvalidArgs = 402,
    kOutOfRange = 601,
    kTransitionNotAvailable = 701,
    kInvalidName = 701,
    kRenderingInvalidInstance = 702,
    kSeekNotSupported = 710,
    kIllegalSeekTarget = 711,
    kPlaySpeedNotSupported = 717,
    kTransportInvalidInstance = 718,
};

// What the stack's detectors name and the HTTP server's MIME table knows, of audio,
// video and images: the renderer fetches and discards, so it takes every one.
const char* const kSinkFormats[] = {
    "audio/mpeg", "audio/mp4", "audio/wav", "audio/x-ms-wma", "audio/aac", "audio/ac3", "audio/aiff",
    "audio/flac", "audio/ogg", "audio/x-matroska",
    "video/mpeg", "video/MP2T", "video/MP2P", "video/mp4", "video/quicktime", "video/3gpp", "video/3gpp2",
    "video/avi", "video/x-ms-wmv", "video/x-ms-asf", "video/asf", "video/x-mkv", "video/webm", "video/ogg",
    "video/x-flv",
    "image/jpeg", "image/png", "image/gif", "image/bmp", "image/tiff", "image/webp",
};

// The only preset and the only channel: SelectPreset and the volume and mute actions refuse other
// names, and the comparison is case-sensitive.
const char kPreset[] = "FactoryDefaults";
const char kChannel[] = "Master";

// A decimal number without sign or spaces, at most max.
bool ReadNumber(const char* text, uint32_t max, uint32_t* out) {
    // At most nine digits, so that the value fits 32 bits without an overflow check: 999999999 is
    // below UINT32_MAX. Ten digits are refused even when they are leading zeros.
    if (!text || !*text || std::strlen(text) > 9) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    *out = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    // The value is already written when it turns out to be above max, so a caller must not use it
    // after false.
    return *out <= max;
}

// "H+:MM:SS" with an optional fraction, in whole seconds; -1 when malformed.
int64_t ReadTime(const char* text) {
    // For example "1:02:03" gives 3600 + 120 + 3 = 3723, and "0:01:30.5" gives 90, as the fraction
    // is dropped and not rounded.
    unsigned hours = 0, minutes = 0, seconds = 0;
    int used = 0;
    // The %n conversion stores how much was read but does not count in the result of sscanf, hence
    // 3 and not 4.
    if (!text || std::sscanf(text, "%5u:%2u:%2u%n", &hours, &minutes, &seconds, &used) != 3) return -1;
    if (minutes > 59 || seconds > 59) return -1;
    const char* rest = text + used;
    if (*rest == '.')
        for (++rest; *rest >= '0' && *rest <= '9'; ++rest) {
        }
    // Anything left after the seconds or the fraction makes the whole time malformed, so
    // "0:01:30x" is -1.
    if (*rest) return -1;
    // Widened to 64 bits before the multiplication, since the hours may have five digits.
    return int64_t{hours} * 3600 + minutes * 60 + seconds;
}

// A missing argument (NULL) equals nothing, so callers can pass the result of a lookup without
// checking it first.
bool Is(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

const char* StateText(CHostRenderer::Transport state) {
    switch (state) {
    case CHostRenderer::Transport::kPlaying: return "PLAYING";
    case CHostRenderer::Transport::kPaused: return "PAUSED_PLAYBACK";
    default: return "STOPPED";
    }
}

// The variables as the stack's LastChange elements ("val" and "channel" attributes).
class LastChangeElements {
public:
    // The elements point at the names and values inside the variables and copy no text, so the
    // vector passed in must outlive this object. A variable with a channel becomes an element with
    // two attributes, channel and then val; one without has val alone.
    explicit LastChangeElements(const std::vector<CHostRenderer::Variable>& variables) {
        for (const CHostRenderer::Variable& v : variables) {
            const size_t first = m_attributes.size();
            if (v.channel) m_attributes.push_back({const_cast<char*>("channel"), const_cast<char*>(v.channel)});
            m_attributes.push_back({const_cast<char*>("val"), const_cast<char*>(v.value.c_str())});
            m_elements.push_back({const_cast<char*>(v.name), nullptr, &m_attributes[first],
                                  static_cast<uint32_t>(m_attributes.size() - first)});
        }
    }
    const UpnpXmlElement* Data() const { return m_elements.data(); }
    int32_t Count() const { return static_cast<int32_t>(m_elements.size()); }

private:
    std::deque<UpnpNameValuePair> m_attributes;  // never moves what it holds
    std::vector<UpnpXmlElement> m_elements;
};

}  // namespace

// The services learn of the handler in the body, when m_fetch and all other members exist, because
// an action may come in as soon as it is set.
CHostRenderer::CHostRenderer(UpnpGetApiFunc getApi, IUpnpAVTransport* avt, IUpnpRenderingControl* rcs,
                             int64_t bytesPerSecond)
    : m_avt(avt), m_rcs(rcs), m_fetch(getApi, this, bytesPerSecond) {
    m_avt->SetHandler(this);
    m_rcs->SetHandler(this);
}

int32_t CHostRenderer::AddSinkFormats(IUpnpConnectionManager* manager) {
    std::vector<UpnpNameValuePair> formats;
    for (const char* mime : kSinkFormats) formats.push_back({const_cast<char*>(mime), nullptr});
    const UpnpProtocolInfo record = {const_cast<char*>("http-get"), nullptr, formats.data(),
                                     static_cast<uint32_t>(formats.size()), nullptr};
    return manager->AddProtocolInfo(&record);
}

// The services are detached before the fetch is stopped, since an action that came after the stop
// could start another one.
CHostRenderer::~CHostRenderer() {
    m_avt->SetHandler(nullptr);
    m_rcs->SetHandler(nullptr);
    m_fetch.Stop();
}

// The new SID joins the list and gets its full set of variables under one lock. A change made by
// another thread therefore comes either before this, and is part of the initial event, or after
// it, and reaches the SID as an event of its own.
void CHostRenderer::OnSubscribe(IUpnpDevice*, IUpnpServiceDescriptor* service, const char* sid, const sockaddr*,
                                const char*) {
    const bool transport = service->GetKind() == UPNP_SERVICE_KIND_AV_TRANSPORT;
    if (!transport && service->GetKind() != UPNP_SERVICE_KIND_RENDERING_CONTROL) return;
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string>& sids = transport ? m_transportSids : m_renderingSids;
    // The list is in order of arrival, so the first entry is the oldest subscriber. It gets no
    // more events from here on.
    if (sids.size() >= kMaxSubscribers) sids.erase(sids.begin());
    sids.push_back(sid);
    Publish(transport, transport ? TransportVariables() : RenderingVariables(), sid);
}

// A SID that was already dropped to make room is simply not found, and nothing changes.
void CHostRenderer::OnUnsubscribe(IUpnpDevice*, IUpnpServiceDescriptor* service, const char* sid) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string>& sids =
        service->GetKind() == UPNP_SERVICE_KIND_AV_TRANSPORT ? m_transportSids : m_renderingSids;
    sids.erase(std::remove(sids.begin(), sids.end(), sid), sids.end());
}

// False leaves the action to the stack; true means that it was answered here, with a response or
// with a fault. The service is recognised by its pointer, compared after a cast to the common base
// type so that both sides have the same type.
bool CHostRenderer::OnAction(IUpnpDevice*, IUpnpService* service, IUpnpClientHandler* connection,
                             uint32_t actionIndex, const char* actionName, const UpnpNameValuePair* args,
                             int32_t argCount) {
    const bool transport = service == static_cast<IUpnpService*>(m_avt);
    if (!transport && service != static_cast<IUpnpService*>(m_rcs)) return false;
    const Action action = FindAction(transport, actionIndex);
    // Everything else, names of other types included, is the stack's fault 401.
    if (!actionName || !action) return false;
    const int32_t fault = Run(transport, connection, actionName, action, Arguments(args, argCount));
    // Run has released m_lock by now, so a slow connection delays no other action here either.
    if (fault != 0) connection->SendSoapFault(service, fault);
    return true;
}

// The index is looked up only in the table of the service it came in on. To add an action, write
// its method and enter it here; without an entry it stays with the stack.
CHostRenderer::Action CHostRenderer::FindAction(bool transport, uint32_t index) {
    struct Entry {
        uint32_t index;
        Action action;
    };
    static const Entry kTransport[] = {
        {UPNP_AVT_SET_AV_TRANSPORT_URI, &CHostRenderer::SetAVTransportURI},
        {UPNP_AVT_GET_MEDIA_INFO, &CHostRenderer::GetMediaInfo},
        {UPNP_AVT_GET_TRANSPORT_INFO, &CHostRenderer::GetTransportInfo},
        {UPNP_AVT_GET_POSITION_INFO, &CHostRenderer::GetPositionInfo},
        {UPNP_AVT_GET_DEVICE_CAPABILITIES, &CHostRenderer::GetDeviceCapabilities},
        {UPNP_AVT_GET_TRANSPORT_SETTINGS, &CHostRenderer::GetTransportSettings},
        {UPNP_AVT_STOP, &CHostRenderer::Stop},
        {UPNP_AVT_PLAY, &CHostRenderer::Play},
        {UPNP_AVT_PAUSE, &CHostRenderer::Pause},
        {UPNP_AVT_SEEK, &CHostRenderer::Seek},
        {UPNP_AVT_NEXT, &CHostRenderer::Next},
        {UPNP_AVT_PREVIOUS, &CHostRenderer::Previous},
        {UPNP_AVT_GET_CURRENT_TRANSPORT_ACTIONS, &CHostRenderer::GetCurrentTransportActions},
    };
    static const Entry kRendering[] = {
        {UPNP_RCS_LIST_PRESETS, &CHostRenderer::ListPresets}, {UPNP_RCS_SELECT_PRESET, &CHostRenderer::SelectPreset},
        {UPNP_RCS_GET_MUTE, &CHostRenderer::GetMute},         {UPNP_RCS_SET_MUTE, &CHostRenderer::SetMute},
        {UPNP_RCS_GET_VOLUME, &CHostRenderer::GetVolume},     {UPNP_RCS_SET_VOLUME, &CHostRenderer::SetVolume},
    };
    const Entry* begin = transport ? std::begin(kTransport) : std::begin(kRendering);
    const Entry* end = transport ? std::end(kTransport) : std::end(kRendering);
    const Entry* found = std::find_if(begin, end, [index](const Entry& e) { return e.index == index; });
    return found != end ? found->action : nullptr;
}

int32_t CHostRenderer::Run(bool transport, IUpnpClientHandler* connection, const char* name, Action action,
                           const Arguments& args) {
    // The instance is checked here once for all actions, so the methods do not look at it. It is
    // compared as text: "0" passes, while "00" gets the invalid instance code of the service.
    const char* instance = args("InstanceID");
    if (!instance) return kInvalidArgs;
    if (std::strcmp(instance, "0") != 0) return transport ? kTransportInvalidInstance : kRenderingInvalidInstance;
    Reply reply;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const int32_t fault = (this->*action)(args, &reply);
        // A fault returns before anything is published. A method must therefore make all its
        // checks before it changes a member, or subscribers would miss the change.
        if (fault != 0) return fault;
        // Queued with the state that made it, so events keep the order of the changes.
        if (!reply.changed.empty()) Publish(transport, reply.changed);
    }
    // Sent without the lock: a control point that stops reading holds up no one else.
    Answer(transport, connection, name, reply);
    return 0;
}

const char* CHostRenderer::Arguments::operator()(const char* name) const {
    // The first argument of that name wins when there are several. One that is present without a
    // value reads as "", which keeps it apart from a missing one.
    for (int32_t i = 0; i < m_count; ++i)
        if (m_args[i].name && std::strcmp(m_args[i].name, name) == 0) return m_args[i].value ? m_args[i].value : "";
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// AVTransport

int32_t CHostRenderer::SetAVTransportURI(const Arguments& args, Reply* reply) {
    const char* uri = args("CurrentURI");
    if (!uri) return kInvalidArgs;
    const char* metadata = args("CurrentURIMetaData");
    m_uri = uri;
    m_metadata = metadata ? metadata : "";
    // Reset before StartFetch below, which reads it: the new media start at byte 0 and not at the
    // position of the old.
    m_resumeAt = 0;
    m_status = "OK";
    // A new URI keeps the transport playing, now from the new media.
    if (m_state == Transport::kPaused) m_state = Transport::kStopped;
    if (m_state == Transport::kPlaying) StartFetch();
    reply->changed = TransportVariables();
    return 0;
}

int32_t CHostRenderer::GetMediaInfo(const Arguments&, Reply* reply) {
    reply->out = {{"NrTracks", m_uri.empty() ? "0" : "1"},
                  {"MediaDuration", TimeText(m_fetch.Size())},
                  {"CurrentURI", m_uri},
                  {"CurrentURIMetaData", m_metadata},
                  {"NextURI", ""},
                  {"NextURIMetaData", ""},
                  {"PlayMedium", "NETWORK"},
                  {"RecordMedium", "NOT_IMPLEMENTED"},
                  {"WriteStatus", "NOT_IMPLEMENTED"}};
    return 0;
}

int32_t CHostRenderer::GetTransportInfo(const Arguments&, Reply* reply) {
    reply->out = {{"CurrentTransportState", StateText(m_state)},
                  {"CurrentTransportStatus", m_status},
                  {"CurrentSpeed", "1"}};
    return 0;
}

int32_t CHostRenderer::GetPositionInfo(const Arguments&, Reply* reply) {
    const int64_t position = PositionBytes();
    // The counters are bytes, held to INT32_MAX because the service declares them as 32-bit signed
    // integers. Past that point they stand still while the times go on.
    const std::string counter = std::to_string(std::min<int64_t>(position, INT32_MAX));
    reply->out = {{"Track", m_uri.empty() ? "0" : "1"},
                  {"TrackDuration", TimeText(m_fetch.Size())},
                  {"TrackMetaData", m_metadata},
                  {"TrackURI", m_uri},
                  {"RelTime", TimeText(position)},
                  {"AbsTime", TimeText(position)},
                  {"RelCount", counter},
                  {"AbsCount", counter}};
    return 0;
}

int32_t CHostRenderer::GetDeviceCapabilities(const Arguments&, Reply* reply) {
    reply->out = {{"PlayMedia", "NETWORK"}, {"RecMedia", "NOT_IMPLEMENTED"}, {"RecQualityModes", "NOT_IMPLEMENTED"}};
    return 0;
}

int32_t CHostRenderer::GetTransportSettings(const Arguments&, Reply* reply) {
    reply->out = {{"PlayMode", "NORMAL"}, {"RecQualityMode", "NOT_IMPLEMENTED"}};
    return 0;
}

int32_t CHostRenderer::GetCurrentTransportActions(const Arguments&, Reply* reply) {
    reply->out = {{"Actions", CurrentActions()}};
    return 0;
}

int32_t CHostRenderer::Stop(const Arguments&, Reply* reply) {
    // Stopping is accepted in every state. When already stopped it sends no event, yet it still
    // clears a start position that an earlier Seek left behind.
    m_fetch.Stop();
    // With no current run, an end report from the fetch just stopped is ignored in OnFetchEnded.
    m_run = 0;
    m_resumeAt = 0;
    if (m_state != Transport::kStopped) {
        m_state = Transport::kStopped;
        reply->changed = StateVariables(false);
    }
    return 0;
}

int32_t CHostRenderer::Play(const Arguments& args, Reply* reply) {
    const char* speed = args("Speed");
    // Only normal speed exists. A missing Speed counts as "1".
    if (speed && std::strcmp(speed, "1") != 0) return kPlaySpeedNotSupported;
    if (m_uri.empty()) return kTransitionNotAvailable;
    // Play while playing succeeds without a restart or an event. Otherwise the fetch begins at
    // m_resumeAt: where Pause left it, where Seek put it, or 0.
    if (m_state != Transport::kPlaying) {
        m_state = Transport::kPlaying;
        m_status = "OK";
        StartFetch();
        reply->changed = StateVariables(true);
    }
    return 0;
}

int32_t CHostRenderer::Pause(const Arguments&, Reply* reply) {
    if (m_state != Transport::kPlaying) return kTransitionNotAvailable;
    // The position is taken before the fetch is stopped and kept in m_resumeAt, from where the
    // position queries and the next Play read it.
    m_resumeAt = m_fetch.Position();
    m_fetch.Stop();
    m_run = 0;
    m_state = Transport::kPaused;
    reply->changed = StateVariables(false);
    return 0;
}

int32_t CHostRenderer::Seek(const Arguments& args, Reply*) {
    const char* unit = args("Unit");
    const char* target = args("Target");
    if (!unit || !target) return kInvalidArgs;
    // With a single track, relative and absolute time are the same, so both units take the same
    // path.
    if (!Is(unit, "REL_TIME") && !Is(unit, "ABS_TIME")) return kSeekNotSupported;
    if (m_uri.empty()) return kTransitionNotAvailable;
    const int64_t seconds = ReadTime(target);
    if (seconds < 0) return kIllegalSeekTarget;
    // Time becomes an offset through the fixed byte rate: at 16000 bytes per second, "0:01:30" is
    // 90 * 16000 = 1440000.
    const int64_t bytes = seconds * m_fetch.BytesPerSecond();
    const int64_t size = m_fetch.Size();
    // A negative size means that there is no length to check against, and the target is then
    // accepted as it is. A target exactly at the end is allowed.
    if (size >= 0 && bytes > size) return kIllegalSeekTarget;
    // While stopped or paused the offset only waits for the next Play. While playing, a new fetch
    // starts there and gets a new run number, so the end of the old one no longer counts. The
    // state stays the same and no event is sent.
    m_resumeAt = bytes;
    if (m_state == Transport::kPlaying) StartFetch();
    return 0;
}

// The queue holds one track at most: there is none before or after it.
int32_t CHostRenderer::Next(const Arguments&, Reply*) {
    return m_uri.empty() ? kTransitionNotAvailable : kIllegalSeekTarget;
}

int32_t CHostRenderer::Previous(const Arguments&, Reply*) {
    return m_uri.empty() ? kTransitionNotAvailable : kIllegalSeekTarget;
}

// ---------------------------------------------------------------------------------------
// RenderingControl: one preset, and the volume and mute of the Master channel

int32_t CHostRenderer::ListPresets(const Arguments&, Reply* reply) {
    reply->out = {{"CurrentPresetNameList", kPreset}};
    return 0;
}

int32_t CHostRenderer::SelectPreset(const Arguments& args, Reply* reply) {
    if (!Is(args("PresetName"), kPreset)) return kInvalidName;
    // The same values a new renderer starts with. All three variables are published, even when
    // neither volume nor mute was different.
    m_volume = 50;
    m_mute = false;
    reply->changed = RenderingVariables();
    return 0;
}

int32_t CHostRenderer::GetMute(const Arguments& args, Reply* reply) {
    if (!Is(args("Channel"), kChannel)) return kInvalidArgs;
    reply->out = {{"CurrentMute", m_mute ? "1" : "0"}};
    return 0;
}

int32_t CHostRenderer::SetMute(const Arguments& args, Reply* reply) {
    if (!Is(args("Channel"), kChannel)) return kInvalidArgs;
    const char* mute = args("DesiredMute");
    if (!mute) return kInvalidArgs;
    // Both spellings of a UPnP boolean are taken; a value that is none of the four is refused
    // before m_mute is touched.
    const bool on = Is(mute, "1") || Is(mute, "true");
    if (!on && !Is(mute, "0") && !Is(mute, "false")) return kInvalidArgs;
    // Compared before the assignment below, so that setting the present value again is answered
    // but causes no event.
    if (on != m_mute) reply->changed = {{"Mute", kChannel, on ? "1" : "0"}};
    m_mute = on;
    return 0;
}

int32_t CHostRenderer::GetVolume(const Arguments& args, Reply* reply) {
    if (!Is(args("Channel"), kChannel)) return kInvalidArgs;
    reply->out = {{"CurrentVolume", std::to_string(m_volume)}};
    return 0;
}

int32_t CHostRenderer::SetVolume(const Arguments& args, Reply* reply) {
    if (!Is(args("Channel"), kChannel)) return kInvalidArgs;
    uint32_t volume = 0;
    // The limit is left wide open here so that the two errors stay apart: "abc" is an invalid
    // argument (402), while "150" is a number above kMaxVolume and gives 601.
    if (!ReadNumber(args("DesiredVolume"), UINT32_MAX, &volume)) return kInvalidArgs;
    if (volume > kMaxVolume) return kOutOfRange;
    if (volume != m_volume) reply->changed = {{"Volume", kChannel, std::to_string(volume)}};
    m_volume = volume;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Answers and events

void CHostRenderer::Answer(bool transport, IUpnpClientHandler* connection, const char* name, const Reply& reply) {
    // The pairs borrow the text of the reply, which Run keeps until the response has been handed
    // over. An action without out arguments sends an empty list.
    std::vector<UpnpNameValuePair> pairs;
    for (auto& o : reply.out) pairs.push_back({const_cast<char*>(o.first), const_cast<char*>(o.second.c_str())});
    if (ServiceOf(transport)->SendActionResponse(connection, name, pairs.data(), static_cast<int32_t>(pairs.size())) !=
        UPNP_OK)
        std::fprintf(stderr, "the answer to %s could not be sent\n", name);
}

IUpnpAVService* CHostRenderer::ServiceOf(bool transport) const {
    return transport ? static_cast<IUpnpAVService*>(m_avt) : static_cast<IUpnpAVService*>(m_rcs);
}

// Called by m_fetch when a run ends by itself, whether complete or failed. Both leave the
// transport stopped at the beginning; only the status tells them apart, and it stays until the
// next Play or a new URI sets it to OK.
void CHostRenderer::OnFetchEnded(uint64_t run, bool failed, const std::string& why) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Also true after Stop and Pause, which set m_run to 0.
    if (run != m_run) return;  // a fetch already replaced
    if (failed) {
        // The URI came from the network, and so may the reason: no line breaks of theirs.
        std::vector<char> uri(m_uri.size() * 4 + 1), reason(why.size() * 4 + 1);
        EscapeControlCharacters(m_uri.data(), m_uri.size(), uri.data(), uri.size());
        EscapeControlCharacters(why.data(), why.size(), reason.data(), reason.size());
        std::fprintf(stderr, "cannot fetch %s: %s\n", uri.data(), reason.data());
    }
    m_run = 0;
    m_resumeAt = 0;
    m_state = Transport::kStopped;
    m_status = failed ? "ERROR_OCCURRED" : "OK";
    Publish(true, StateVariables(true));
}

// Callers hold m_lock, and that matters: a fetch that ends at once must wait for the lock in
// OnFetchEnded, and by then m_run has its number. Without the lock its end could be taken for that
// of an older run, and the state would stay PLAYING.
void CHostRenderer::StartFetch() { m_run = m_fetch.Start(m_uri, m_resumeAt); }

// Outside of playing, the position is where the next Play would start: the point of the pause, a
// Seek target, or 0.
int64_t CHostRenderer::PositionBytes() { return m_state == Transport::kPlaying ? m_fetch.Position() : m_resumeAt; }

std::string CHostRenderer::TimeText(int64_t bytes) const {
    // Zero and negative byte counts, such as an unknown size, come out as "0:00:00". At 16000
    // bytes per second, 1000000 bytes are 62 whole seconds, "0:01:02".
    const int64_t seconds = bytes > 0 ? bytes / m_fetch.BytesPerSecond() : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", seconds / 3600, static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
    return text;
}

std::string CHostRenderer::CurrentActions() const {
    // Without a URI both Play and Seek refuse, so nothing is offered. Next and Previous appear in
    // none of the lists because they fail in every state. Keep the lists in step with the checks
    // in the action methods.
    if (m_uri.empty()) return "";
    switch (m_state) {
    case Transport::kPlaying: return "Stop,Pause,Seek";
    case Transport::kPaused: return "Play,Stop,Seek";
    default: return "Play,Seek";
    }
}

std::vector<CHostRenderer::Variable> CHostRenderer::TransportVariables() {
    // The complete set, for a new subscriber and for a new URI. The one track is the whole media,
    // so track and media share the duration, the URI and the metadata.
    const std::string duration = TimeText(m_fetch.Size());
    return {{"TransportState", nullptr, StateText(m_state)},
            {"TransportStatus", nullptr, m_status},
            {"PlaybackStorageMedium", nullptr, "NETWORK"},
            {"CurrentPlayMode", nullptr, "NORMAL"},
            {"TransportPlaySpeed", nullptr, "1"},
            {"NumberOfTracks", nullptr, m_uri.empty() ? "0" : "1"},
            {"CurrentTrack", nullptr, m_uri.empty() ? "0" : "1"},
            {"AVTransportURI", nullptr, m_uri},
            {"AVTransportURIMetaData", nullptr, m_metadata},
            {"CurrentTrackURI", nullptr, m_uri},
            {"CurrentTrackMetaData", nullptr, m_metadata},
            {"CurrentMediaDuration", nullptr, duration},
            {"CurrentTrackDuration", nullptr, duration},
            {"CurrentTransportActions", nullptr, CurrentActions()}};
}

// The status is asked for where it may have changed too, in Play and at the end of a fetch. Stop
// and Pause leave it alone and so leave it out.
std::vector<CHostRenderer::Variable> CHostRenderer::StateVariables(bool withStatus) const {
    std::vector<Variable> variables = {{"TransportState", nullptr, StateText(m_state)}};
    if (withStatus) variables.push_back({"TransportStatus", nullptr, m_status});
    variables.push_back({"CurrentTransportActions", nullptr, CurrentActions()});
    return variables;
}

std::vector<CHostRenderer::Variable> CHostRenderer::RenderingVariables() {
    return {{"PresetNameList", nullptr, kPreset},
            {"Volume", kChannel, std::to_string(m_volume)},
            {"Mute", kChannel, m_mute ? "1" : "0"}};
}

// Callers hold m_lock, which guards the SID lists and fixes the order of events. The elements are
// built once and used for each receiver.
void CHostRenderer::Publish(bool transport, const std::vector<Variable>& variables, const char* sid) {
    const LastChangeElements elements(variables);
    const auto send = [&](const char* to) {
        // A failure is only reported, so the remaining subscribers still get the event and the
        // action that caused it still succeeds.
        if (ServiceOf(transport)->SendLastChange("0", elements.Data(), elements.Count(), to) == UPNP_FAILED)
            std::fprintf(stderr, "a LastChange event could not be written\n");
    };
    if (sid) {
        send(sid);
        return;
    }
    for (const std::string& each : transport ? m_transportSids : m_renderingSids) send(each.c_str());
}
