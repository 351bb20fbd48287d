#include "configurator/core/online_module.h"

namespace vanrix::qox {

TOnlineModule::TOnlineModule(OnlineView& view, uint16_t port, OnlineTimeouts timeouts)
    : view_(view), port_(port), timeouts_(timeouts), buffer_(new uint8_t[kTransferBufferSize]()) {}
TOnlineModule::~TOnlineModule() = default;
int TOnlineModule::OnlineConnect(std::string_view) { return 10060; }
void TOnlineModule::OnlineDisconnect() {}
int TOnlineModule::RequestState() { return 10057; }
int TOnlineModule::RequestIdent() { return 10057; }
int TOnlineModule::RequestIdentCheck(std::string_view) { return 10057; }
int TOnlineModule::RequestUpload() { return 10057; }
int TOnlineModule::RequestDownload(std::span<const uint8_t>) { return 10057; }
int TOnlineModule::RequestClear() { return 10057; }
int TOnlineModule::RequestConnStatus(bool) { return 10057; }
int TOnlineModule::Transact(size_t) { return 10060; }
int TOnlineModule::DispatchReply() { return 0; }
void TOnlineModule::AttachSocket(int) {}
int TOnlineModule::Request(uint8_t, uint8_t, uint8_t, std::span<const uint8_t>) { return 10057; }
bool TOnlineModule::ReadReply(std::chrono::steady_clock::time_point) { return false; }
int TOnlineModule::Fail() { return 10060; }

LocalIdent LocalIdentification() { return {}; }
IdentInfo DecodeIdent(std::span<const uint8_t>) { return {}; }
std::vector<ConnectionStatusRecord> DecodeStatusRecords(std::span<const uint8_t>) { return {}; }
std::string StatusCellText(int32_t) { return {}; }
void StatusMatcher::SetLocalIds(ConnectionTable, const std::vector<std::string>&) {}
std::vector<StatusCell> StatusMatcher::Match(std::span<const ConnectionStatusRecord>) const { return {}; }

}  // namespace vanrix::qox
