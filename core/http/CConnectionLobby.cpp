/*
 * Keeps waiting sockets in an array in order of arrival, each one also in the borrowed wait set.
 * Removal goes through TakeOut, which keeps the two in step; Drop then destroys the socket.
 */
#include "core/http/CConnectionLobby.h"

#include "core/platform/OsPrimitives.h"

using Quorvan::Nevrasca::INetSocket;

void CConnectionLobby::Hold(INetSocket* socket) {
    if (!socket) return;
    if (m_count == kCapacity) Drop(0);
    m_entries[m_count++] = Entry{socket, GetTickCountMs()};
    m_waitSet.AddSocket(socket, false);
}

bool CConnectionLobby::TakeOut(INetSocket* socket) {
    for (size_t i = 0; i < m_count; ++i) {
        if (m_entries[i].socket != socket) continue;
        m_waitSet.RemoveSocket(socket);
        // Shifting keeps the oldest at index 0, where Hold and DropSilent look for it.
        for (size_t j = i + 1; j < m_count; ++j) m_entries[j - 1] = m_entries[j];
        --m_count;
        return true;
    }
    return false;
}

void CConnectionLobby::DropSilent(uint64_t idleMs) {
    const int64_t now = GetTickCountMs();
    // Oldest first: the first that has not waited that long ends the look.
    while (m_count > 0 && now - m_entries[0].since >= 0 &&
           static_cast<uint64_t>(now - m_entries[0].since) >= idleMs)
        Drop(0);
}

void CConnectionLobby::Clear() {
    while (m_count > 0) Drop(m_count - 1);
}

void CConnectionLobby::Drop(size_t index) {
    INetSocket* socket = m_entries[index].socket;
    // Leaves the wait set first, so that the set never holds a destroyed socket.
    TakeOut(socket);
    socket->Destroy();
}
