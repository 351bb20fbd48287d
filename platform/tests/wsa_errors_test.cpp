#include "platform/wsa_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vanrix {
namespace {

TEST(WsaFromErrno, SocketErrnosGiveTheirWindowsSocketsNumbers) {
    struct Row {
        int err;
        int wsa;
    };
    const Row rows[] = {
        {EINTR, 10004},          {EBADF, 10009},           {EACCES, 10013},         {EFAULT, 10014},
        {EINVAL, 10022},         {EMFILE, 10024},          {ENFILE, 10024},         {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},    {EINPROGRESS, 10036},     {EALREADY, 10037},       {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039},   {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},     {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047},   {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},  {ENETDOWN, 10050},
        {ENETUNREACH, 10051},    {ENETRESET, 10052},       {ECONNABORTED, 10053},   {ECONNRESET, 10054},
        {EPIPE, 10054},          {ENOBUFS, 10055},         {ENOMEM, 10055},         {EISCONN, 10056},
        {ENOTCONN, 10057},       {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},   {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},   {ELOOP, 10062},           {ENAMETOOLONG, 10063},   {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
    };
    for (const Row& row : rows) EXPECT_EQ(WsaFromErrno(row.err), row.wsa) << "errno " << row.err;
}

TEST(WsaFromErrno, UnknownErrnoGivesTheFixedNonZeroCode) {
    for (int err : {0, -1, ENOENT, EDOM, 100000}) {
        EXPECT_EQ(WsaFromErrno(err), 10107) << "errno " << err;
    }
}

}  // namespace
}  // namespace vanrix
