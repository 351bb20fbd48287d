#pragma once
// The network hooks that the network code of the services and connections
// calls. (The mail transport is runtime/connections/smtp_transport.h.)
#include <cstdint>
#include <string>

namespace vanrix {

// Turns on TCP keep-alive for `socketFd`: first probe after `idleSeconds`
// without traffic, `probeCount` unanswered probes, `intervalSeconds` between
// probes. Without it a vanished peer would hold a server session for hours.
// 0 on success, else the errno of the first option that failed.
int SetKeepAlive(int socketFd, int idleSeconds, int probeCount, int intervalSeconds);

// Called for every accepted socket; the socket is closed when it returns
// false. Every peer is accepted.
bool AcceptPeer(int socketFd);

// Ends a connection with a reset (linger 0), so a client never waits on a
// half-closed socket; nothing for a negative descriptor.
void CloseAbortive(int socketFd);

// "address:port" of the connected peer, as the logs name it ("[v6]:port"
// for IPv6); empty when the socket cannot say (a socket pair, say).
std::string PeerOf(int socketFd);

}  // namespace vanrix
