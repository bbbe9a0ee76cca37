/*
 * Checks the socket wait set over real loopback sockets: which socket a wait hands back, how wake
 * and stop events cut it short, how many sockets fit, and how a bulk send runs on the same waits.
 * Data enters at one end of a connected pair, and the set holding a socket is then asked which one
 * is ready. A wait returns null for a time-out, a wake and a stop alike, so the stop flag is what
 * tells a stop from the other two. The flag starts out true where a test expects false, which
 * proves that the wait wrote it.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/platform/CSocketThreadHelper.h"
#include "support/LoopbackSockets.h"

using Quorvan::Nevrasca::INetSocket;

namespace {
bool SendByte(INetSocket* s) {
    uint32_t sent = 0;
    return s->Send("x", 1, &sent) == NET_RESULT_DONE && sent == 1;
}

// The caller owns the socket and must Destroy it. When Open fails, Bind is not tried; a failure of
// either destroys the socket here, so a null result leaves nothing to give back.
INetSocket* OpenUdp() {
    INetSocket* s = NetCreateSocket(nullptr);
    if (s && (s->Open("127.0.0.1", 9, "127.0.0.1", 0, 0, 0, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM) !=
                  NET_RESULT_DONE ||
              s->Bind() != NET_RESULT_DONE)) {
        s->Destroy();
        return nullptr;
    }
    return s;
}

// Fills the socket's send path until it takes no more.
void FillUp(INetSocket* s) {
    std::vector<char> block(65536, 'f');
    // Only a result other than done ends the loop, so it needs a peer that does not read; one that
    // kept up would keep it running.
    for (;;) {
        uint32_t sent = 0;
        if (s->Send(block.data(), static_cast<uint32_t>(block.size()), &sent) != NET_RESULT_DONE) break;
    }
}
}  // namespace

TEST(CSocketThreadHelper, ReadableSocketIsReturned) {
    LoopbackPair pair;
    ASSERT_TRUE(MakeLoopbackPair(pair));
    CSocketThreadHelper set(nullptr);
    // The second argument is the interest in writing: false waits for incoming data, while the
    // sending tests below pass true.
    set.AddSocket(pair.server, false);
    bool stopped = true;
    EXPECT_EQ(set.WaitReadable(50, &stopped), nullptr);  // nothing yet: time-out
    EXPECT_FALSE(stopped);
    ASSERT_TRUE(SendByte(pair.client));
    EXPECT_EQ(set.WaitReadable(5000, &stopped), pair.server);
    EXPECT_FALSE(stopped);
    // A write override makes the same socket ready for writing.
    EXPECT_EQ(set.WaitWritable(5000, &stopped, true), pair.server);
}

TEST(CSocketThreadHelper, StopBeatsReadableSocketAndWakeReturnsNothing) {
    LoopbackPair pair;
    ASSERT_TRUE(MakeLoopbackPair(pair));
    ASSERT_TRUE(SendByte(pair.client));
    CSocketThreadHelper set(nullptr);
    set.AddSocket(pair.server, false);
    // The byte is not received anywhere in this test, so the socket stays readable throughout.
    // Each null below therefore comes from an event and not from a lack of data.
    ASSERT_EQ(set.WaitReadable(5000, nullptr), pair.server);

    set.SetWakeEvent();
    bool stopped = true;
    EXPECT_EQ(set.WaitReadable(5000, &stopped), nullptr);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(set.WaitReadable(5000, &stopped), nullptr);  // not reset by the wait
    set.ResetWakeEvent();

    set.SetStopEvent();
    EXPECT_TRUE(set.WaitStop(0));
    EXPECT_EQ(set.WaitReadable(5000, &stopped), nullptr);
    EXPECT_TRUE(stopped);
    set.ResetStopEvent();
    EXPECT_FALSE(set.WaitStop(10));
    // With both events reset, the same unread byte is reported again: a wake or a stop leaves the
    // set's sockets in place.
    EXPECT_EQ(set.WaitReadable(5000, &stopped), pair.server);
}

TEST(CSocketThreadHelper, ClosedSocketIsReturnedAtOnce) {
    LoopbackPair pair;
    ASSERT_TRUE(MakeLoopbackPair(pair));
    pair.client->Close();
    char buffer[8];
    uint32_t got = 0;
    // The state is polled through Receive, because the peer's close has to arrive first. A hundred
    // rounds of 5 ms give it about half a second, and the assertion after the loop catches a close
    // that did not come.
    for (int i = 0; i < 100 && pair.server->GetState() != NET_SOCKET_STATE_CLOSED; ++i) {
        pair.server->Receive(buffer, sizeof buffer, &got, 0);
        OsSleep(5);
    }
    ASSERT_EQ(pair.server->GetState(), NET_SOCKET_STATE_CLOSED);

    CSocketThreadHelper set(nullptr);
    set.AddSocket(pair.server, false);
    const int64_t start = GetTickCountMs();
    bool stopped = true;
    // There is no time limit and no event here, so the wait can end only by handing back the
    // closed socket.
    EXPECT_EQ(set.WaitReadable(kOsInfinite, &stopped), pair.server);
    EXPECT_FALSE(stopped);
    EXPECT_LT(GetTickCountMs() - start, 5000);
}

TEST(CSocketThreadHelper, HoldsAtMost62SocketsAndOneEntryPerSocket) {
    std::vector<INetSocket*> sockets;
    CSocketThreadHelper set(nullptr);
    for (int i = 0; i < 63; ++i) {
        INetSocket* s = OpenUdp();
        ASSERT_NE(s, nullptr);
        sockets.push_back(s);
        set.AddSocket(s, true);
    }
    EXPECT_EQ(set.GetSocketCount(), 62u);
    // This also turns the first socket to read interest. No data comes for it, which is why the
    // wait on the whole set further down passes it over and returns sockets[1].
    set.AddSocket(sockets[0], false);  // replaces, keeps the count
    set.AddSocket(nullptr, false);
    EXPECT_EQ(set.GetSocketCount(), 62u);

    // Every held datagram socket is writable; with read interest only the re-added first
    // one waits. The 63rd is never reported.
    bool stopped = true;
    const bool read = false;
    EXPECT_EQ(set.Wait(30, &stopped, &read, sockets[62]), nullptr);
    EXPECT_EQ(set.Wait(1000, &stopped, nullptr, nullptr), sockets[1]);  // first in order
    set.RemoveSocket(sockets[5]);
    // Removing a socket that is no longer held changes nothing: the count goes from 62 to 61 once.
    set.RemoveSocket(sockets[5]);
    EXPECT_EQ(set.GetSocketCount(), 61u);
    // The test owns the sockets, not the set. All 63 are destroyed here, including the refused and
    // the removed one, so the set must not be waited on afterwards.
    for (INetSocket* s : sockets) s->Destroy();
}

// A set made larger waits on all its sockets, the last of a hundred too.
TEST(CSocketThreadHelper, LargerCapacityWaitsOnEverySocket) {
    std::vector<LoopbackPair> pairs(101);
    CSocketThreadHelper set(nullptr, 100);
    for (size_t i = 0; i < pairs.size(); ++i) {
        ASSERT_TRUE(MakeLoopbackPair(pairs[i]));
        // AddSocket tells whether the socket was taken: indexes 0 to 99 fill the hundred places
        // and index 100 is refused.
        EXPECT_EQ(set.AddSocket(pairs[i].server, false), i < 100) << i;
    }
    EXPECT_EQ(set.GetSocketCount(), 100u);
    bool stopped = true;
    EXPECT_EQ(set.WaitReadable(30, &stopped), nullptr);
    ASSERT_TRUE(SendByte(pairs[100].client));  // not in the set
    EXPECT_EQ(set.WaitReadable(30, &stopped), nullptr);
    ASSERT_TRUE(SendByte(pairs[99].client));
    EXPECT_EQ(set.WaitReadable(5000, &stopped), pairs[99].server);
    EXPECT_FALSE(stopped);
    // pairs[99] still has its unread byte, so this shows that a stop goes before a ready socket in
    // a larger set too.
    set.SetStopEvent();
    EXPECT_EQ(set.WaitReadable(5000, &stopped), nullptr);
    EXPECT_TRUE(stopped);
}

TEST(CSocketThreadHelper, SendAllStopsAtTimeOutWakeAndOnAnEmptySet) {
    CSocketThreadHelper empty(nullptr);
    // With no socket to send on, the result is 0 bytes sent, not an error value.
    EXPECT_EQ(empty.SendAll(nullptr, "abc", 3, 100, 1448), 0);

    LoopbackPair pair;
    ASSERT_TRUE(MakeLoopbackPair(pair));
    CSocketThreadHelper set(nullptr);
    set.AddSocket(pair.client, true);
    std::vector<char> data(64 * 1024 * 1024, 'd');  // far beyond what loopback buffers hold

    // The peer never reads: the first waits succeed, then one times out.
    const int64_t sent = set.SendAll(nullptr, data.data(), static_cast<int64_t>(data.size()), 200, 1448);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int64_t>(data.size()));

    // Without a time limit, a wake ends the transfer with what went out so far.
    LoopbackPair pair2;
    ASSERT_TRUE(MakeLoopbackPair(pair2));
    CSocketThreadHelper set2(nullptr);
    set2.AddSocket(pair2.client, true);
    // The 200 ms give SendAll time to fill the buffers and settle into its endless wait. The
    // thread holds set2 by reference, so it must be joined before the set goes out of scope.
    std::thread waker([&set2] {
        OsSleep(200);
        set2.SetWakeEvent();
    });
    const int64_t sent2 = set2.SendAll(pair2.client, data.data(), static_cast<int64_t>(data.size()),
                                       kOsInfinite, 1448);
    waker.join();
    EXPECT_GT(sent2, 0);
    EXPECT_LT(sent2, static_cast<int64_t>(data.size()));

    // Already full and already stopped: nothing goes out.
    FillUp(pair2.client);
    // The wake event stays set until it is reset. Left on, it could end the next call by itself,
    // and the stop would go untested.
    set2.ResetWakeEvent();
    set2.SetStopEvent();
    EXPECT_EQ(set2.SendAll(pair2.client, data.data(), 10, kOsInfinite, 1448), 0);
}

TEST(CSocketThreadHelper, SendAllDeliversEverythingToAReader) {
    LoopbackPair pair;
    ASSERT_TRUE(MakeLoopbackPair(pair));
    CSocketThreadHelper set(nullptr);
    set.AddSocket(pair.client, true);
    std::vector<char> data(3 * 1024 * 1024);
    // The pattern repeats every 256 bytes, as 7 is odd; index 37 gives 259, stored as 3. Lost or
    // swapped pieces thus tend to show in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::vector<char> got;
    std::thread reader([&] {
        CSocketThreadHelper readSet(nullptr);
        readSet.AddSocket(pair.server, false);
        char buffer[65536];
        while (got.size() < data.size()) {
            // Five seconds without data end the reader, so a stalled transfer fails the comparison
            // instead of hanging the join.
            if (!readSet.WaitReadable(5000, nullptr)) break;
            uint32_t n = 0;
            int32_t rc = pair.server->Receive(buffer, sizeof buffer, &n, 0);
            if (rc == NET_RESULT_DONE) got.insert(got.end(), buffer, buffer + n);
            else if (rc != NET_RESULT_IN_PROGRESS) break;
        }
    });
    EXPECT_EQ(set.SendAll(pair.client, data.data(), static_cast<int64_t>(data.size()), 5000, 1448),
              static_cast<int64_t>(data.size()));
    // Only the reader touches got until this join; comparing earlier would race with its inserts.
    reader.join();
    EXPECT_EQ(got, data);
}

namespace {
// An empty handler is enough, but there must be one: by default SIGUSR1 ends the process, and an
// ignored signal would not interrupt poll.
void NoteSignal(int) {}
}  // namespace

// A signal that interrupts the poll is no stop: the wait goes on for the time left.
TEST(CSocketThreadHelper, InterruptedWaitIsResumed) {
    struct sigaction action = {};
    action.sa_handler = &NoteSignal;  // no SA_RESTART: poll sees EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    LoopbackPair pair;
    ASSERT_TRUE(MakeLoopbackPair(pair));
    CSocketThreadHelper set(nullptr);
    set.AddSocket(pair.server, false);
    const pthread_t waiter = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        // Five signals 40 ms apart and a 60 ms pause put the byte at about 260 ms. A wait that
        // gave up on a signal would return null well before that; done then cuts the remaining
        // signals short.
        for (int i = 0; i < 5 && !done; ++i) {
            OsSleep(40);
            pthread_kill(waiter, SIGUSR1);
        }
        OsSleep(60);
        SendByte(pair.client);
    });
    bool stopped = true;
    INetSocket* ready = set.WaitReadable(10000, &stopped);
    done = true;
    signaller.join();
    // The old action comes back only after the join, since a signal arriving later would meet it
    // instead of NoteSignal.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(ready, pair.server);
}
