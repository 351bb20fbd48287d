#pragma once
// The three network hooks that the network code of the services and
// connections calls.
#include <cstdint>

namespace vanrix {

// Result of SendMail while no mail transport exists: the job was not sent,
// and its caller reports it as failed.
inline constexpr int kMailNotSent = 1;

// Turns on TCP keep-alive for `socketFd`: first probe after `idleSeconds`
// without traffic, `probeCount` unanswered probes, `intervalSeconds` between
// probes. Without it a vanished peer would hold a server session for hours.
// 0 on success, else the errno of the first option that failed.
int SetKeepAlive(int socketFd, int idleSeconds, int probeCount, int intervalSeconds);

// Called for every accepted socket; the socket is closed when it returns
// false. Every peer is accepted.
bool AcceptPeer(int socketFd);

struct MailJob;
// The transport of one e-mail job. There is none yet, so every job gives
// kMailNotSent.
int SendMail(const MailJob* job);

}  // namespace vanrix
