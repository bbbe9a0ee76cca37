#pragma once
// Connections a device accepted at its cap that have not spoken yet. They wait in the
// device's own wait set, without a thread of their own, until their first bytes come;
// the lobby is small and lets its oldest go for a newcomer, and lets go of any that
// stays silent for the idle time. So a flood of silent connections costs a device an
// accept and a close each, not a thread each.
#include <cstddef>
#include <cstdint>

#include "INetSocket.h"
#include "core/platform/CSocketThreadHelper.h"

class CConnectionLobby {
public:
    // Beside the device's listeners (one per family), the wait set's sockets.
    static constexpr size_t kCapacity = CSocketThreadHelper::kMaxSockets - 2;

    explicit CConnectionLobby(CSocketThreadHelper& waitSet) : m_waitSet(waitSet) {}
    ~CConnectionLobby() { Clear(); }
    CConnectionLobby(const CConnectionLobby&) = delete;
    CConnectionLobby& operator=(const CConnectionLobby&) = delete;

    // Takes over socket and waits for it to be readable; when the lobby is full its
    // oldest goes first (destroyed).
    void Hold(Quorvan::Nevrasca::INetSocket* socket);
    // When socket is one of the lobby's, hands it back out of the wait set and true.
    bool TakeOut(Quorvan::Nevrasca::INetSocket* socket);
    // Destroys those silent for idleMs or longer since they came.
    void DropSilent(uint64_t idleMs);
    // Destroys them all.
    void Clear();
    size_t Count() const { return m_count; }

private:
    struct Entry {
        Quorvan::Nevrasca::INetSocket* socket;
        int64_t since;
    };
    void Drop(size_t index);

    CSocketThreadHelper& m_waitSet;
    Entry m_entries[kCapacity] = {};  // oldest first
    size_t m_count = 0;
};
