#pragma once
// Lets one worker thread wait, with a time limit, until one of its sockets can be read
// or written, or until another thread asks it to stop or to wake up; and sends a buffer
// completely in pieces. Every thread that owns sockets waits through one of these and
// never blocks inside a socket call.
//
// The entries belong to the owning thread: only it adds and removes sockets. Another
// thread may wait or send through the set (and set its events) only while the owner keeps
// the entries from changing, as a connection's send lock does.
#include <cstdint>
#include <vector>

#include "INetSocket.h"
#include "core/base/CQVStdAllocator.h"
#include "core/platform/OsPrimitives.h"

class CSocketThreadHelper {
public:
    // Beside the stop and wake events, one wait covers at most this many sockets, unless
    // the set is made with a larger capacity.
    static constexpr size_t kMaxSockets = 62;

    explicit CSocketThreadHelper(UpnpGetApiFunc getApi, size_t capacity = kMaxSockets);
    virtual ~CSocketThreadHelper();
    CSocketThreadHelper(const CSocketThreadHelper&) = delete;
    CSocketThreadHelper& operator=(const CSocketThreadHelper&) = delete;

    // A second add of the same socket replaces the first; NULL, a socket past the
    // capacity, and one there is no memory for are ignored (false). The set does not own
    // its sockets.
    bool AddSocket(Quorvan::Nevrasca::INetSocket* socket, bool wantWrite);
    void RemoveSocket(Quorvan::Nevrasca::INetSocket* socket);

    // Waits for the entries (or only `only`) with their own interest, or with
    // *writeOverride for all. Returns the ready socket; NULL on stop (*stopped true), on
    // wake or time-out (*stopped false). A socket that is closed, or has no descriptor,
    // is returned at once so that the caller's next call reports it. Neither event is
    // reset here.
    Quorvan::Nevrasca::INetSocket* Wait(uint32_t milliseconds, bool* stopped,
                                        const bool* writeOverride,
                                        Quorvan::Nevrasca::INetSocket* only);
    Quorvan::Nevrasca::INetSocket* WaitReadable(uint32_t milliseconds, bool* stopped);
    Quorvan::Nevrasca::INetSocket* WaitWritable(uint32_t milliseconds, bool* stopped, bool write);
    // True only when the stop event is set within the time.
    bool WaitStop(uint32_t milliseconds);

    void SetStopEvent();
    void ResetStopEvent();
    void SetWakeEvent();
    void ResetWakeEvent();

    // Sends length bytes in pieces of pieceSize, waiting at most `milliseconds` each
    // time for the socket to take more. A NULL socket is the first entry's. Returns the
    // bytes sent: fewer than length when stopped, woken, timed out or refused.
    int64_t SendAll(Quorvan::Nevrasca::INetSocket* socket, const void* data, int64_t length,
                    uint32_t milliseconds, int32_t pieceSize);

    size_t GetSocketCount() const { return m_entries.size(); }

private:
    struct SocketEntry {
        Quorvan::Nevrasca::INetSocket* socket;
        bool wantWrite;
    };

    Quorvan::Nevrasca::INetSocket* WaitOn(uint32_t milliseconds, bool* stopped, const bool* writeOverride,
                                          Quorvan::Nevrasca::INetSocket* only, struct pollfd* fds,
                                          Quorvan::Nevrasca::INetSocket** sockets, size_t room);

    OsEvent m_stop;
    OsEvent m_wake;
    size_t m_capacity;
    std::vector<SocketEntry, CQVStdAllocator<SocketEntry>> m_entries;
};
