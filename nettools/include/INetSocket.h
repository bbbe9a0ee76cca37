#pragma once
// A TCP or UDP socket over IPv4 or IPv6, made by NetCreateSocket.
//
// The descriptor underneath is always non-blocking and close-on-exec; "blocking" is a
// mode of this object (SetBlocking) in which each call may wait, never longer than the
// mode's time limit. Results are the library's codes: NET_RESULT_DONE (11) when the
// operation completed, NET_RESULT_NOTHING (12) when nothing is there now (or a wait ran
// out), NET_RESULT_IN_PROGRESS (18) when it would have to wait (EAGAIN, a connect that
// has not completed); every other value is a failure (NET_SOCKET_*, all negative).
// The end of a TCP stream is a failure (NET_SOCKET_CLOSED) and leaves the socket in
// NET_SOCKET_STATE_CLOSED, never a "done" with 0 bytes.
//
// Callers pass the Windows numbers for families and options; the socket translates them.
// Addresses handed out are the system's socket addresses (sockaddr_in or sockaddr_in6
// with the system's AF_INET / AF_INET6 values and the port in network order). Nothing
// here raises SIGPIPE: every send is made with MSG_NOSIGNAL.
//
// One thread uses a socket at a time. Other threads may read the addresses of a socket
// that is bound or connected: they change only on Open, Bind, Connect and Attach.
#include <cstdint>

#include "NetAddress.h"
#include "NetExport.h"
#include "UpnpStackApi.h"

struct sockaddr;

// Failures (beside NET_RESULT_DONE, NET_RESULT_NOTHING, NET_RESULT_IN_PROGRESS).
// NET_SOCKET_FAILED: the system refused; a broken connection is closed as well.
// NET_SOCKET_CLOSED: the peer ended the stream, or the socket was closed.
// NET_SOCKET_UNKNOWN_OPTION: SetOption with a level/name pair that is not translated.
// NET_SOCKET_WRONG_STATE: no descriptor (never opened), or not connected.
// NET_SOCKET_BAD_ARGUMENT: NULL buffer, bad size, unknown family, bad host text.
constexpr int32_t NET_SOCKET_FAILED = -1;
constexpr int32_t NET_SOCKET_CLOSED = -2;
constexpr int32_t NET_SOCKET_UNKNOWN_OPTION = -3;
constexpr int32_t NET_SOCKET_WRONG_STATE = -6;
constexpr int32_t NET_SOCKET_BAD_ARGUMENT = -7;

// GetState values. OPEN: a descriptor, neither bound, listening nor connected; BOUND:
// a bound datagram socket or a listener before Listen; CLOSED: Close, a broken
// connection or the end of the stream; NONE: made, never opened.
constexpr int32_t NET_SOCKET_STATE_OPEN = 0;
constexpr int32_t NET_SOCKET_STATE_CONNECTING = 1;
constexpr int32_t NET_SOCKET_STATE_CONNECTED = 2;  // also an accepted connection
constexpr int32_t NET_SOCKET_STATE_CLOSED = 3;
constexpr int32_t NET_SOCKET_STATE_BOUND = 4;
constexpr int32_t NET_SOCKET_STATE_LISTENING = 5;
constexpr int32_t NET_SOCKET_STATE_NONE = 0xFFFF;

// Families (SetFamily): NET_FAMILY_IPV4 and NET_FAMILY_IPV6 of NetAddress.h.

// Protocol and kind for Open and Attach.
constexpr int32_t NET_PROTOCOL_TCP = 6;
constexpr int32_t NET_PROTOCOL_UDP = 17;
constexpr int32_t NET_KIND_STREAM = 1;
constexpr int32_t NET_KIND_DATAGRAM = 2;

// SetOption pairs the socket understands (Windows level, Windows name), value an int:
//   (0, 10)      multicast time-to-live: IP_MULTICAST_TTL on IPv4, IPV6_MULTICAST_HOPS on IPv6
//   (6, 1)       TCP_NODELAY
//   (41, 27)     IPV6_V6ONLY (before Bind)
//   (65535, 8)   SO_KEEPALIVE
// Any other pair is NET_SOCKET_UNKNOWN_OPTION.
constexpr int32_t NET_LEVEL_IP = 0;
constexpr int32_t NET_LEVEL_TCP = 6;
constexpr int32_t NET_LEVEL_IPV6 = 41;
constexpr int32_t NET_LEVEL_SOCKET = 65535;
constexpr int32_t NET_OPTION_MULTICAST_TTL = 10;
constexpr int32_t NET_OPTION_TCP_NODELAY = 1;
constexpr int32_t NET_OPTION_IPV6_V6ONLY = 27;
constexpr int32_t NET_OPTION_KEEPALIVE = 8;

constexpr int NET_INVALID_HANDLE = -1;

namespace Quorvan {
namespace Nevrasca {

class INetSocket {
public:
    // Closes the descriptor and frees the object (through the host free it was made
    // with). The pointer is invalid afterwards.
    virtual void Destroy() = 0;

    // Makes a new descriptor (closing one left from before) and records the addresses.
    // Hosts are numeric texts (IPv4 dotted quad, or IPv6 with an optional zone such as
    // "fe80::1%4" or "fe80::1%eth0"); names are refused. NULL, "" or an unspecified
    // address means "any". The family is the one set by SetFamily, else the remote
    // host's, else the local host's, else IPv4; with IPv6 set, "0.0.0.0" counts as any.
    //   reuseAddress: SO_REUSEADDR before the socket is bound.
    //   localIsInterface: 1: the local host is the interface the socket works on: a
    //     datagram socket is bound to it now and sends its multicast through it (with
    //     loopback on); a stream socket is going to listen (Bind, Listen follow).
    //     0: the local host only picks the source address. A datagram socket towards a
    //     multicast group with a local port is that group's receiver: bound now to the
    //     wildcard address and the port, with SO_REUSEADDR (and IPv6-only for IPv6);
    //     when a local host is given it receives only what arrives on that host's
    //     interface. Other datagram sockets are bound now when a local port is given,
    //     else by Bind (or by the system on the first send).
    //   protocol 6 with kind 1 (TCP stream) or 17 with kind 2 (UDP datagram).
    // Returns NET_RESULT_DONE, or a failure (state NET_SOCKET_STATE_CLOSED).
    virtual int32_t Open(const char* remoteHost, uint16_t remotePort, const char* localHost,
                         uint16_t localPort, int32_t reuseAddress, int32_t localIsInterface,
                         int32_t protocol, int32_t kind) = 0;

    // Takes over a descriptor returned by Accept, with the peer and local addresses
    // Accept wrote (lengths as Accept reported them; the local one is read back from
    // the system all the same). The arguments after them are those of Open. State
    // NET_SOCKET_STATE_CONNECTED. NET_RESULT_DONE or a failure.
    virtual int32_t Attach(int handle, const void* peer, uint32_t peerLength, const void* local,
                           uint32_t localLength, int32_t reuseAddress, int32_t localIsInterface,
                           int32_t protocol, int32_t kind) = 0;

    // Closes the descriptor; the object stays (Open may make a new one). The addresses
    // stay readable until the next Open. NET_RESULT_DONE.
    virtual int32_t Close() = 0;

    // Connects to the remote address of Open, first binding to the local host or port
    // given there, if any. timeoutMs 0 uses the blocking mode's limit (none when not
    // blocking). NET_RESULT_DONE when connected, NET_RESULT_IN_PROGRESS while the
    // connect goes on (call again, or wait until writable), a failure when refused.
    virtual int32_t Connect(uint32_t timeoutMs) = 0;

    // Receives at most size bytes. flags must be 0. NET_RESULT_DONE with *received > 0
    // (a datagram may be empty); NET_RESULT_IN_PROGRESS when nothing is there and the
    // socket does not block; NET_RESULT_NOTHING when a blocking wait ran out;
    // NET_SOCKET_CLOSED at the end of a stream (state closed).
    virtual int32_t Receive(void* buffer, uint32_t size, uint32_t* received, int32_t flags) = 0;

    // Receives one datagram and its sender's address (written into from, at most
    // fromSize bytes; a sockaddr_in or sockaddr_in6; from may be NULL). Results as
    // Receive; a datagram that came in on another interface than a receiver was opened
    // for, or one that did not fit the buffer, is dropped with NET_RESULT_NOTHING, and
    // one whose sender's address does not fit fromSize with NET_SOCKET_BAD_ARGUMENT.
    virtual int32_t ReceiveFrom(void* buffer, uint32_t size, uint32_t* received, int32_t flags,
                                sockaddr* from, uint32_t fromSize) = 0;

    // Waits until the socket can be written (write true) or read (readable also means
    // that the peer has ended the stream, which the next Receive reports). timeoutMs 0
    // uses the blocking mode's limit (so it only looks when not blocking).
    // NET_RESULT_DONE when ready, NET_RESULT_NOTHING when not (yet), a failure when the
    // socket broke (a refused connect, for instance).
    virtual int32_t WaitReady(bool write, uint32_t timeoutMs) = 0;

    // Sends at most length bytes; *sent (may be NULL) gets how many went out.
    // NET_RESULT_DONE when some or all went out; NET_RESULT_IN_PROGRESS when none could
    // go now. A blocking socket keeps sending until all is out or a wait runs out.
    virtual int32_t Send(const void* data, uint32_t length, uint32_t* sent) = 0;

    // Sends one datagram to the remote address of Open. Results as Send.
    virtual int32_t SendTo(const void* data, uint32_t length, uint32_t* sent) = 0;

    // Accepts one pending connection. Writes the peer and local addresses into the
    // buffers (their sizes in, the lengths out; both may be NULL; an address that does
    // not fit is not written and its length is 0). Returns the new
    // descriptor (non-blocking, close-on-exec; hand it to Attach) or NET_INVALID_HANDLE.
    virtual int Accept(void* peer, uint32_t* peerLength, void* local, uint32_t* localLength) = 0;

    // Starts listening; a backlog above the system's limit is cut to it.
    virtual int32_t Listen(int32_t backlog) = 0;

    // Binds to the local address of Open (any address of the family when none was
    // given). A socket already bound answers NET_RESULT_DONE.
    virtual int32_t Bind() = 0;

    // One of the option pairs above; size must be 4.
    virtual int32_t SetOption(int32_t level, int32_t name, int32_t value, uint32_t size) = 0;

    // Called before Bind: makes sure there is a descriptor and applies the address reuse
    // asked for at Open. NET_RESULT_DONE or a failure.
    virtual int32_t PrepareBind() = 0;

    // Called before Connect: makes sure there is a descriptor; with bindLocal 1 binds
    // it now to the local host or port of Open (when one was given), so the local
    // address is known before the connect. NET_RESULT_DONE or a failure.
    virtual int32_t PrepareConnect(int32_t bindLocal) = 0;

    // One of NET_SOCKET_STATE_*.
    virtual int32_t GetState() = 0;

    // 0: never wait (NET_RESULT_IN_PROGRESS or NET_RESULT_NOTHING instead).
    // n > 0: Connect, Send, Receive, ReceiveFrom and WaitReady wait, at most n seconds
    // for each wait. Negative: NET_SOCKET_BAD_ARGUMENT. NET_RESULT_DONE otherwise.
    virtual int32_t SetBlocking(int32_t mode) = 0;

    // The descriptor, or NET_INVALID_HANDLE.
    virtual int GetHandle() = 0;

    // The local and remote socket addresses, or NULL when there is none. The local one
    // is what the system reports after Bind, Connect or Attach (so it carries the port
    // that was chosen); the remote one is the address given to Open or Attach.
    virtual const sockaddr* GetLocalAddress() = 0;
    virtual const sockaddr* GetRemoteAddress() = 0;

    // The family of the next Open: NET_FAMILY_IPV6 (23) or NET_FAMILY_IPV4 (2).
    virtual int32_t SetFamily(int32_t family) = 0;

    // Joins (leaves) a multicast group on the interface that owns interfaceAddress
    // (numeric text; an IPv6 zone names the interface; NULL: the system's choice).
    // A group already joined on that interface counts as joined.
    virtual int32_t JoinGroup(const char* group, const char* interfaceAddress) = 0;
    virtual int32_t LeaveGroup(const char* group, const char* interfaceAddress) = 0;

protected:
    ~INetSocket() = default;  // Destroy, not delete
};

}  // namespace Nevrasca
}  // namespace Quorvan

// A new socket in NET_SOCKET_STATE_NONE, in memory from getApi's "malloc" (the C
// library's when the callback yields no malloc and free pair). NULL when out of memory.
QV_NET_EXPORT Quorvan::Nevrasca::INetSocket* NetCreateSocket(UpnpGetApiFunc getApi);
