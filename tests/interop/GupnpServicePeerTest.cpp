// A test service on a root device, driven by real peers inside tests/netns: a GUPnP
// control point (Python) calls its actions, reads its faults and receives its events;
// curl checks the subscription answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "core/OsPrimitives.h"
#include "support/DeviceDoubles.h"
#include "support/PeerProcess.h"
#include "support/ServiceDoubles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kDeviceTemplate[] =
    "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
    "<minor>0</minor></specVersion><device><deviceType>${DEVICE_TYPE}</deviceType>"
    "<friendlyName>QV Test Device</friendlyName><manufacturer>QV</manufacturer><modelName>Test</modelName>"
    "<UDN>uuid:${DEVICE_UUID}</UDN><serviceList>${SERVICES}</serviceList></device></root>\n";
const char kServiceTemplate[] =
    "<service><serviceType>${SERVICE_TYPE}</serviceType><serviceId>${SERVICE_ID}</serviceId>"
    "<SCPDURL>${SERVICE_DESCRIPTION_URI}</SCPDURL><controlURL>${SERVICE_CONTROL_URI}</controlURL>"
    "<eventSubURL>${SERVICE_EVENT_URI}</eventSubURL></service>";
const char kScpd[] =
    "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
    "<minor>0</minor></specVersion><actionList>"
    "<action><name>Echo</name><argumentList>"
    "<argument><name>Text</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Text</relatedStateVariable></argument>"
    "<argument><name>Result</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Text</relatedStateVariable></argument>"
    "<argument><name>Length</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Length</relatedStateVariable></argument>"
    "</argumentList></action>"
    "<action><name>Fail</name><argumentList>"
    "<argument><name>Code</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Text</relatedStateVariable></argument>"
    "</argumentList></action></actionList><serviceStateTable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Text</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Length</name><dataType>ui4</dataType></stateVariable>"
    "<stateVariable sendEvents=\"yes\"><name>Counter</name><dataType>ui4</dataType></stateVariable>"
    "</serviceStateTable></scpd>\n";

class ServicePeer : public ::testing::Test {
protected:
    void SetUp() override {
        const char* harness = std::getenv("QV_NETNS");
        if (!harness || std::strcmp(harness, "1") != 0) GTEST_SKIP() << "needs tests/netns";
        provider.deviceTemplate = kDeviceTemplate;
        provider.serviceTemplate = kServiceTemplate;
        provider.AddContent("/test/scpd.xml", kScpd, "text/xml");
        device = TestRootDevice::Create();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->Init(0, "127.0.0.1", 1, "/description.xml", &provider), 0);
        port = device->GetListenerPort(false);
        service = TestService::Create(device);
        ASSERT_EQ(service->Init("/test/control", "/test/event", "/test/scpd.xml", &provider), 0);
        ASSERT_EQ(device->AddService(service), 0);
    }
    void TearDown() override {
        if (device) device->Stop();
        if (service) service->Release();
        if (device) device->Release();
    }
    void StartAll() {
        ASSERT_EQ(device->Start(), 0);
        ASSERT_EQ(service->Start(), 0);
    }
    std::string Curl(const std::string& method, const std::vector<std::string>& headers) {
        std::vector<std::string> argv{"curl", "-s", "-i", "-m", "5", "-X", method};
        for (const std::string& h : headers) {
            argv.push_back("-H");
            argv.push_back(h);
        }
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + "/test/event");
        PeerProcess peer(argv, 10000);
        return peer.Started() ? peer.Finish() : "not started";
    }

    FakeProvider provider;
    TestRootDevice* device = nullptr;
    TestService* service = nullptr;
    uint16_t port = 0;
};

TEST_F(ServicePeer, GupnpControlPointCallsFaultsAndEvents) {
    PeerProcess peer({"/usr/bin/python3", QV_INTEROP_DIR "/gupnp_service_peer.py", "5"}, 40000);
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(peer.WaitFor("ready", 10000)) << peer.Finish();
    OsSleep(300);  // its SSDP socket comes up after it prints
    StartAll();
    ASSERT_TRUE(peer.WaitFor("event 0", 15000)) << peer.Finish();
    const std::vector<std::string> sids = service->InitialSids();
    ASSERT_EQ(sids.size(), 1u);
    for (int i = 1; i <= 5; ++i) {
        const std::string value = std::to_string(i);
        const UpnpNameValuePair property = {const_cast<char*>("Counter"), const_cast<char*>(value.c_str())};
        ASSERT_EQ(service->NotifySubscriber(&property, 1, sids[0].c_str()), 0);
    }
    const bool done = peer.WaitFor("done", 15000);
    const std::string& out = peer.Finish();
    ASSERT_TRUE(done) << out;

    EXPECT_NE(out.find("echo True a <b> & c|9\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fault 800 |Test & Trouble <800>|\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fault 606 |Action not authorized|\n"), std::string::npos) << out;
    EXPECT_NE(out.find("event 0\nevent 1\nevent 2\nevent 3\nevent 4\nevent 5\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("lost"), std::string::npos) << out;
    EXPECT_EQ(service->InitialSids().size(), 1u) << "the control point subscribed again";
    for (int i = 0; i < 100 && service->GetSubscriptionCount() != 0; ++i) OsSleep(20);
    EXPECT_EQ(service->GetSubscriptionCount(), 0u);  // it unsubscribed
}

TEST_F(ServicePeer, CurlSubscribeAndUnsubscribe) {
    ASSERT_TRUE(PeerProcess::Exists("curl"));
    service->initialValue.clear();
    StartAll();
    const std::string granted =
        Curl("SUBSCRIBE", {"CALLBACK: <http://127.0.0.1:9/evt>", "NT: upnp:event", "TIMEOUT: Second-600"});
    ASSERT_EQ(granted.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << granted;
    std::smatch sid;
    ASSERT_TRUE(std::regex_search(granted, sid, std::regex("\r\nSID: (uuid:[0-9a-f-]{36})\r\n"))) << granted;
    EXPECT_NE(granted.find("\r\nTIMEOUT: Second-600\r\n"), std::string::npos) << granted;

    const std::string renewed = Curl("SUBSCRIBE", {"SID: " + sid[1].str()});
    EXPECT_NE(renewed.find("\r\nTIMEOUT: Second-1800\r\n"), std::string::npos) << renewed;
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"CALLBACK: <http://10.199.0.2:9/evt>", "NT: upnp:event"},
          std::vector<std::string>{"CALLBACK: <http://203.0.113.5/evt>", "NT: upnp:event"},
          std::vector<std::string>{"CALLBACK: <http://localhost:9/evt>", "NT: upnp:event"},
          std::vector<std::string>{"NT: upnp:event"},
          std::vector<std::string>{"SID: uuid:00000000-0000-0000-0000-000000000000"}}) {
        const std::string answer = Curl("SUBSCRIBE", refused);
        EXPECT_EQ(answer.rfind("HTTP/1.1 412 ", 0), 0u) << refused[0] << "\n" << answer;
    }
    const std::string gone = Curl("UNSUBSCRIBE", {"SID: " + sid[1].str()});
    EXPECT_EQ(gone.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << gone;
    const std::string again = Curl("UNSUBSCRIBE", {"SID: " + sid[1].str()});
    EXPECT_EQ(again.rfind("HTTP/1.1 412 ", 0), 0u) << again;
}

}  // namespace
