// The [SER-Connections] lines: read once at start-up, one task per line.
#include <algorithm>
#include <tuple>

#include "runtime/config/config_values.h"
#include "runtime/connections/connection_line.h"
#include "runtime/connections/serial_line.h"
#include "runtime/connections/station_connections.h"

namespace vanrix {
namespace {

constexpr int32_t kValueSize = 256;
constexpr int32_t kRegistryRefused = -12;
constexpr int32_t kNoTaskKind = -13;

std::string Value(const ProfileFile& profile, const char* section, const char* key, const char* fallback) {
    char buffer[kValueSize] = {};
    profile.GetValue(section, key, fallback, buffer, kValueSize);
    return std::string(buffer);
}

}  // namespace

int32_t StationConnections::ReadSerialConnections() {
    VcRegistry* registry = setup_.connection.registry;
    // Without a profile, registry or state table nothing is read, the registry is left as it is,
    // and the result is 0.
    if (setup_.profile == nullptr || registry == nullptr || setup_.connection.states == nullptr) return 0;
    const ProfileFile& profile = *setup_.profile;
    // The registry lock is held for the whole read, so the old serial records are taken and the
    // new ones set under one hold.
    SemaphoreGuard guard(RegistryLock());
    while (std::shared_ptr<VcRecord> record = registry->TakeSerialVc()) {
        if (std::shared_ptr<Endpoint> endpoint = record->TakeEndpoint()) endpoint->Stop();
    }
    if (Value(profile, "[Identifikation]", "Ident", "") != "K2") return 1;
    // A count above kMaxSerialLines is cut to it, and a negative one becomes 0, which returns 2
    // below.
    const int32_t count = std::clamp(ConvertNumber(Value(profile, "[Lokal]", "AnzahlSer", "0")), 0, kMaxSerialLines);
    if (count == 0) return 2;

    // The result stays count while no task has started. A started task sets it to 0, an AS511 line
    // to kNoTaskKind, and a refused first entry to kRegistryRefused, which also ends the loop; the
    // last of these decides what is returned.
    int32_t result = count;
    for (int32_t i = 1; i <= count; ++i) {
        const std::string key = "C" + std::to_string(i);
        const std::string name = "serial line C" + std::to_string(i);
        SerialLine line;
        const SerialVerdict verdict = ParseSerialLine(Value(profile, "[SER-Connections]", key.c_str(), ""), line);
        // Only a bad Local ID is logged; an empty line, or one with a bad port or an unknown
        // service, is skipped without a word.
        if (verdict == SerialVerdict::kBadId) Log(SkippedLineText("serial", key, line.label, line.notes));
        if (verdict != SerialVerdict::kUse) continue;
        VcEntry a;
        VcEntry b;
        // Every line claims two ids, localId and localId + 1, and both must be free before either
        // is set.
        registry->GetEntry(line.localId, a);
        registry->GetEntry(line.localId + 1, b);
        if (!a.IsFree() || !b.IsFree()) {
            Log(name + ": id " + std::to_string(line.localId) + " or " + std::to_string(line.localId + 1) +
                " is taken, line skipped");
            continue;
        }
        if (!line.notes.empty()) Log(name + ": " + line.notes);
        auto record = std::make_shared<SerialConnectionRecord>(line.code, line.params);
        VcEntry entry;
        entry.typeCode = line.code;
        entry.second = 0;
        entry.record = record;
        if (registry->SetEntry(line.localId, entry) != 0) {
            result = kRegistryRefused;
            break;
        }
        // An AS511 line keeps only its first id: it is neither given the second nor added to the
        // serial records.
        if (line.code == CONN_TYPE_SER_AS511) {
            // Registered so that no other line takes the id; no task serves it.
            result = kNoTaskKind;
            continue;
        }
        registry->SetEntry(line.localId + 1, entry);
        registry->AddSerialVc(record);
        SerialTaskSetup setup;
        setup.registry = registry;
        setup.states = setup_.connection.states;
        setup.statusLock = setup_.connection.statusLock;
        setup.image = setup_.connection.image;
        setup.ports = setup_.serialPorts;
        setup.makeLine = setup_.makeSerialLine;
        if (setup_.offsets) std::tie(setup.dbOffset, setup.dxOffset) = setup_.offsets();
        setup.log = setup_.connection.log ? setup_.connection.log : setup_.log;
        std::shared_ptr<SerialTask> task = MakeSerialTask(line.code, std::move(setup));
        // A null task counts as a failed start with -1.
        const int32_t started = task ? task->Start(line.localId) : -1;
        if (started != 0) {
            // A task that did not start gives its ids back.
            Log(name + ": the task did not start (" + std::to_string(started) + ")");
            if (task) {
                task->Stop();
            } else {
                // Without a task object, the two entries set above are emptied here.
                registry->SetEntry(line.localId, VcEntry{});
                registry->SetEntry(line.localId + 1, VcEntry{});
            }
            continue;
        }
        result = 0;
    }
    return result;
}

}  // namespace vanrix
