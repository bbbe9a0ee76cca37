// Platform layer: one poll() over the stop and wake events' descriptors and the sockets.
#include "core/platform/CSocketThreadHelper.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <new>

#include "core/base/HostBuffer.h"

using Quorvan::Nevrasca::INetSocket;

CSocketThreadHelper::CSocketThreadHelper(UpnpGetApiFunc getApi, size_t capacity)
    : m_stop(nullptr), m_wake(nullptr), m_capacity(capacity), m_entries(CQVStdAllocator<SocketEntry>(getApi)) {
    OsEventCreate(&m_stop, true, false);
    OsEventCreate(&m_wake, true, false);
    // Reserves no more than the usual capacity up front; a set made larger grows in AddSocket when
    // it needs to.
    m_entries.reserve(std::min(capacity, kMaxSockets));
}

CSocketThreadHelper::~CSocketThreadHelper() {
    OsEventClose(&m_stop);
    OsEventClose(&m_wake);
}

bool CSocketThreadHelper::AddSocket(INetSocket* socket, bool wantWrite) {
    if (!socket) return false;
    // Removing first keeps a socket from appearing twice or counting twice against the capacity.
    // The entry moves to the end with its new interest.
    RemoveSocket(socket);
    if (m_entries.size() >= m_capacity) return false;
    try {
        m_entries.push_back(SocketEntry{socket, wantWrite});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CSocketThreadHelper::RemoveSocket(INetSocket* socket) {
    if (!socket) return;
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [socket](const SocketEntry& e) { return e.socket == socket; });
    if (it != m_entries.end()) m_entries.erase(it);
}

INetSocket* CSocketThreadHelper::Wait(uint32_t milliseconds, bool* stopped,
                                      const bool* writeOverride, INetSocket* only) {
    // Two slots are for the events. With 62 entries the count is 64 and the stack arrays suffice;
    // with 63 it is 65 and the heap is used.
    const size_t count = 2 + (only ? 1 : m_entries.size());
    if (count <= 2 + kMaxSockets) {
        pollfd fds[2 + kMaxSockets];
        INetSocket* sockets[2 + kMaxSockets];
        return WaitOn(milliseconds, stopped, writeOverride, only, fds, sockets, kMaxSockets);
    }
    // A set larger than the usual capacity polls from the heap; without memory it waits
    // on its events alone, as if the time ran out (its owner looks at its sockets anyway).
    const HostMemory memory = m_entries.get_allocator().Memory();
    HostBuffer<pollfd> fds = MakeHostBuffer<pollfd>(memory, count * sizeof(pollfd));
    HostBuffer<INetSocket*> sockets = MakeHostBuffer<INetSocket*>(memory, count * sizeof(INetSocket*));
    if (fds && sockets)
        return WaitOn(milliseconds, stopped, writeOverride, only, fds.get(), sockets.get(), count - 2);
    // With room for no sockets, WaitOn leaves its loop before it looks at an entry and polls the
    // two events alone.
    pollfd events[2];
    INetSocket* none[2];
    return WaitOn(milliseconds, stopped, writeOverride, only, events, none, 0);
}

INetSocket* CSocketThreadHelper::WaitOn(uint32_t milliseconds, bool* stopped, const bool* writeOverride,
                                        INetSocket* only, pollfd* fds, INetSocket** sockets, size_t room) {
    // Slots 0 and 1 are fixed for stop and wake, and the checks after poll rely on that. From
    // index 2 on, sockets[i] is the owner of fds[i].
    fds[0] = pollfd{OsEventPollFd(m_stop), POLLIN, 0};
    fds[1] = pollfd{OsEventPollFd(m_wake), POLLIN, 0};
    nfds_t count = 2;
    for (const SocketEntry& entry : m_entries) {
        if (only && entry.socket != only) continue;
        if (count - 2 >= room) break;
        const int handle = entry.socket->GetHandle();
        // This returns before poll, so a stop event that is already set goes unreported in this
        // call.
        if (entry.socket->GetState() == NET_SOCKET_STATE_CLOSED || handle == NET_INVALID_HANDLE) {
            if (stopped) *stopped = false;
            return entry.socket;
        }
        const bool write = writeOverride ? *writeOverride : entry.wantWrite;
        sockets[count] = entry.socket;
        fds[count++] = pollfd{handle, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    }

    const bool forever = milliseconds == kOsInfinite;
    // The deadline is fixed once, so repeated signals cannot stretch the wait: 5000 ms interrupted
    // after 2000 continues with 3000.
    const int64_t deadline = GetTickCountMs() + milliseconds;
    int rc;
    for (;;) {
        int timeout = -1;
        if (!forever) timeout = static_cast<int>(std::max<int64_t>(0, deadline - GetTickCountMs()));
        rc = poll(fds, count, timeout);
        if (rc >= 0 || errno != EINTR) break;  // a signal is no stop: wait out the rest
    }

    // A failed poll is reported as a stop, so a loop that ends on stop does not spin on the error.
    bool isStop = rc < 0 || fds[0].revents != 0;
    if (stopped) *stopped = isStop;
    // Stop and wake come before ready sockets. Nothing is lost by that, since poll reports a
    // socket again as long as it stays ready.
    if (isStop || rc == 0 || fds[1].revents != 0) return nullptr;
    // Any returned flag counts, including POLLERR and POLLHUP, which poll reports unasked; the
    // caller meets the error in its next socket call. Among several ready sockets the earliest
    // entry wins.
    for (nfds_t i = 2; i < count; ++i)
        if (fds[i].revents != 0) return only ? only : sockets[i];
    return nullptr;
}

INetSocket* CSocketThreadHelper::WaitReadable(uint32_t milliseconds, bool* stopped) {
    return Wait(milliseconds, stopped, nullptr, nullptr);
}

// The flag replaces the interest of every entry for this one wait; false makes it a wait for
// reading.
INetSocket* CSocketThreadHelper::WaitWritable(uint32_t milliseconds, bool* stopped, bool write) {
    return Wait(milliseconds, stopped, &write, nullptr);
}

// Looks at the stop event alone: neither a wake nor a ready socket ends this wait early.
bool CSocketThreadHelper::WaitStop(uint32_t milliseconds) {
    return OsEventWait(m_stop, milliseconds) == 0;
}

void CSocketThreadHelper::SetStopEvent() { OsEventSet(m_stop); }
void CSocketThreadHelper::ResetStopEvent() { OsEventReset(m_stop); }
void CSocketThreadHelper::SetWakeEvent() { OsEventSet(m_wake); }
void CSocketThreadHelper::ResetWakeEvent() { OsEventReset(m_wake); }

// The time limit applies to each wait, not to the whole transfer. The socket must be an entry of
// the set: WaitOn polls only entries, so for another socket the wait ends without it and nothing
// is sent.
int64_t CSocketThreadHelper::SendAll(INetSocket* socket, const void* data, int64_t length,
                                     uint32_t milliseconds, int32_t pieceSize) {
    if (!socket) {
        if (m_entries.empty()) return 0;
        socket = m_entries.front().socket;
    }
    if (length <= 0 || !data || pieceSize <= 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    int64_t total = 0;
    while (total < length) {
        bool stopped = false;
        const bool write = true;
        if (!Wait(milliseconds, &stopped, &write, socket) || stopped) break;
        // The last piece is shortened: 10000 bytes with a piece size of 4096 go out as 4096, 4096
        // and 1808 if each send takes its whole piece.
        const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(pieceSize, length - total));
        uint32_t sent = 0;
        const int32_t rc = socket->Send(bytes + total, piece, &sent);
        if (sent > 0) total += sent;
        // A partial send continues from the new total. In progress means wait and try again, even
        // with nothing sent, while done with zero bytes ends the loop.
        const bool goOn = (rc == NET_RESULT_DONE && sent > 0) || rc == NET_RESULT_IN_PROGRESS;
        if (!goOn) break;
    }
    return total;
}
