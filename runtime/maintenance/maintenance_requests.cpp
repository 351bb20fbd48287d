// The requests of the maintenance service: state, station file (upload,
// download, clear) and queries (identification, connection list and
// status). Each handler returns 0 to go on with the connection, anything
// else to end it.
#include <algorithm>
#include <exception>

#include "runtime/base/version.h"
#include "runtime/endpoints/connection_status.h"
#include "runtime/maintenance/maintenance_server.h"

namespace vanrix {

int TcpMaintenanceServer::HandleStateRequest(MaintenanceRequest request) {
    if (const int r = Discard(request_.length)) return r;
    switch (request) {
        case MaintenanceRequest::kReadState:
            break;
        case MaintenanceRequest::kStopService:
            serviceState_ = SERVICE_STOPPED;
            break;
        case MaintenanceRequest::kResumeService:
            serviceState_ = namePresent_ ? SERVICE_RUN : SERVICE_IDLE;
            break;
        default:
            return SendResult(RESULT_NOT_DECODED);
    }
    return SendResult(RESULT_OK);
}

int TcpMaintenanceServer::HandleFileRequest(MaintenanceRequest request) {
    switch (request) {
        case MaintenanceRequest::kUpload:
            return Upload();
        case MaintenanceRequest::kDownload:
            return Download();
        case MaintenanceRequest::kClear:
            return Clear();
        default:
            return DiscardAndSendResult(RESULT_NOT_DECODED);
    }
}

int TcpMaintenanceServer::HandleQueryRequest(MaintenanceRequest request) {
    // Requests that expect no data refuse it after reading it.
    const auto noData = [this](int (TcpMaintenanceServer::*answer)()) {
        return request_.length != 0 ? DiscardAndSendResult(RESULT_PARAMETER_ERROR) : (this->*answer)();
    };
    switch (request) {
        case MaintenanceRequest::kStatusPoll:
            if (statusCommand_ != kStatusStartCommand || statusFunction_ != kStatusStartFunction)
                return DiscardAndSendResult(RESULT_NOT_DECODED);
            return noData(&TcpMaintenanceServer::PollStatus);
        case MaintenanceRequest::kStatusAcknowledge:
            return DiscardAndSendResult(RESULT_OK);
        case MaintenanceRequest::kIdentification:
            return noData(&TcpMaintenanceServer::SendIdentification);
        case MaintenanceRequest::kConnectionList:
            return noData(&TcpMaintenanceServer::SendConnectionList);
        case MaintenanceRequest::kStatusStart:
            return StartStatus();
        case MaintenanceRequest::kStatusEnd:
            // The client expects no reply.
            return Discard(request_.length);
        default:
            return DiscardAndSendResult(RESULT_NOT_DECODED);
    }
}

int TcpMaintenanceServer::Upload() {
    if (const int r = Discard(request_.length)) return r;
    const std::shared_ptr<const std::string> text = options_.profile->Text();
    if (const int r = SendReply(RESULT_OK, static_cast<uint32_t>(text->size()))) return r;
    return SendAll(reinterpret_cast<const uint8_t*>(text->data()), text->size());
}

// Nothing changes (file, text, connections, state) until the whole file
// arrived and is stored; the client learns of a stored file before the
// connections are read again.
int TcpMaintenanceServer::Download() {
    const uint32_t length = request_.length;
    if (length == 0) {
        LogTransfer("download", length, "refused, no data");
        return SendResult(RESULT_PARAMETER_ERROR);
    }
    if (request_.result != 0) {
        if (const int r = Discard(length)) return r;
        LogTransfer("download", length, "refused, result field " + std::to_string(request_.result));
        return SendResult(RESULT_PARAMETER_ERROR);
    }
    std::string bytes(length, '\0');
    if (const int r = ReceiveExact(reinterpret_cast<uint8_t*>(bytes.data()), length)) {
        LogTransfer("download", length, "not received (error " + std::to_string(r) + "), nothing changed");
        return r;
    }
    if (options_.profile->Write(std::move(bytes)) != 0) {
        LogTransfer("download", length, "cannot be stored, nothing changed");
        return SendResult(RESULT_STORE_ERROR);
    }
    LogTransfer("download", length, "stored");
    const int sent = SendResult(RESULT_OK);
    // The file is stored: the rest runs even when the reply failed.
    AfterStationFileChanged([this] {
        if (options_.refreshNetwork) options_.refreshNetwork();
        // The readers take RegistryLock themselves.
        if (options_.connections) {
            options_.connections->ReadTcpConnections();
            options_.connections->ConfigureMail();
        }
    });
    return sent;
}

int TcpMaintenanceServer::Clear() {
    const uint32_t length = request_.length;
    if (const int r = Discard(length)) return r;
    if (options_.profile->Delete() != 0) {
        LogTransfer("clear", length, "cannot delete the station file, nothing changed");
        return SendResult(RESULT_STORE_ERROR);
    }
    LogTransfer("clear", length, "station file deleted");
    const int sent = SendResult(RESULT_OK);
    AfterStationFileChanged([this] {
        if (options_.stopConnections) options_.stopConnections();
    });
    return sent;
}

void TcpMaintenanceServer::AfterStationFileChanged(const std::function<void()>& steps) {
    // The state follows the stored file even when a step throws.
    try {
        steps();
    } catch (...) {
        ReadStationName();
        throw;
    }
    ReadStationName();
}

int TcpMaintenanceServer::SendIdentification() {
    const AdapterInfo adapter = options_.adapter ? options_.adapter() : AdapterInfo{};
    const auto record = EncodeIdentification(stationName_, options_.version.empty() ? kVersionText : options_.version,
                                             adapter.mac, adapter.address, adapter.mask);
    if (const int r = SendReply(RESULT_OK, static_cast<uint32_t>(record.size()))) return r;
    return SendAll(record.data(), record.size());
}

void TcpMaintenanceServer::BuildConnectionList() {
    list_.clear();
    if (!options_.registry) return;
    VcEntry previous;
    // Up to the last id: an e-mail line may take 256, and its status must show.
    for (int32_t id = 1; id < VcRegistry::kIds; ++id) {
        VcEntry entry;
        const bool used = options_.registry->GetEntry(id, entry) != 0;
        // Ids n and n + 1 of one connection share their record: one entry.
        const bool twin = used && entry.record && entry.record == previous.record;
        if (used && !twin) list_.push_back({static_cast<uint32_t>(ReportedKind(entry.typeCode)), static_cast<uint32_t>(id)});
        previous = std::move(entry);
    }
}

int TcpMaintenanceServer::SendConnectionList() {
    BuildConnectionList();
    const std::vector<uint8_t> bytes = EncodeListEntries(list_);
    if (const int r = SendReply(RESULT_OK, static_cast<uint32_t>(bytes.size()))) return r;
    return SendRecords(bytes, kListEntrySize);
}

std::vector<ConnectionStatusRecord> TcpMaintenanceServer::ReadStatus(const std::vector<ConnectionListEntry>& entries,
                                                                     bool keepStatus) {
    std::vector<ConnectionStatusRecord> records;
    records.reserve(entries.size());
    // No connection is deleted while its status is read.
    SemaphoreGuard guard(registryLock_);
    for (const ConnectionListEntry& e : entries) {
        VcEntry entry;
        // An id outside 1..256 reads as the free entry.
        if (options_.registry) options_.registry->GetEntry(static_cast<int32_t>(e.id), entry);
        const int32_t status = GetConnectionStatus(entry);
        records.push_back({static_cast<int32_t>(e.kind), static_cast<int32_t>(e.id), keepStatus ? status : 0});
    }
    return records;
}

int TcpMaintenanceServer::StartStatus() {
    std::vector<ConnectionListEntry> covered;
    const uint32_t length = request_.length;
    if (length == 0) {
        BuildConnectionList();
        covered = list_;
    } else {
        const uint32_t kept = static_cast<uint32_t>(std::min<size_t>(length, requestData_.size()));
        if (const int r = ReceiveExact(requestData_.data(), kept)) return r;
        if (const int r = Discard(length - kept)) return r;
        covered = DecodeListEntries(std::span<const uint8_t>(requestData_.data(), kept), kMaxStatusStartEntries);
    }
    statusCommand_ = request_.command;
    statusFunction_ = request_.function;
    // Reading resets every positive count; the start reports zeros.
    const std::vector<uint8_t> bytes = EncodeStatusRecords(ReadStatus(covered, false));
    if (const int r = SendReply(RESULT_OK, static_cast<uint32_t>(bytes.size()))) return r;
    return SendRecords(bytes, kStatusRecordSize);
}

int TcpMaintenanceServer::PollStatus() {
    const std::vector<uint8_t> bytes = EncodeStatusRecords(ReadStatus(list_, true));
    if (const int r = SendReply(RESULT_OK, static_cast<uint32_t>(bytes.size()))) return r;
    return SendRecords(bytes, kStatusRecordSize);
}

}  // namespace vanrix
