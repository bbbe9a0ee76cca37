#pragma once
// The host program's media renderer: the handler of its AVTransport and RenderingControl
// services. It keeps the transport state (STOPPED, PLAYING, PAUSED_PLAYBACK) over one
// media URL, which it "plays" by fetching it (CHostMediaFetch), and the volume and mute
// of the Master channel. Each subscriber gets its initial LastChange, every change is
// published to all of them, and actions it does not know are left to the stack's 401.
// It discards what it fetches, so it accepts every media format the stack knows of.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CHostMediaFetch.h"
#include "IUpnpAVActionHandler.h"
#include "IUpnpAVTransport.h"
#include "IUpnpConnectionManager.h"
#include "IUpnpRenderingControl.h"

class CHostRenderer : public Quorvan::Nevrasca::UpnpStack::IUpnpAVActionHandler, public CHostMediaFetch::IListener {
public:
    enum class Transport { kStopped, kPlaying, kPaused };
    // One LastChange variable: its name, the channel attribute (or NULL) and its value.
    struct Variable {
        const char* name;
        const char* channel;
        std::string value;
    };
    // Subscribers remembered per service; the oldest is forgotten past this (a
    // subscription that expired is never reported).
    static constexpr size_t kMaxSubscribers = 64;
    static constexpr uint32_t kMaxVolume = 100;

    // The services are the host's; they must outlive the renderer, which sets itself as
    // their handler.
    CHostRenderer(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpAVTransport* avt,
                  Quorvan::Nevrasca::UpnpStack::IUpnpRenderingControl* rcs,
                  int64_t bytesPerSecond = CHostMediaFetch::kDefaultBytesPerSecond);
    ~CHostRenderer() override;

    // Registers the formats the renderer accepts, over http-get from any network, with its
    // ConnectionManager: the manager's result.
    static int32_t AddSinkFormats(Quorvan::Nevrasca::UpnpStack::IUpnpConnectionManager* manager);

    // IUpnpAVActionHandler
    void OnSubscribe(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* device,
                     Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* service, const char* sid,
                     const sockaddr* callbackAddress, const char* callbackPath) override;
    void OnUnsubscribe(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* device,
                       Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* service, const char* sid) override;
    bool OnAction(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* device, Quorvan::Nevrasca::UpnpStack::IUpnpService* service,
                  Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, uint32_t actionIndex,
                  const char* actionName, const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* args,
                  int32_t argCount) override;

    // CHostMediaFetch::IListener
    void OnFetchEnded(uint64_t run, bool failed, const std::string& why) override;

private:
    // What an action answers: its out arguments, and the variables it changed (sent as
    // LastChange after the answer).
    struct Reply {
        std::vector<std::pair<const char*, std::string>> out;
        std::vector<Variable> changed;
    };
    // The arguments of one action, by name: the value ("" for an empty element), or NULL
    // when the action has no such argument.
    class Arguments {
    public:
        Arguments(const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* args, int32_t count)
            : m_args(args), m_count(count) {}
        const char* operator()(const char* name) const;

    private:
        const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* m_args;
        int32_t m_count;
    };
    // One action of InstanceID 0: 0 with the reply filled in, or the error code to answer
    // with. With m_lock held.
    using Action = int32_t (CHostRenderer::*)(const Arguments& args, Reply* reply);

    // The renderer's action for an index of that service; NULL for one it leaves to the
    // stack's fault 401.
    static Action FindAction(bool transport, uint32_t index);
    // Checks the instance, runs the action and answers it. The error code to answer with,
    // or 0 once answered.
    int32_t Run(bool transport, Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* name,
                Action action, const Arguments& args);

    // AVTransport
    int32_t SetAVTransportURI(const Arguments& args, Reply* reply);
    int32_t GetMediaInfo(const Arguments& args, Reply* reply);
    int32_t GetTransportInfo(const Arguments& args, Reply* reply);
    int32_t GetPositionInfo(const Arguments& args, Reply* reply);
    int32_t GetDeviceCapabilities(const Arguments& args, Reply* reply);
    int32_t GetTransportSettings(const Arguments& args, Reply* reply);
    int32_t GetCurrentTransportActions(const Arguments& args, Reply* reply);
    int32_t Stop(const Arguments& args, Reply* reply);
    int32_t Play(const Arguments& args, Reply* reply);
    int32_t Pause(const Arguments& args, Reply* reply);
    int32_t Seek(const Arguments& args, Reply* reply);
    int32_t Next(const Arguments& args, Reply* reply);
    int32_t Previous(const Arguments& args, Reply* reply);
    // RenderingControl
    int32_t ListPresets(const Arguments& args, Reply* reply);
    int32_t SelectPreset(const Arguments& args, Reply* reply);
    int32_t GetMute(const Arguments& args, Reply* reply);
    int32_t SetMute(const Arguments& args, Reply* reply);
    int32_t GetVolume(const Arguments& args, Reply* reply);
    int32_t SetVolume(const Arguments& args, Reply* reply);

    // Sends the response with the out arguments (without the lock).
    void Answer(bool transport, Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* name,
                const Reply& reply);
    Quorvan::Nevrasca::UpnpStack::IUpnpAVService* ServiceOf(bool transport) const;

    // With m_lock held.
    std::vector<Variable> TransportVariables();
    std::vector<Variable> RenderingVariables();
    // The transport state and its actions, with the status between them when asked for.
    std::vector<Variable> StateVariables(bool withStatus) const;
    int64_t PositionBytes();
    std::string TimeText(int64_t bytes) const;
    std::string CurrentActions() const;
    void StartFetch();
    // Sends the variables to one SID, or to every subscriber of the service (sid NULL).
    void Publish(bool transport, const std::vector<Variable>& variables, const char* sid = nullptr);

    Quorvan::Nevrasca::UpnpStack::IUpnpAVTransport* m_avt;
    Quorvan::Nevrasca::UpnpStack::IUpnpRenderingControl* m_rcs;
    std::mutex m_lock;  // before the services' locks
    Transport m_state = Transport::kStopped;
    std::string m_status = "OK";
    std::string m_uri;
    std::string m_metadata;
    int64_t m_resumeAt = 0;  // entity bytes where the next Play starts
    uint64_t m_run = 0;      // the fetch that plays now; 0 none
    uint32_t m_volume = 50;
    bool m_mute = false;
    std::vector<std::string> m_transportSids;
    std::vector<std::string> m_renderingSids;
    // Last: its threads end before anything else of the renderer goes.
    CHostMediaFetch m_fetch;
};
