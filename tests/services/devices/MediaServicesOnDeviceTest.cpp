// The ConnectionManager and the registrar answering on started MediaServer and
// MediaRenderer devices over loopback: SOAP answers and faults as a control point sees
// them, the SERVER header, and the events each subscriber gets. Started devices send
// ssdp:alive, so these share the port-1900 lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "IUpnpMediaReceiverRegistrar.h"
#include "MediaTestSupport.h"
#include "UpnpMediaDevices.h"
#include "support/DeviceDoubles.h"
#include "support/ServiceDoubles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// Talks to both services over real HTTP, as a control point would. Each test creates the services
// for a device, adds them under a name that becomes their path ("cm" gives /cm/control and
// /cm/event), starts the device, then posts actions or subscribes. Whole bodies are compared where
// the exact text counts, single elements elsewhere. A server presents its records as Source and a
// renderer as Sink, so tests that compare the two roles use ServerAndRenderer, which runs both
// devices side by side.
const std::string kCmType = "urn:schemas-upnp-org:service:ConnectionManager:1";
const std::string kRegistrarType = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";
// The start shared by the expected event bodies; each test appends its properties and the closing
// tag. It is a char array, so it has to be wrapped in std::string before a literal can be added
// with +.
const char kPropertySetStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";

// Without a line end, find gives npos and the whole text is returned, so a cut-off or empty
// response shows up in the failed comparison.
std::string Status(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Gives the errorCode only for a 500 response and the status line for others. An action that
// wrongly succeeds thus compares as "HTTP/1.1 200 OK" against "401", and the failure tells what
// came instead.
std::string FaultCode(const std::string& response) {
    return Status(response) == "HTTP/1.1 500 Internal Server Error" ? ElementText(response, "errorCode")
                                                                     : Status(response);
}

// Each {action element, SOAPACTION (NULL: the service type, '#' and the action)} is
// answered with fault 401.
void ExpectInvalidActions(uint16_t port, const std::string& control, const std::string& type,
                          const std::vector<std::pair<const char*, const char*>>& requests) {
    for (const auto& r : requests) {
        // "-" asks PostAction for the usual header, the service type with '#' and the action. A
        // text in the request's second field replaces that header, so it can disagree with the
        // action element in the body.
        const std::string response = PostAction(port, control, type, r.first, "", r.second ? r.second : "-");
        EXPECT_EQ(FaultCode(response), "401") << response;
        EXPECT_EQ(ElementText(response, "errorDescription"), "Invalid Action");
    }
}

TEST(MediaServicesOnDevice, RegistrarGrantsEveryReceiver) {
    StartedDevice<CUpnpMediaServer> server;
    // The service is created for the device it is then added to, and it is added before Start.
    server.Add(GetUpnpMediaReceiverRegistrarService(nullptr, server.Get()), "registrar");
    server.Start();

    // argument names the single out argument expected, whose value is 1 in each case. The inputs
    // vary from an empty DeviceID to a registration message with escaped junk and no message at
    // all, to show that the answer does not depend on them.
    struct Case {
        const char* action;
        const char* arguments;
        const char* argument;
    } cases[] = {
        {"IsAuthorized", "<DeviceID></DeviceID>", "Result"},
        {"IsAuthorized", "<DeviceID>uuid:anything</DeviceID>", "Result"},
        {"IsValidated", "<DeviceID>x</DeviceID>", "Result"},
        {"RegisterDevice", "<RegistrationReqMsg>AAECAwQ=&lt;junk&gt;</RegistrationReqMsg>", "RegistrationRespMsg"},
        {"RegisterDevice", "", "RegistrationRespMsg"},
    };
    for (const Case& c : cases) {
        const std::string response = PostAction(server.port, "/registrar/control", kRegistrarType, c.action, c.arguments);
        ASSERT_EQ(Status(response), "HTTP/1.1 200 OK") << response;
        EXPECT_EQ(HeaderOf(response, "Server"), UPNP_MEDIA_SERVER_SERVER_TEXT);
        // Compares the complete envelope, so namespaces, element order and the final newline count
        // too. For IsAuthorized the inner part is an IsAuthorizedResponse element in the
        // registrar's namespace that holds a Result of 1.
        EXPECT_EQ(BodyOf(response),
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                  "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" + std::string(c.action) +
                      "Response xmlns:u=\"" + kRegistrarType + "\"><" + c.argument + ">1</" + c.argument + "></u:" +
                      c.action + "Response></s:Body></s:Envelope>\n");
    }
    // Action names are case-sensitive, and the action element alone is not enough: a header with
    // version 2 of the service type, or with nothing after '#', is refused although the body names
    // a real action.
    ExpectInvalidActions(server.port, "/registrar/control", kRegistrarType,
                         {{"isauthorized", nullptr},
                          {"Unregister", nullptr},
                          {"IsAuthorized", "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:2#IsAuthorized"},
                          {"IsAuthorized", "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1#"}});

    // The receiver has to exist before the subscription, because its callback address goes into
    // the request and the first event follows without any further action.
    NotifyReceiver receiver;
    const std::string answer = SubscribeTo(server.port, "/registrar/event", receiver.Callback("/registrar"));
    ASSERT_EQ(Status(answer), "HTTP/1.1 200 OK") << answer;
    const std::vector<std::string> events = receiver.WaitFor(1);
    // Fatal, because the next check indexes the list; a wait that comes back short must end the
    // test here.
    ASSERT_EQ(events.size(), 1u);
    // The initial event carries all four counters in this order, each starting at 1.
    EXPECT_EQ(BodyOf(events[0]),
              std::string(kPropertySetStart) +
                  "<e:property><AuthorizationGrantedUpdateID>1</AuthorizationGrantedUpdateID></e:property>"
                  "<e:property><AuthorizationDeniedUpdateID>1</AuthorizationDeniedUpdateID></e:property>"
                  "<e:property><ValidationSucceededUpdateID>1</ValidationSucceededUpdateID></e:property>"
                  "<e:property><ValidationRevokedUpdateID>1</ValidationRevokedUpdateID></e:property>"
                  "</e:propertyset>\n");
}

// Record sets and the exact list each gives: a server offers them as Source.
TEST(MediaServicesOnDevice, ProtocolInfoLists) {
    using F = ProtocolRecord::Format;
    struct Case {
        std::vector<ProtocolRecord> records;
        std::string list;
    };
    std::vector<Case> cases;
    // A manager without records still answers the action, with an empty list.
    cases.push_back({{}, ""});
    // Each named format becomes one entry, and a format without a name adds none. The format's own
    // value "X;" does not show up: the fourth field comes from the record's additionalInfo, which
    // is null here and is written as "*".
    cases.push_back({{ProtocolRecord("http-get", nullptr, nullptr, {{"audio/mpeg", nullptr}, {"video/mpeg", "X;"}}),
                      ProtocolRecord("http-get", nullptr, nullptr, {{nullptr, "only info"}})},
                     "http-get:*:audio/mpeg:*,http-get:*:video/mpeg:*"});
    // A record without formats adds neither an entry nor a stray comma. The second record shows
    // where its texts go: network in the second field, additionalInfo in the fourth.
    cases.push_back({{ProtocolRecord("http-get", nullptr, nullptr, {}),
                      ProtocolRecord("http-get", "192.168.1.0", "DLNA.ORG_PN=JPEG_LRG", {F{"image/jpeg", nullptr}})},
                     "http-get:192.168.1.0:image/jpeg:DLNA.ORG_PN=JPEG_LRG"});
    // Semicolons and equals signs in a MIME type pass unchanged, while '<' and '&' are escaped for
    // XML. The expected text holds the escaped form because ElementText is compared with the text
    // as sent.
    cases.push_back({{ProtocolRecord("http-get", "*", "*", {{"audio/L16;rate=44100;channels=2", nullptr}}),
                      ProtocolRecord("rtsp-rtp-udp", nullptr, nullptr, {{"video/mp4", nullptr}, {"a<b&c", nullptr}})},
                     "http-get:*:audio/L16;rate=44100;channels=2:*,rtsp-rtp-udp:*:video/mp4:*,"
                     "rtsp-rtp-udp:*:a&lt;b&amp;c:*"});

    StartedDevice<CUpnpMediaServer> server;
    for (size_t i = 0; i < cases.size(); ++i) {
        // One server carries all the cases as cm0, cm1 and so on, so the index in the path leads
        // back to the case, and no manager may show another's records.
        IUpnpConnectionManager* manager =
            server.Add(GetUpnpConnectionManagerService(nullptr, server.Get()), "cm" + std::to_string(i));
        for (const ProtocolRecord& record : cases[i].records) ASSERT_EQ(manager->AddProtocolInfo(record.Get()), 0);
    }
    server.Start();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string response =
            PostAction(server.port, "/cm" + std::to_string(i) + "/control", kCmType, "GetProtocolInfo", "");
        ASSERT_EQ(Status(response), "HTTP/1.1 200 OK") << response;
        const std::string body = BodyOf(response);
        EXPECT_EQ(ElementText(body, "Source"), cases[i].list) << i;
        EXPECT_EQ(ElementText(body, "Sink"), "") << i;
        // The argument order depends on the device: a server writes the empty Sink first and then
        // its Source, a renderer the other way round.
        EXPECT_LT(body.find("<Sink"), body.find("<Source")) << body;
    }
}

// A renderer accepts what its records name (Sink), so its one connection is an Input;
// the unimplemented actions and near-misses get 401.
TEST(MediaServicesOnDevice, RendererConnectionManager) {
    StartedDevice<CUpnpMediaRenderer> renderer;
    IUpnpConnectionManager* manager = renderer.Add(GetUpnpConnectionManagerService(nullptr, renderer.Get()), "cm");
    const ProtocolRecord record("http-get", nullptr, nullptr, {{"audio/mpeg", nullptr}, {"video/mp4", nullptr}});
    ASSERT_EQ(manager->AddProtocolInfo(record.Get()), 0);
    renderer.Start();

    const std::string info = PostAction(renderer.port, "/cm/control", kCmType, "GetProtocolInfo", "");
    ASSERT_EQ(Status(info), "HTTP/1.1 200 OK") << info;
    EXPECT_EQ(HeaderOf(info, "Server"), UPNP_MEDIA_RENDERER_SERVER_TEXT);
    // The same kind of record that a server lists under Source appears here under Sink, one entry
    // per format in the order added.
    EXPECT_EQ(ElementText(info, "Sink"), "http-get:*:audio/mpeg:*,http-get:*:video/mp4:*");
    EXPECT_EQ(ElementText(info, "Source"), "");
    EXPECT_LT(info.find("<Source"), info.find("<Sink")) << info;

    const std::string ids = PostAction(renderer.port, "/cm/control", kCmType, "GetCurrentConnectionIDs", "");
    // The one connection always has the ID 0, and the list holds nothing else.
    EXPECT_NE(BodyOf(ids).find("<u:GetCurrentConnectionIDsResponse xmlns:u=\"" + kCmType +
                               "\"><ConnectionIDs>0</ConnectionIDs></u:GetCurrentConnectionIDsResponse>"),
              std::string::npos)
        << ids;
    // The same whatever connection it names.
    for (const char* id : {"0", "7", ""}) {
        // "7" names a connection that GetCurrentConnectionIDs does not list, and the last ID is
        // empty; neither leads to a fault.
        const std::string current = PostAction(renderer.port, "/cm/control", kCmType, "GetCurrentConnectionInfo",
                                               std::string("<ConnectionID>") + id + "</ConnectionID>");
        // Matches from the first out argument to the end of the response element, so an extra,
        // missing or reordered argument fails. The peer's ID is -1 and its manager is empty
        // because no peer is known.
        EXPECT_NE(BodyOf(current).find("<RcsID>0</RcsID><AVTransportID>0</AVTransportID><ProtocolInfo></ProtocolInfo>"
                                       "<PeerConnectionManager></PeerConnectionManager><PeerConnectionID>-1"
                                       "</PeerConnectionID><Direction>Input</Direction><Status>Unknown</Status>"
                                       "</u:GetCurrentConnectionInfoResponse>"),
                  std::string::npos)
            << current;
    }
    ExpectInvalidActions(renderer.port, "/cm/control", kCmType,
                         {{"PrepareForConnection", nullptr},
                          {"ConnectionComplete", nullptr},
                          {"getprotocolinfo", nullptr},
                          {"GetProtocolInfo", "urn:schemas-upnp-org:service:ConnectionManager:2#GetProtocolInfo"},
                          {"GetProtocolInfo", "urn:schemas-upnp-org:service:ConnectionManager:1#"}});
}

// What the handler cannot answer itself becomes the device's fault 501, never silence.
TEST(MediaServicesOnDevice, UnanswerableRequestsGetFault501) {
    StartedDevice<CUpnpMediaServer> server;
    IUpnpConnectionManager* broken = server.Add(GetUpnpConnectionManagerService(nullptr, server.Get()), "broken");
    server.Add(GetUpnpMediaReceiverRegistrarService(nullptr, server.Get()), "registrar");
    // No XML document can carry this MIME type: the answer cannot be written.
    const ProtocolRecord bad("http-get", nullptr, nullptr, {{"audio/\xff", nullptr}});
    // The store takes the byte 0xFF without complaint, though it can occur in no UTF-8 text. The
    // trouble only appears when an answer has to carry the record.
    ASSERT_EQ(broken->AddProtocolInfo(bad.Get()), 0);
    server.Start();

    // The whole answer is given up; the list is not sent with the bad entry left out.
    EXPECT_EQ(FaultCode(PostAction(server.port, "/broken/control", kCmType, "GetProtocolInfo", "")), "501");
    // The other answers do not depend on the records.
    EXPECT_EQ(Status(PostAction(server.port, "/broken/control", kCmType, "GetCurrentConnectionIDs", "")),
              "HTTP/1.1 200 OK");
    // Here the request fails before an action is chosen, so the device answers with 501. A
    // SOAPACTION that is present but names another action or version gets 401 from the service
    // instead.
    EXPECT_EQ(FaultCode(PostAction(server.port, "/broken/control", kCmType, "GetProtocolInfo", "", "")), "501");
    EXPECT_EQ(FaultCode(PostAction(server.port, "/registrar/control", kRegistrarType, "IsAuthorized", "", "")),
              "501");
}

// A started MediaServer and MediaRenderer with one ConnectionManager each per case:
// "/cm<i>/..." holds the record when the case says so.
class ServerAndRenderer {
public:
    struct Manager {
        bool renderer;
        bool withRecord;
    };
    // Adds all managers before either device starts. The record is only needed during
    // construction, since each manager keeps a deep copy, so callers may pass a temporary.
    ServerAndRenderer(const std::vector<Manager>& managers, const ProtocolRecord& record) : m_managers(managers) {
        for (size_t i = 0; i < managers.size(); ++i) {
            IUpnpDevice* device = managers[i].renderer ? m_renderer.Get() : m_server.Get();
            IUpnpConnectionManager* manager = GetUpnpConnectionManagerService(nullptr, device);
            if (managers[i].withRecord) {
                // EXPECT and not ASSERT: a fatal assertion returns from the function, which gtest
                // does not allow in a constructor.
                EXPECT_EQ(manager->AddProtocolInfo(record.Get()), 0);
            }
            // The name uses the index over the whole list, not one per device. With {server,
            // renderer}, the renderer has cm1 and no cm0, so a request must go to the port that
            // Port gives for the same index.
            if (managers[i].renderer) m_renderer.Add(manager, Name(i));
            else m_server.Add(manager, Name(i));
        }
        // Both devices start, even if the list gave one of them no manager.
        m_server.Start();
        m_renderer.Start();
    }
    uint16_t Port(size_t i) const { return m_managers[i].renderer ? m_renderer.port : m_server.port; }
    static std::string Name(size_t i) { return "cm" + std::to_string(i); }

private:
    // Kept as a copy so that Port can still tell the role of each index after the caller's list is
    // gone.
    std::vector<Manager> m_managers;
    StartedDevice<CUpnpMediaServer> m_server;
    StartedDevice<CUpnpMediaRenderer> m_renderer;
};

// The Direction of the one connection follows the records: Input only where every
// record is a Sink (a renderer that has some), Output otherwise.
TEST(MediaServicesOnDevice, ConnectionDirectionFollowsTheRecords) {
    // The renderer without records is the telling case: with nothing to accept it reports Output,
    // so the device kind alone does not decide the direction.
    struct Case {
        ServerAndRenderer::Manager manager;
        const char* direction;
    } cases[] = {
        {{false, true}, "Output"},
        {{false, false}, "Output"},
        {{true, true}, "Input"},
        {{true, false}, "Output"},
    };
    std::vector<ServerAndRenderer::Manager> managers;
    // Keeps the order of the cases, so one index serves for the case, the manager's name and its
    // port.
    for (const Case& c : cases) managers.push_back(c.manager);
    const ServerAndRenderer devices(managers, ProtocolRecord("http-get", nullptr, nullptr, {{"audio/mpeg", nullptr}}));
    for (size_t i = 0; i < managers.size(); ++i) {
        const std::string response = PostAction(devices.Port(i), "/" + devices.Name(i) + "/control", kCmType,
                                                "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>");
        ASSERT_EQ(Status(response), "HTTP/1.1 200 OK") << response;
        EXPECT_EQ(ElementText(response, "Direction"), cases[i].direction) << i << "\n" << response;
        EXPECT_EQ(ElementText(response, "Status"), "Unknown") << i;
        EXPECT_EQ(ElementText(response, "PeerConnectionID"), "-1") << i;
    }
}

// A new subscriber learns SourceProtocolInfo and SinkProtocolInfo as GetProtocolInfo
// answers them at that moment; a server without formats offers "http-get:*:*:*".
TEST(MediaServicesOnDevice, InitialEventAgreesWithGetProtocolInfo) {
    const std::string list = "http-get:*:audio/mpeg:*,http-get:*:image/jpeg:*";
    // The event needs a Source text of its own because of the server without records: its event
    // says "http-get:*:*:*" while GetProtocolInfo answers with an empty Source. The Sink text is
    // the same in both.
    struct Case {
        ServerAndRenderer::Manager manager;
        std::string eventSource;
        std::string source;  // GetProtocolInfo's
        std::string sink;    // both
    } cases[] = {
        {{false, false}, "http-get:*:*:*", "", ""},
        {{false, true}, list, list, ""},
        {{true, true}, "", "", list},
        {{true, false}, "", "", ""},
    };
    std::vector<ServerAndRenderer::Manager> managers;
    for (const Case& c : cases) managers.push_back(c.manager);
    const ServerAndRenderer devices(
        managers, ProtocolRecord("http-get", nullptr, nullptr, {{"audio/mpeg", nullptr}, {"image/jpeg", nullptr}}));
    for (size_t i = 0; i < managers.size(); ++i) {
        const std::string base = "/" + devices.Name(i);
        // A new receiver for each case, so the single event it waits for can only come from the
        // manager just subscribed to.
        NotifyReceiver receiver;
        ASSERT_EQ(Status(SubscribeTo(devices.Port(i), base + "/event", receiver.Callback(base))), "HTTP/1.1 200 OK");
        const std::vector<std::string> events = receiver.WaitFor(1);
        ASSERT_EQ(events.size(), 1u) << i;
        EXPECT_EQ(BodyOf(events[0]),
                  std::string(kPropertySetStart) +
                      "<e:property><CurrentConnectionIDs>0</CurrentConnectionIDs></e:property>"
                      "<e:property><SourceProtocolInfo>" + cases[i].eventSource + "</SourceProtocolInfo></e:property>"
                      "<e:property><SinkProtocolInfo>" + cases[i].sink + "</SinkProtocolInfo></e:property>"
                      "</e:propertyset>\n")
            << i;
        // Asked after the event, with no record added in between, so both answers describe the
        // same records.
        const std::string info = PostAction(devices.Port(i), base + "/control", kCmType, "GetProtocolInfo", "");
        EXPECT_EQ(ElementText(info, "Source"), cases[i].source) << i;
        EXPECT_EQ(ElementText(info, "Sink"), cases[i].sink) << i;
    }
}

// Every subscriber gets the initial event, then SourceProtocolInfo for each record
// added; refused records send nothing.
TEST(MediaServicesOnDevice, ConnectionManagerEvents) {
    StartedDevice<CUpnpMediaServer> server;
    IUpnpConnectionManager* manager = server.Add(GetUpnpConnectionManagerService(nullptr, server.Get()), "cm");
    const ProtocolRecord rtsp("rtsp-rtp-udp", nullptr, nullptr, {{"video/mp4", nullptr}});
    // Added before anyone subscribes, so it reaches the subscriber as part of the initial event
    // and not as a change.
    ASSERT_EQ(manager->AddProtocolInfo(rtsp.Get()), 0);
    server.Start();

    NotifyReceiver receiver;
    ASSERT_EQ(Status(SubscribeTo(server.port, "/cm/event", receiver.Callback("/cm"))), "HTTP/1.1 200 OK");
    // Waits for the initial event before adding more, so that it can only describe the first
    // record and what follows is a separate event.
    ASSERT_EQ(receiver.WaitFor(1).size(), 1u);
    const ProtocolRecord noProtocol(nullptr, nullptr, nullptr, {{"video/mp4", nullptr}});
    // The refused adds sit between the initial event and the accepted one. Had either sent
    // something, it would arrive as the second event and fail the body check below.
    EXPECT_EQ(manager->AddProtocolInfo(noProtocol.Get()), -1);
    EXPECT_EQ(manager->AddProtocolInfo(nullptr), -7);
    const ProtocolRecord bare("x-proto", nullptr, nullptr, {});
    ASSERT_EQ(manager->AddProtocolInfo(bare.Get()), 0);

    const std::vector<std::string> events = receiver.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(BodyOf(events[0]), std::string(kPropertySetStart) +
                                     "<e:property><CurrentConnectionIDs>0</CurrentConnectionIDs></e:property>"
                                     "<e:property><SourceProtocolInfo>rtsp-rtp-udp:*:video/mp4:*"
                                     "</SourceProtocolInfo></e:property>"
                                     "<e:property><SinkProtocolInfo></SinkProtocolInfo></e:property>"
                                     "</e:propertyset>\n");
    // A change event carries only the record just added, not the whole list, and leaves out the
    // other two variables. With no format to name, the entry is "x-proto:*:*:*".
    EXPECT_EQ(BodyOf(events[1]), std::string(kPropertySetStart) +
                                     "<e:property><SourceProtocolInfo>x-proto:*:*:*</SourceProtocolInfo></e:property>"
                                     "</e:propertyset>\n");
    // The initial event of a subscription has SEQ 0, so the first change has 1.
    EXPECT_EQ(HeaderOf(events[1], "SEQ"), "1");
    // The record without formats is kept but adds nothing to the list.
    EXPECT_EQ(manager->GetProtocolInfoCount(), 2u);
    // The event and the action differ on purpose of this check: x-proto was announced, yet
    // GetProtocolInfo lists only records with a named format. A subscriber cannot rebuild the list
    // by joining the events.
    EXPECT_EQ(ElementText(PostAction(server.port, "/cm/control", kCmType, "GetProtocolInfo", ""), "Source"),
              "rtsp-rtp-udp:*:video/mp4:*");
}

}  // namespace
