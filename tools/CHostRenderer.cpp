#include "CHostRenderer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// Action indexes of the two services.
enum : uint32_t {
    kSetAVTransportURI = 0, kGetMediaInfo = 2, kGetTransportInfo = 3, kGetPositionInfo = 4,
    kGetDeviceCapabilities = 5, kGetTransportSettings = 6, kStop = 7, kPlay = 8, kPause = 9, kSeek = 11,
    kGetCurrentTransportActions = 16,
};
enum : uint32_t { kListPresets = 0, kSelectPreset = 1, kGetMute = 26, kSetMute = 27, kGetVolume = 28, kSetVolume = 29 };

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

const char kPreset[] = "FactoryDefaults";

const char* Argument(const UpnpNameValuePair* args, int32_t count, const char* name) {
    for (int32_t i = 0; i < count; ++i)
        if (args[i].name && std::strcmp(args[i].name, name) == 0) return args[i].value ? args[i].value : "";
    return nullptr;
}

// A decimal number without sign or spaces, at most max.
bool ReadNumber(const char* text, uint32_t max, uint32_t* out) {
    if (!text || !*text || std::strlen(text) > 9) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    *out = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return *out <= max;
}

// "H+:MM:SS" with an optional fraction, in whole seconds; -1 when malformed.
int64_t ReadTime(const char* text) {
    unsigned hours = 0, minutes = 0, seconds = 0;
    int used = 0;
    if (!text || std::sscanf(text, "%5u:%2u:%2u%n", &hours, &minutes, &seconds, &used) != 3) return -1;
    if (minutes > 59 || seconds > 59) return -1;
    const char* rest = text + used;
    if (*rest == '.')
        for (++rest; *rest >= '0' && *rest <= '9'; ++rest) {
        }
    if (*rest) return -1;
    return int64_t{hours} * 3600 + minutes * 60 + seconds;
}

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

CHostRenderer::CHostRenderer(UpnpGetApiFunc getApi, IUpnpAVTransport* avt, IUpnpRenderingControl* rcs,
                             int64_t bytesPerSecond)
    : m_avt(avt), m_rcs(rcs), m_fetch(getApi, this, bytesPerSecond) {
    m_avt->SetHandler(this);
    m_rcs->SetHandler(this);
}

CHostRenderer::~CHostRenderer() {
    m_avt->SetHandler(nullptr);
    m_rcs->SetHandler(nullptr);
    m_fetch.Stop();
}

void CHostRenderer::OnSubscribe(IUpnpDevice*, IUpnpServiceDescriptor* service, const char* sid, const sockaddr*,
                                const char*) {
    const bool transport = service->GetKind() == UPNP_SERVICE_KIND_AV_TRANSPORT;
    if (!transport && service->GetKind() != UPNP_SERVICE_KIND_RENDERING_CONTROL) return;
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string>& sids = transport ? m_transportSids : m_renderingSids;
    if (sids.size() >= kMaxSubscribers) sids.erase(sids.begin());
    sids.push_back(sid);
    Publish(transport, transport ? TransportVariables() : RenderingVariables(), sid);
}

void CHostRenderer::OnUnsubscribe(IUpnpDevice*, IUpnpServiceDescriptor* service, const char* sid) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string>& sids =
        service->GetKind() == UPNP_SERVICE_KIND_AV_TRANSPORT ? m_transportSids : m_renderingSids;
    sids.erase(std::remove(sids.begin(), sids.end(), sid), sids.end());
}

bool CHostRenderer::OnAction(IUpnpDevice*, IUpnpService* service, IUpnpClientHandler* connection,
                             uint32_t actionIndex, const char* actionName, const UpnpNameValuePair* args,
                             int32_t argCount) {
    static const uint32_t kTransportActions[] = {kSetAVTransportURI, kGetMediaInfo, kGetTransportInfo,
                                                 kGetPositionInfo, kGetDeviceCapabilities, kGetTransportSettings,
                                                 kStop, kPlay, kPause, kSeek, kGetCurrentTransportActions};
    static const uint32_t kRenderingActions[] = {kListPresets, kSelectPreset, kGetMute, kSetMute, kGetVolume,
                                                 kSetVolume};
    const bool transport = service == static_cast<IUpnpService*>(m_avt);
    if (!transport && service != static_cast<IUpnpService*>(m_rcs)) return false;
    const uint32_t* begin = transport ? std::begin(kTransportActions) : std::begin(kRenderingActions);
    const uint32_t* end = transport ? std::end(kTransportActions) : std::end(kRenderingActions);
    // Everything else, names of other types included, is the stack's fault 401.
    if (!actionName || std::find(begin, end, actionIndex) == end) return false;

    const char* instance = Argument(args, argCount, "InstanceID");
    int32_t fault = 0;
    if (!instance) {
        fault = kInvalidArgs;
    } else if (std::strcmp(instance, "0") != 0) {
        fault = transport ? kTransportInvalidInstance : kRenderingInvalidInstance;
    } else {
        std::lock_guard<std::mutex> guard(m_lock);
        fault = transport ? TransportAction(connection, actionIndex, actionName, args, argCount)
                          : RenderingAction(connection, actionIndex, actionName, args, argCount);
    }
    if (fault != 0) connection->SendSoapFault(service, fault);
    return true;
}

int32_t CHostRenderer::TransportAction(IUpnpClientHandler* connection, uint32_t index, const char* name,
                                       const UpnpNameValuePair* args, int32_t count) {
    std::vector<std::pair<const char*, std::string>> out;
    std::vector<Variable> changed;
    switch (index) {
    case kSetAVTransportURI: {
        const char* uri = Argument(args, count, "CurrentURI");
        if (!uri) return kInvalidArgs;
        const char* metadata = Argument(args, count, "CurrentURIMetaData");
        m_uri = uri;
        m_metadata = metadata ? metadata : "";
        m_resumeAt = 0;
        m_status = "OK";
        // A new URI keeps the transport playing, now from the new media.
        if (m_state == Transport::kPaused) m_state = Transport::kStopped;
        if (m_state == Transport::kPlaying) StartFetch();
        changed = TransportVariables();
        break;
    }
    case kGetMediaInfo:
        out = {{"NrTracks", m_uri.empty() ? "0" : "1"},
               {"MediaDuration", TimeText(m_fetch.Size())},
               {"CurrentURI", m_uri},
               {"CurrentURIMetaData", m_metadata},
               {"NextURI", ""},
               {"NextURIMetaData", ""},
               {"PlayMedium", "NETWORK"},
               {"RecordMedium", "NOT_IMPLEMENTED"},
               {"WriteStatus", "NOT_IMPLEMENTED"}};
        break;
    case kGetTransportInfo:
        out = {{"CurrentTransportState", StateText(m_state)}, {"CurrentTransportStatus", m_status}, {"CurrentSpeed", "1"}};
        break;
    case kGetPositionInfo: {
        const int64_t position = PositionBytes();
        const std::string counter = std::to_string(std::min<int64_t>(position, INT32_MAX));
        out = {{"Track", m_uri.empty() ? "0" : "1"},
               {"TrackDuration", TimeText(m_fetch.Size())},
               {"TrackMetaData", m_metadata},
               {"TrackURI", m_uri},
               {"RelTime", TimeText(position)},
               {"AbsTime", TimeText(position)},
               {"RelCount", counter},
               {"AbsCount", counter}};
        break;
    }
    case kGetDeviceCapabilities:
        out = {{"PlayMedia", "NETWORK"}, {"RecMedia", "NOT_IMPLEMENTED"}, {"RecQualityModes", "NOT_IMPLEMENTED"}};
        break;
    case kGetTransportSettings:
        out = {{"PlayMode", "NORMAL"}, {"RecQualityMode", "NOT_IMPLEMENTED"}};
        break;
    case kGetCurrentTransportActions:
        out = {{"Actions", CurrentActions()}};
        break;
    case kStop:
        m_fetch.Stop();
        m_run = 0;
        m_resumeAt = 0;
        if (m_state != Transport::kStopped) {
            m_state = Transport::kStopped;
            changed = {{"TransportState", nullptr, StateText(m_state)}, {"CurrentTransportActions", nullptr, CurrentActions()}};
        }
        break;
    case kPlay: {
        const char* speed = Argument(args, count, "Speed");
        if (speed && std::strcmp(speed, "1") != 0) return kPlaySpeedNotSupported;
        if (m_uri.empty()) return kTransitionNotAvailable;
        if (m_state != Transport::kPlaying) {
            m_state = Transport::kPlaying;
            m_status = "OK";
            StartFetch();
            changed = {{"TransportState", nullptr, StateText(m_state)},
                       {"TransportStatus", nullptr, m_status},
                       {"CurrentTransportActions", nullptr, CurrentActions()}};
        }
        break;
    }
    case kPause:
        if (m_state != Transport::kPlaying) return kTransitionNotAvailable;
        m_resumeAt = m_fetch.Position();
        m_fetch.Stop();
        m_run = 0;
        m_state = Transport::kPaused;
        changed = {{"TransportState", nullptr, StateText(m_state)}, {"CurrentTransportActions", nullptr, CurrentActions()}};
        break;
    case kSeek: {
        const int32_t fault = Seek(Argument(args, count, "Unit"), Argument(args, count, "Target"));
        if (fault != 0) return fault;
        break;
    }
    default:
        return kInvalidArgs;  // not reached: OnAction lets only the cases above through
    }
    Answer(true, connection, name, out, changed);
    return 0;
}

int32_t CHostRenderer::Seek(const char* unit, const char* target) {
    if (!unit || !target) return kInvalidArgs;
    if (std::strcmp(unit, "REL_TIME") != 0 && std::strcmp(unit, "ABS_TIME") != 0) return kSeekNotSupported;
    if (m_uri.empty()) return kTransitionNotAvailable;
    const int64_t seconds = ReadTime(target);
    if (seconds < 0) return kIllegalSeekTarget;
    const int64_t bytes = seconds * m_fetch.BytesPerSecond();
    const int64_t size = m_fetch.Size();
    if (size >= 0 && bytes > size) return kIllegalSeekTarget;
    m_resumeAt = bytes;
    if (m_state == Transport::kPlaying) StartFetch();
    return 0;
}

int32_t CHostRenderer::RenderingAction(IUpnpClientHandler* connection, uint32_t index, const char* name,
                                       const UpnpNameValuePair* args, int32_t count) {
    std::vector<std::pair<const char*, std::string>> out;
    std::vector<Variable> changed;
    const char* channel = Argument(args, count, "Channel");
    const bool needsChannel = index == kGetMute || index == kSetMute || index == kGetVolume || index == kSetVolume;
    if (needsChannel && (!channel || std::strcmp(channel, "Master") != 0)) return kInvalidArgs;
    switch (index) {
    case kListPresets:
        out = {{"CurrentPresetNameList", kPreset}};
        break;
    case kSelectPreset: {
        const char* preset = Argument(args, count, "PresetName");
        if (!preset || std::strcmp(preset, kPreset) != 0) return kInvalidName;
        m_volume = 50;
        m_mute = false;
        changed = RenderingVariables();
        break;
    }
    case kGetMute:
        out = {{"CurrentMute", m_mute ? "1" : "0"}};
        break;
    case kSetMute: {
        const char* mute = Argument(args, count, "DesiredMute");
        if (!mute) return kInvalidArgs;
        const bool on = std::strcmp(mute, "1") == 0 || std::strcmp(mute, "true") == 0;
        if (!on && std::strcmp(mute, "0") != 0 && std::strcmp(mute, "false") != 0) return kInvalidArgs;
        if (on != m_mute) changed = {{"Mute", "Master", on ? "1" : "0"}};
        m_mute = on;
        break;
    }
    case kGetVolume:
        out = {{"CurrentVolume", std::to_string(m_volume)}};
        break;
    case kSetVolume: {
        uint32_t volume = 0;
        const char* desired = Argument(args, count, "DesiredVolume");
        if (!ReadNumber(desired, UINT32_MAX, &volume)) return kInvalidArgs;
        if (volume > kMaxVolume) return kOutOfRange;
        if (volume != m_volume) changed = {{"Volume", "Master", std::to_string(volume)}};
        m_volume = volume;
        break;
    }
    default:
        return kInvalidArgs;  // not reached: OnAction lets only the cases above through
    }
    Answer(false, connection, name, out, changed);
    return 0;
}

void CHostRenderer::Answer(bool transport, IUpnpClientHandler* connection, const char* name,
                           const std::vector<std::pair<const char*, std::string>>& out,
                           const std::vector<Variable>& changed) {
    std::vector<UpnpNameValuePair> pairs;
    for (auto& o : out) pairs.push_back({const_cast<char*>(o.first), const_cast<char*>(o.second.c_str())});
    const int32_t count = static_cast<int32_t>(pairs.size());
    // Answered before the event, so the control point knows the change came from it.
    const int32_t rc = transport ? m_avt->SendActionResponse(connection, name, pairs.data(), count)
                                 : m_rcs->SendActionResponse(connection, name, pairs.data(), count);
    if (rc != 0) std::fprintf(stderr, "the answer to %s could not be sent\n", name);
    if (!changed.empty()) Publish(transport, changed);
}

void CHostRenderer::OnFetchEnded(uint64_t run, bool failed, const std::string& why) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (run != m_run) return;  // a fetch already replaced
    if (failed) std::fprintf(stderr, "cannot fetch %s: %s\n", m_uri.c_str(), why.c_str());
    m_run = 0;
    m_resumeAt = 0;
    m_state = Transport::kStopped;
    m_status = failed ? "ERROR_OCCURRED" : "OK";
    Publish(true, {{"TransportState", nullptr, StateText(m_state)},
                   {"TransportStatus", nullptr, m_status},
                   {"CurrentTransportActions", nullptr, CurrentActions()}});
}

void CHostRenderer::StartFetch() { m_run = m_fetch.Start(m_uri, m_resumeAt); }

int64_t CHostRenderer::PositionBytes() { return m_state == Transport::kPlaying ? m_fetch.Position() : m_resumeAt; }

std::string CHostRenderer::TimeText(int64_t bytes) const {
    const int64_t seconds = bytes > 0 ? bytes / m_fetch.BytesPerSecond() : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", seconds / 3600, static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
    return text;
}

std::string CHostRenderer::CurrentActions() const {
    if (m_uri.empty()) return "";
    switch (m_state) {
    case Transport::kPlaying: return "Stop,Pause,Seek";
    case Transport::kPaused: return "Play,Stop,Seek";
    default: return "Play,Seek";
    }
}

std::vector<CHostRenderer::Variable> CHostRenderer::TransportVariables() {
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

std::vector<CHostRenderer::Variable> CHostRenderer::RenderingVariables() {
    return {{"PresetNameList", nullptr, kPreset},
            {"Volume", "Master", std::to_string(m_volume)},
            {"Mute", "Master", m_mute ? "1" : "0"}};
}

void CHostRenderer::Publish(bool transport, const std::vector<Variable>& variables, const char* sid) {
    const LastChangeElements elements(variables);
    const auto send = [&](const char* to) {
        const int32_t rc = transport ? m_avt->SendLastChange("0", elements.Data(), elements.Count(), to)
                                     : m_rcs->SendLastChange("0", elements.Data(), elements.Count(), to);
        if (rc == -1) std::fprintf(stderr, "a LastChange event could not be written\n");
    };
    if (sid) {
        send(sid);
        return;
    }
    for (const std::string& each : transport ? m_transportSids : m_renderingSids) send(each.c_str());
}
