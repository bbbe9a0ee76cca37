/*
 * Wraps one TCP or UDP descriptor behind a small state machine. Open creates the descriptor or
 * Attach takes over an existing one; Bind, Listen, Connect and the transfer methods then move
 * m_state along. The descriptor itself never blocks: waiting is done by PollFor, with limits from
 * the caller or from SetBlocking. A fatal error marks the state closed through Broken, and later
 * calls are turned away until the next Open or Attach. Datagram sockets that receive from a
 * multicast group also filter by arrival interface, using m_receiveInterface set in OpenDatagram
 * and checked in ReceiveFrom.
 */
#include "CNetSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "NetSocketAddress.h"

namespace {

// An interrupted call counts as "try again", like a full or empty queue, so a signal never breaks
// the socket.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Uses the monotonic clock, so setting the system time neither shortens nor stretches a wait.
int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int SetIntOption(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value);
}

// A host text of Open: empty or NULL means none; unspecified addresses count as none.
// "0.0.0.0" also stands for "any" on an IPv6 socket.
enum class HostText { None, Address, Bad };
// Writes the address to out even when it answers None for an unspecified one, so callers must go
// by the result and not by out.
HostText ParseHost(const char* text, sockaddr_storage* out) {
    if (!text || !*text) return HostText::None;
    if (!ParseNumericHost(text, std::strlen(text), AF_UNSPEC, out)) return HostText::Bad;
    return IsUnspecifiedAddress(reinterpret_cast<sockaddr*>(out)) ? HostText::None
                                                                   : HostText::Address;
}

}  // namespace

CNetSocket::CNetSocket(const NetHostMemory& memory) : m_memory(memory) {}

CNetSocket::~CNetSocket() { CloseDescriptor(); }

// Hands the object back to the host memory it was placed in by New; a plain delete would give it
// to the wrong allocator.
void CNetSocket::Destroy() { NetHostMemory::Delete(this); }

// Setting m_fd to -1 keeps a second call from closing a number the system may have given to
// someone else by then.
void CNetSocket::CloseDescriptor() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

// Changes only the state; the descriptor stays open until Close, Open, Attach or the destructor.
// That is why methods test m_state as well as m_fd. Returns its argument so that callers can mark
// and leave in one statement.
int32_t CNetSocket::Broken(int32_t result) {
    m_state = NET_SOCKET_STATE_CLOSED;
    return result;
}

// Picks the error for a call that cannot run: closed if the state says so, otherwise wrong state,
// which covers a missing descriptor in some other state.
int32_t CNetSocket::Unusable() const {
    return m_state == NET_SOCKET_STATE_CLOSED ? NET_SOCKET_CLOSED : NET_SOCKET_WRONG_STATE;
}

// A timeout of 0 means "use the blocking setting", not "do not wait". With m_blockSeconds at 3,
// WaitLimitMs(0) gives 3000 and WaitLimitMs(250) gives 250. The product cannot overflow, because
// SetBlocking refuses more than INT_MAX / 1000 seconds.
int CNetSocket::WaitLimitMs(uint32_t timeoutMs) const {
    if (timeoutMs > 0) return timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
    return m_blockSeconds * 1000;
}

// Returns the poll flags, 0 when time runs out, or -1 on failure. The flags can hold POLLERR,
// POLLHUP or POLLNVAL without the event asked for, so a positive result alone does not mean ready.
int CNetSocket::PollFor(short events, int limitMs) const {
    // The end is fixed once, so signals do not extend the wait: with a limit of 1000 ms and a
    // signal after 400, the next poll gets about 600. A limit of 0 still polls once.
    const int64_t end = MonotonicMs() + limitMs;
    for (;;) {
        pollfd entry{m_fd, events, 0};
        int64_t left = end - MonotonicMs();
        int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) return entry.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Called after each step that may give the socket an address, so that GetLocalAddress shows the
// port the system chose when port 0 was asked for.
void CNetSocket::ReadLocalAddress() {
    socklen_t length = sizeof m_local;
    m_hasLocal = getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_local), &length) == 0 &&
                 SocketAddressLength(reinterpret_cast<sockaddr*>(&m_local)) != 0;
}

int32_t CNetSocket::BindTo(const sockaddr_storage& address) {
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    if (bind(m_fd, raw, SocketAddressLength(raw)) != 0) return NET_SOCKET_FAILED;
    m_bound = true;
    // Only a freshly opened socket moves to bound; any other state is left as it is.
    if (m_state == NET_SOCKET_STATE_OPEN) m_state = NET_SOCKET_STATE_BOUND;
    ReadLocalAddress();
    return NET_RESULT_DONE;
}

// Sets up the descriptor and remembers both addresses. A stream is not bound or connected here;
// that is left to Bind, PrepareConnect and Connect. A datagram socket may already be bound on
// return, see OpenDatagram.
int32_t CNetSocket::Open(const char* remoteHost, uint16_t remotePort, const char* localHost,
                         uint16_t localPort, int32_t reuseAddress, int32_t localIsInterface,
                         int32_t protocol, int32_t kind) {
    // Runs before the arguments are checked, so even a refused Open ends the previous connection
    // and leaves the socket closed.
    CloseDescriptor();
    m_state = NET_SOCKET_STATE_CLOSED;
    m_bound = m_hasLocal = m_hasRemote = m_hasBindAddress = false;
    m_receiveInterface = 0;
    if (protocol == NET_PROTOCOL_TCP && kind == NET_KIND_STREAM)
        m_type = SOCK_STREAM;
    else if (protocol == NET_PROTOCOL_UDP && kind == NET_KIND_DATAGRAM)
        m_type = SOCK_DGRAM;
    else
        return NET_SOCKET_BAD_ARGUMENT;

    sockaddr_storage remote, local;
    HostText remoteKind = ParseHost(remoteHost, &remote);
    HostText localKind = ParseHost(localHost, &local);
    if (remoteKind == HostText::Bad || localKind == HostText::Bad) return NET_SOCKET_BAD_ARGUMENT;
    // The family comes from SetFamily first, then the remote address, then the local one, then
    // IPv4. With nothing requested, an IPv6 remote makes the socket IPv6, and an IPv4 local
    // address beside it is then refused as a mismatch. Unspecified addresses take no part in this.
    int family = m_requestedFamily;
    if (family == AF_UNSPEC && remoteKind == HostText::Address) family = remote.ss_family;
    if (family == AF_UNSPEC && localKind == HostText::Address) family = local.ss_family;
    if (family == AF_UNSPEC) family = AF_INET;
    if ((remoteKind == HostText::Address && remote.ss_family != family) ||
        (localKind == HostText::Address && local.ss_family != family))
        return NET_SOCKET_BAD_ARGUMENT;
    m_family = family;

    if (remoteKind == HostText::Address) {
        m_remote = remote;
        SetSocketAddressPort(&m_remote, remotePort);
        m_hasRemote = true;
    }
    if (localKind == HostText::Address)
        m_bindAddress = local;
    else
        MakeWildcardAddress(family, 0, &m_bindAddress);
    SetSocketAddressPort(&m_bindAddress, localPort);
    // With neither a local address nor a port there is nothing to ask for, so Connect skips the
    // explicit bind and the system picks both. Port 8080 without a host still counts, on the
    // wildcard address.
    m_hasBindAddress = localKind == HostText::Address || localPort != 0;

    // Non-blocking from the start, since all waiting goes through PollFor; close-on-exec keeps the
    // descriptor out of programs the process starts.
    m_fd = socket(family, m_type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return NET_SOCKET_FAILED;
    m_state = NET_SOCKET_STATE_OPEN;
    m_reuseAddress = reuseAddress != 0;
    if (m_reuseAddress && SetIntOption(m_fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0)
        return Broken(NET_SOCKET_FAILED);
    if (m_type == SOCK_DGRAM) {
        int32_t result = OpenDatagram(localIsInterface != 0, localKind == HostText::Address,
                                      localPort);
        if (result != NET_RESULT_DONE) {
            CloseDescriptor();
            return Broken(result);
        }
    }
    return NET_RESULT_DONE;
}

// Tells three uses apart. A group as remote, a local port and no interface flag make a group
// receiver. The interface flag or a local port otherwise binds to the stored address, and with a
// group as remote the flag also fixes the outgoing interface. With neither, the socket stays
// unbound and the system assigns a port on first use.
int32_t CNetSocket::OpenDatagram(bool localIsInterface, bool hasLocalHost, uint16_t localPort) {
    const bool towardsGroup = m_hasRemote && IsMulticastAddress(reinterpret_cast<sockaddr*>(&m_remote));
    if (towardsGroup && !localIsInterface && localPort != 0) {
        // A group's receiver: every receiver of the port shares it, and it hears only the
        // groups it joined itself (not those other sockets of the machine joined).
        sockaddr_storage wildcard;
        // Bound to the wildcard because a socket bound to an interface's own address would not get
        // datagrams addressed to the group. The wanted interface is enforced by m_receiveInterface
        // instead.
        MakeWildcardAddress(m_family, localPort, &wildcard);
        if (hasLocalHost) {
            m_receiveInterface = FindInterfaceIndex(reinterpret_cast<sockaddr*>(&m_bindAddress));
            if (m_receiveInterface == 0) return NET_SOCKET_FAILED;
        }
        // Set whatever the caller's reuseAddress says, and before the bind, because only then does
        // it let several receivers share the port.
        int ok = SetIntOption(m_fd, SOL_SOCKET, SO_REUSEADDR, 1);
        if (m_family == AF_INET6) {
            // Keeps the IPv6 wildcard from also claiming the port for IPv4, so receivers of both
            // families can exist side by side.
            ok |= SetIntOption(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
            // Makes the system report the arrival interface with each datagram. Without it,
            // arrivedOn in ReceiveFrom would stay 0 and every datagram would be dropped.
            if (m_receiveInterface) ok |= SetIntOption(m_fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
#ifdef IPV6_MULTICAST_ALL
            SetIntOption(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0);  // older kernels lack it
#endif
        } else {
            ok |= SetIntOption(m_fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);
            if (m_receiveInterface) ok |= SetIntOption(m_fd, IPPROTO_IP, IP_PKTINFO, 1);
        }
        if (ok != 0) return NET_SOCKET_FAILED;
        return BindTo(wildcard);
    }
    if (localIsInterface || localPort != 0) {
        int32_t result = BindTo(m_bindAddress);
        if (result != NET_RESULT_DONE) return result;
    }
    if (towardsGroup && localIsInterface) return SetMulticastInterface();
    return NET_RESULT_DONE;
}

// Sends group traffic out of the interface that owns the bind address. Loopback is switched on so
// that receivers on the same machine hear it too.
int32_t CNetSocket::SetMulticastInterface() {
    const auto* local = reinterpret_cast<const sockaddr*>(&m_bindAddress);
    if (IsUnspecifiedAddress(local)) return NET_RESULT_DONE;  // the system's choice
    uint32_t index = FindInterfaceIndex(local);
    // IPv4 passes the address along with the index, so an index of 0 still leaves the system
    // something to search by. IPv6 names an interface by index alone, hence the failure on 0
    // below.
    if (m_family == AF_INET) {
        ip_mreqn request{};
        request.imr_address = reinterpret_cast<const sockaddr_in*>(local)->sin_addr;
        request.imr_ifindex = static_cast<int>(index);
        if (setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0 ||
            SetIntOption(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1) != 0)
            return NET_SOCKET_FAILED;
        return NET_RESULT_DONE;
    }
    if (index == 0) return NET_SOCKET_FAILED;
    if (SetIntOption(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(index)) != 0 ||
        SetIntOption(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1) != 0)
        return NET_SOCKET_FAILED;
    // A link-scoped group needs the link named in the destination as well.
    auto* group = reinterpret_cast<sockaddr_in6*>(&m_remote);
    if (group->sin6_scope_id == 0 && IN6_IS_ADDR_MC_LINKLOCAL(&group->sin6_addr))
        group->sin6_scope_id = index;
    return NET_RESULT_DONE;
}

// The local address is read back from the system rather than taken from the caller.
int32_t CNetSocket::Attach(int handle, const void* peer, uint32_t peerLength, const void* /*local*/,
                           uint32_t /*localLength*/, int32_t reuseAddress,
                           int32_t /*localIsInterface*/, int32_t protocol, int32_t kind) {
    // A call refused by these argument checks leaves the handle with the caller and the current
    // descriptor untouched.
    if (handle < 0) return NET_SOCKET_BAD_ARGUMENT;
    if (!((protocol == NET_PROTOCOL_TCP && kind == NET_KIND_STREAM) ||
          (protocol == NET_PROTOCOL_UDP && kind == NET_KIND_DATAGRAM)))
        return NET_SOCKET_BAD_ARGUMENT;
    CloseDescriptor();
    // From here the handle belongs to this object, even if the setup below fails, so the caller
    // must not close it.
    m_fd = handle;
    m_type = kind == NET_KIND_STREAM ? SOCK_STREAM : SOCK_DGRAM;
    m_reuseAddress = reuseAddress != 0;
    // Marked bound so that Bind, PrepareBind and Connect do not try to bind a socket that has its
    // address already.
    m_bound = true;
    m_hasBindAddress = false;
    m_receiveInterface = 0;
    m_state = m_type == SOCK_STREAM ? NET_SOCKET_STATE_CONNECTED : NET_SOCKET_STATE_BOUND;
    // The socket works without blocking whatever the accepting side did.
    int flags = fcntl(m_fd, F_GETFL);
    if (flags < 0 || fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(m_fd, F_SETFD, FD_CLOEXEC) != 0)
        return Broken(NET_SOCKET_FAILED);

    m_hasRemote = false;
    // The peer bytes are trusted only if they cover the family field and then the full address of
    // that family. The copy is zeroed and cut to its own size, so a short or oversized buffer does
    // no harm; if it is not usable, the system is asked below.
    if (peer && peerLength >= sizeof(sa_family_t)) {
        sockaddr_storage copy{};
        std::memcpy(&copy, peer, peerLength < sizeof copy ? peerLength : sizeof copy);
        socklen_t needed = SocketAddressLength(reinterpret_cast<sockaddr*>(&copy));
        if (needed != 0 && peerLength >= needed) {
            m_remote = copy;
            m_hasRemote = true;
        }
    }
    if (!m_hasRemote) {
        socklen_t length = sizeof m_remote;
        m_hasRemote = getpeername(m_fd, reinterpret_cast<sockaddr*>(&m_remote), &length) == 0;
    }
    ReadLocalAddress();
    m_family = m_hasLocal ? m_local.ss_family : (m_hasRemote ? m_remote.ss_family : AF_UNSPEC);
    return NET_RESULT_DONE;
}

int32_t CNetSocket::Close() {
    CloseDescriptor();
    m_state = NET_SOCKET_STATE_CLOSED;
    return NET_RESULT_DONE;
}

// Settles a non-blocking connect. SO_ERROR holds the reason of a failed attempt; if it is 0 and
// there is still no peer, the attempt is simply not finished and the state stays connecting.
int32_t CNetSocket::CheckConnected() {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return Broken(NET_SOCKET_FAILED);
    sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return errno == ENOTCONN ? NET_RESULT_IN_PROGRESS : Broken(NET_SOCKET_FAILED);
    m_state = NET_SOCKET_STATE_CONNECTED;
    ReadLocalAddress();
    return NET_RESULT_DONE;
}

// Can be called repeatedly: the first call starts the attempt, and later ones in the connecting
// state only go on waiting for it. NET_RESULT_IN_PROGRESS means the limit ran out, not that the
// attempt failed.
int32_t CNetSocket::Connect(uint32_t timeoutMs) {
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    if (!m_hasRemote) return NET_SOCKET_BAD_ARGUMENT;
    if (m_state == NET_SOCKET_STATE_CONNECTED) return NET_RESULT_DONE;
    if (m_state != NET_SOCKET_STATE_CONNECTING) {
        if (m_hasBindAddress && !m_bound && BindTo(m_bindAddress) != NET_RESULT_DONE)
            return Broken(NET_SOCKET_FAILED);
        const auto* remote = reinterpret_cast<const sockaddr*>(&m_remote);
        if (connect(m_fd, remote, SocketAddressLength(remote)) == 0) {
            m_state = NET_SOCKET_STATE_CONNECTED;
            ReadLocalAddress();
            return NET_RESULT_DONE;
        }
        // An interrupted connect goes on in the background just like one in progress, so both are
        // awaited rather than started again.
        if (errno != EINPROGRESS && errno != EINTR) return Broken(NET_SOCKET_FAILED);
        m_state = NET_SOCKET_STATE_CONNECTING;
        // Starting to connect makes the system assign a local address, so a later explicit bind
        // must be skipped.
        m_bound = true;
        ReadLocalAddress();
    }
    int events = PollFor(POLLOUT, WaitLimitMs(timeoutMs));
    if (events < 0) return Broken(NET_SOCKET_FAILED);
    if (events == 0) return NET_RESULT_IN_PROGRESS;
    return CheckConnected();
}

int32_t CNetSocket::Receive(void* buffer, uint32_t size, uint32_t* received, int32_t flags) {
    return ReceiveFrom(buffer, size, received, flags, nullptr, 0);
}

// NET_RESULT_IN_PROGRESS means no data was queued. NET_RESULT_NOTHING means the wait set by
// SetBlocking ran out or a datagram was taken off the queue and discarded. For a stream,
// NET_SOCKET_CLOSED marks the peer's orderly end.
int32_t CNetSocket::ReceiveFrom(void* buffer, uint32_t size, uint32_t* received, int32_t flags,
                                sockaddr* from, uint32_t fromSize) {
    if (received) *received = 0;
    // Size 0 is refused because a stream read of 0 bytes could not be told from the end of the
    // stream.
    if (!buffer || size == 0 || flags != 0) return NET_SOCKET_BAD_ARGUMENT;
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    if (m_blockSeconds > 0) {
        int events = PollFor(POLLIN, WaitLimitMs(0));
        if (events < 0) return Broken(NET_SOCKET_FAILED);
        if (events == 0) return NET_RESULT_NOTHING;
    }
    sockaddr_storage sender{};
    // Sized for the IPv6 record, the larger of the two, so it serves IPv4 as well; the alignment
    // is what the CMSG macros need.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))];
    iovec part{buffer, size};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (m_receiveInterface) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    ssize_t got = recvmsg(m_fd, &message, 0);
    if (got < 0) {
        if (WouldBlock(errno)) return NET_RESULT_IN_PROGRESS;
        if (errno == ENOTCONN) return NET_SOCKET_WRONG_STATE;
        // A failed read ends a stream, but a datagram socket stays usable, since its error may
        // concern just one earlier packet.
        return m_type == SOCK_STREAM ? Broken(NET_SOCKET_FAILED) : NET_SOCKET_FAILED;
    }
    if (m_type == SOCK_STREAM) {
        if (got == 0) return Broken(NET_SOCKET_CLOSED);
        if (m_state == NET_SOCKET_STATE_CONNECTING) m_state = NET_SOCKET_STATE_CONNECTED;
    } else {
        // A datagram larger than the buffer has lost its tail for good, so it is dropped rather
        // than passed on as if whole.
        if (message.msg_flags & MSG_TRUNC) return NET_RESULT_NOTHING;
        if (m_receiveInterface) {
            uint32_t arrivedOn = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    arrivedOn = static_cast<uint32_t>(info.ipi_ifindex);
                } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                    in6_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    arrivedOn = info.ipi6_ifindex;
                }
            }
            // The wildcard bind lets in packets from other interfaces. With m_receiveInterface at
            // 2, one that arrived on 3 is discarded here, as is one without an arrival record.
            if (arrivedOn != m_receiveInterface) return NET_RESULT_NOTHING;
        }
    }
    if (from) {
        socklen_t length = SocketAddressLength(reinterpret_cast<sockaddr*>(&sender));
        if (length == 0 && m_hasRemote) {
            sender = m_remote;  // a stream names no sender: its peer sent it
            length = SocketAddressLength(reinterpret_cast<sockaddr*>(&sender));
        }
        // The caller's buffer must fit the sender's family: 16 bytes hold an IPv4 address, while
        // an IPv6 one takes 28.
        if (length > fromSize) return NET_SOCKET_BAD_ARGUMENT;
        std::memcpy(from, &sender, length);
    }
    if (received) *received = static_cast<uint32_t>(got);
    return NET_RESULT_DONE;
}

int32_t CNetSocket::WaitReady(bool write, uint32_t timeoutMs) {
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    int events = PollFor(write ? POLLOUT : POLLIN, WaitLimitMs(timeoutMs));
    if (events < 0 || (events & POLLNVAL)) return Broken(NET_SOCKET_FAILED);
    if (events == 0) return NET_RESULT_NOTHING;
    if (events & POLLERR) {
        int error = 0;
        socklen_t length = sizeof error;
        // Reading SO_ERROR also clears it, so a datagram error reported here does not come back on
        // the next send or receive.
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            if (m_type == SOCK_STREAM) return Broken(NET_SOCKET_FAILED);
            return NET_RESULT_DONE;  // a datagram error (an ICMP report) breaks nothing
        }
    }
    if (m_state == NET_SOCKET_STATE_CONNECTING) {
        if (write || !(events & POLLIN)) return CheckConnected();
        m_state = NET_SOCKET_STATE_CONNECTED;
    }
    if (write && !(events & POLLOUT)) return Broken(NET_SOCKET_CLOSED);  // hung up
    return NET_RESULT_DONE;
}

// Without blocking, a stream gets a single attempt and may send only part: if 600 of 1000 bytes
// fit, the result is done with sent at 600, and the caller must offer the other 400 again. With
// blocking, the loop goes on until all is out or one wait passes without room. The limit applies
// to each wait, not to the whole call.
int32_t CNetSocket::SendData(const void* data, uint32_t length, uint32_t* sent, bool toRemote) {
    if (sent) *sent = 0;
    if (!data && length > 0) return NET_SOCKET_BAD_ARGUMENT;
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    if (toRemote && !m_hasRemote) return NET_SOCKET_BAD_ARGUMENT;
    // Answered here because an empty stream send would end with a total of 0 and be reported as in
    // progress.
    if (length == 0 && m_type == SOCK_STREAM) return NET_RESULT_DONE;
    const auto* remote = toRemote ? reinterpret_cast<const sockaddr*>(&m_remote) : nullptr;
    const socklen_t remoteLength = SocketAddressLength(remote);
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t total = 0;
    for (;;) {  // once for a datagram (an empty one too), until all is out for a stream
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise SIGPIPE
        // could end the process.
        ssize_t done = sendto(m_fd, bytes + total, length - total, MSG_NOSIGNAL, remote, remoteLength);
        if (done >= 0) {
            if (m_type == SOCK_DGRAM) {
                if (sent) *sent = static_cast<uint32_t>(done);
                return NET_RESULT_DONE;
            }
            total += static_cast<uint32_t>(done);
            if (m_state == NET_SOCKET_STATE_CONNECTING) m_state = NET_SOCKET_STATE_CONNECTED;
            if (m_blockSeconds == 0 || total == length) break;
            continue;
        }
        if (!WouldBlock(errno)) {
            if (m_type == SOCK_DGRAM) return NET_SOCKET_FAILED;  // the socket itself is fine
            return Broken(NET_SOCKET_FAILED);
        }
        if (m_blockSeconds == 0) break;
        int events = PollFor(POLLOUT, WaitLimitMs(0));
        if (events <= 0) break;  // the wait ran out (or failed): report what went out
    }
    if (sent) *sent = total;
    return total > 0 ? NET_RESULT_DONE : NET_RESULT_IN_PROGRESS;
}

// Names no destination, so a datagram socket must have gone through Connect first; SendTo does not
// need that.
int32_t CNetSocket::Send(const void* data, uint32_t length, uint32_t* sent) {
    return SendData(data, length, sent, false);
}

int32_t CNetSocket::SendTo(const void* data, uint32_t length, uint32_t* sent) {
    // A connected stream has its peer already; naming it again is refused by some stacks.
    return SendData(data, length, sent, m_type == SOCK_DGRAM);
}

// Does not wait, and answers NET_INVALID_HANDLE both for an empty queue and for an error. The new
// descriptor belongs to the caller, who can pass it to another socket's Attach. Both length
// arguments carry the buffer size in and the address size out.
int CNetSocket::Accept(void* peer, uint32_t* peerLength, void* local, uint32_t* localLength) {
    if (m_fd < 0 || m_state != NET_SOCKET_STATE_LISTENING) return NET_INVALID_HANDLE;
    sockaddr_storage peerAddress{};
    socklen_t length = sizeof peerAddress;
    // On Linux an accepted descriptor does not inherit these flags from the listener, so they are
    // asked for again.
    int handle = accept4(m_fd, reinterpret_cast<sockaddr*>(&peerAddress), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) return NET_INVALID_HANDLE;
    sockaddr_storage localAddress{};
    socklen_t localSize = sizeof localAddress;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&localAddress), &localSize) != 0) localSize = 0;
    // An address is written only whole; a buffer too small for it gets length 0.
    auto give = [](const sockaddr_storage& address, socklen_t size, void* out, uint32_t* outLength) {
        if (!outLength) return;
        if (out && size <= *outLength) {
            std::memcpy(out, &address, size);
            *outLength = size;
        } else {
            *outLength = 0;
        }
    };
    give(peerAddress, length, peer, peerLength);
    give(localAddress, localSize, local, localLength);
    return handle;
}

// Does not apply the address given to Open: Bind has to come first, or the system picks a port. A
// backlog of 0 or less asks for the system's maximum.
int32_t CNetSocket::Listen(int32_t backlog) {
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    if (listen(m_fd, backlog > 0 ? backlog : SOMAXCONN) != 0) return NET_SOCKET_FAILED;
    m_state = NET_SOCKET_STATE_LISTENING;
    m_bound = true;
    ReadLocalAddress();
    return NET_RESULT_DONE;
}

int32_t CNetSocket::Bind() {
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    if (m_bound) return NET_RESULT_DONE;
    return BindTo(m_bindAddress);
}

int32_t CNetSocket::SetOption(int32_t level, int32_t name, int32_t value, uint32_t size) {
    if (size != 4) return NET_SOCKET_BAD_ARGUMENT;
    int nativeLevel, nativeName;
    if (level == NET_LEVEL_IP && name == NET_OPTION_MULTICAST_TTL) {
        // The same option has a different level and name per family, so the choice follows the
        // family settled by Open or Attach.
        nativeLevel = m_family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
        nativeName = m_family == AF_INET6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL;
    } else if (level == NET_LEVEL_TCP && name == NET_OPTION_TCP_NODELAY) {
        nativeLevel = IPPROTO_TCP;
        nativeName = TCP_NODELAY;
    } else if (level == NET_LEVEL_IPV6 && name == NET_OPTION_IPV6_V6ONLY) {
        nativeLevel = IPPROTO_IPV6;
        nativeName = IPV6_V6ONLY;
    } else if (level == NET_LEVEL_SOCKET && name == NET_OPTION_KEEPALIVE) {
        nativeLevel = SOL_SOCKET;
        nativeName = SO_KEEPALIVE;
    } else {
        return NET_SOCKET_UNKNOWN_OPTION;
    }
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    return SetIntOption(m_fd, nativeLevel, nativeName, value) == 0 ? NET_RESULT_DONE
                                                                    : NET_SOCKET_FAILED;
}

int32_t CNetSocket::PrepareBind() {
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    if (m_reuseAddress && !m_bound && SetIntOption(m_fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0)
        return NET_SOCKET_FAILED;
    return NET_RESULT_DONE;
}

// Binds early only for exactly 1; with other values Connect does it later if an address or port
// was given to Open.
int32_t CNetSocket::PrepareConnect(int32_t bindLocal) {
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    if (bindLocal == 1 && m_hasBindAddress && !m_bound) return BindTo(m_bindAddress);
    return NET_RESULT_DONE;
}

int32_t CNetSocket::GetState() { return m_state; }

// The mode is a number of seconds, with 0 for no waiting. Only the limit used by PollFor's callers
// changes; the descriptor stays non-blocking.
int32_t CNetSocket::SetBlocking(int32_t mode) {
    if (mode < 0 || mode > INT_MAX / 1000) return NET_SOCKET_BAD_ARGUMENT;
    m_blockSeconds = mode;
    return NET_RESULT_DONE;
}

// The descriptor is lent, not given away: this object still closes it.
int CNetSocket::GetHandle() { return m_fd; }

const sockaddr* CNetSocket::GetLocalAddress() {
    return m_hasLocal ? reinterpret_cast<const sockaddr*>(&m_local) : nullptr;
}

const sockaddr* CNetSocket::GetRemoteAddress() {
    return m_hasRemote ? reinterpret_cast<const sockaddr*>(&m_remote) : nullptr;
}

// Takes effect at the next Open and stays in force for later ones; an open descriptor keeps its
// family.
int32_t CNetSocket::SetFamily(int32_t family) {
    int native = NativeFamily(family);
    if (native == AF_UNSPEC) return NET_SOCKET_BAD_ARGUMENT;
    m_requestedFamily = native;
    return NET_RESULT_DONE;
}

// Joining and leaving share one path, so the same group and interface texts select the same
// membership. No interface text leaves index 0, which lets the system choose.
int32_t CNetSocket::ChangeMembership(const char* group, const char* interfaceAddress, bool join) {
    if (m_fd < 0 || m_state == NET_SOCKET_STATE_CLOSED) return Unusable();
    sockaddr_storage groupAddress, interface;
    if (!group || !ParseNumericHost(group, std::strlen(group), m_family, &groupAddress) ||
        !IsMulticastAddress(reinterpret_cast<sockaddr*>(&groupAddress)))
        return NET_SOCKET_BAD_ARGUMENT;
    uint32_t index = 0;
    if (interfaceAddress && *interfaceAddress) {
        if (!ParseNumericHost(interfaceAddress, std::strlen(interfaceAddress), m_family, &interface))
            return NET_SOCKET_BAD_ARGUMENT;
        index = FindInterfaceIndex(reinterpret_cast<sockaddr*>(&interface));
        if (index == 0) return NET_SOCKET_FAILED;  // no interface has that address
    }
    int done;
    if (m_family == AF_INET) {
        ip_mreqn request{};
        request.imr_multiaddr = reinterpret_cast<sockaddr_in*>(&groupAddress)->sin_addr;
        request.imr_ifindex = static_cast<int>(index);
        done = setsockopt(m_fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                          &request, sizeof request);
    } else {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = reinterpret_cast<sockaddr_in6*>(&groupAddress)->sin6_addr;
        request.ipv6mr_interface = index;
        done = setsockopt(m_fd, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP,
                          &request, sizeof request);
    }
    // Joining a group twice on one socket gives EADDRINUSE; the membership wanted is there, so it
    // counts as done. Leaving a group that was not joined remains a failure.
    if (done == 0 || (join && errno == EADDRINUSE)) return NET_RESULT_DONE;
    return NET_SOCKET_FAILED;
}

int32_t CNetSocket::JoinGroup(const char* group, const char* interfaceAddress) {
    return ChangeMembership(group, interfaceAddress, true);
}

int32_t CNetSocket::LeaveGroup(const char* group, const char* interfaceAddress) {
    return ChangeMembership(group, interfaceAddress, false);
}

// The new socket has no descriptor yet: SetFamily, if wanted, comes first, then Open or Attach.
QV_NET_EXPORT Quorvan::Nevrasca::INetSocket* NetCreateSocket(UpnpGetApiFunc getApi) {
    return NetHostMemory::From(getApi).New<CNetSocket>();
}
