/*
 * Translates the errno of a failed socket call into the Windows Sockets number passed on in status
 * fields, by a linear search of a fixed table of forty pairs; an errno missing from the table
 * becomes kWsaSyscallFailure.
 */
#include "platform/wsa_errors.h"

#include <cerrno>

namespace vanrix {

int WsaFromErrno(int err) {
    struct Row {
        int err;
        int wsa;
    };
    // Several errnos share one number: ENFILE joins EMFILE, ENOMEM joins ENOBUFS and EPIPE joins
    // ECONNRESET, so a Windows Sockets number cannot be turned back into a single errno.
    static constexpr Row kTable[] = {
        {EINTR, kWsaEintr},
        {EBADF, kWsaEbadf},
        {EACCES, kWsaEacces},
        {EFAULT, kWsaEfault},
        {EINVAL, kWsaEinval},
        {EMFILE, kWsaEmfile},
        {ENFILE, kWsaEmfile},
        {EAGAIN, kWsaEwouldblock},
        {EINPROGRESS, kWsaEinprogress},
        {EALREADY, kWsaEalready},
        {ENOTSOCK, kWsaEnotsock},
        {EDESTADDRREQ, kWsaEdestaddrreq},
        {EMSGSIZE, kWsaEmsgsize},
        {EPROTOTYPE, kWsaEprototype},
        {ENOPROTOOPT, kWsaEnoprotoopt},
        {EPROTONOSUPPORT, kWsaEprotonosupport},
        {ESOCKTNOSUPPORT, kWsaEsocktnosupport},
        {EOPNOTSUPP, kWsaEopnotsupp},
        {EPFNOSUPPORT, kWsaEpfnosupport},
        {EAFNOSUPPORT, kWsaEafnosupport},
        {EADDRINUSE, kWsaEaddrinuse},
        {EADDRNOTAVAIL, kWsaEaddrnotavail},
        {ENETDOWN, kWsaEnetdown},
        {ENETUNREACH, kWsaEnetunreach},
        {ENETRESET, kWsaEnetreset},
        {ECONNABORTED, kWsaEconnaborted},
        {ECONNRESET, kWsaEconnreset},
        {EPIPE, kWsaEconnreset},  // writing to a connection the peer has closed
        {ENOBUFS, kWsaEnobufs},
        {ENOMEM, kWsaEnobufs},
        {EISCONN, kWsaEisconn},
        {ENOTCONN, kWsaEnotconn},
        {ESHUTDOWN, kWsaEshutdown},
        {ETOOMANYREFS, kWsaEtoomanyrefs},
        {ETIMEDOUT, kWsaEtimedout},
        {ECONNREFUSED, kWsaEconnrefused},
        {ELOOP, kWsaEloop},
        {ENAMETOOLONG, kWsaEnametoolong},
        {EHOSTDOWN, kWsaEhostdown},
        {EHOSTUNREACH, kWsaEhostunreach},
    };
    // The first matching row wins; no errno appears twice.
    for (const Row& row : kTable)
        if (row.err == err) return row.wsa;
    // An err of 0 also lands here, since no row holds 0, so the result is never 0.
    return kWsaSyscallFailure;
}

}  // namespace vanrix
