#pragma once
// A control point over the test host's counted memory, a made-up discoverer and a
// recording listener, initialised on 127.0.0.1 and started, with a scripted server to
// talk to; at the end it must be released to nothing with nothing left in host memory.
#include <gtest/gtest.h>

#include <vector>

#include "ControlPointDoubles.h"
#include "UpnpStackApi.h"
#include "controlpoint/CUpnpControlPoint.h"
#include "support/CountingHost.h"
#include "support/WaitUntil.h"

class ControlPointFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // As a host does first: connection threads must not race to set libxml2 up.
        PrepareUpnpStack(nullptr);
        CountingHost::Reset();
        CountingHost::OfferAll();
        ASSERT_NE(server.Port(), 0);
        point = CUpnpControlPoint::Create(&CountingHost::Api, &discoverer);
        ASSERT_NE(point, nullptr);
        point->AddListener(&listener);
        ASSERT_EQ(point->Init("127.0.0.1", 0), 0);
        ASSERT_EQ(point->Start(), 0);
    }
    void TearDown() override {
        if (point) {
            EXPECT_EQ(point->Release(), 0);
        }
        for (Quorvan::Nevrasca::UpnpStack::IUpnpContentObject* o : listener.Kept()) o->Release();
        server.Stop();
        EXPECT_TRUE(discoverer.listeners.empty());
        EXPECT_EQ(CountingHost::Get().live.load(), 0);
        EXPECT_EQ(discoverer.unguardedReads.load(), 0);
    }
    std::vector<RecordingListener::Event> Since(size_t first) {
        auto all = listener.Events();
        return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
    }
    bool JobsEnded() {
        return WaitUntil([&] { return point->GetConnectionCount() == 0; }, 20000);
    }

    ScriptedHttpServer server;
    FakeDiscoverer discoverer;
    RecordingListener listener;
    CUpnpControlPoint* point = nullptr;
};

