#include "runtime/config/sysparam.h"

#include <utility>

#include "runtime/base/log.h"

namespace vanrix {
namespace {

// WD 0 would stop every cycle and a negative WD switch the watchdog off;
// a negative period has no meaning for a cyclic interrupt.
void GuardValues(StationConfig& config) {
    if (config.sdp.WD < 1 || config.sdp.WD > 65535) {
        LogFormat("SYSPARAM: WD %d outside 1..65535, 500 used", config.sdp.WD);
        config.sdp.WD = 500;
    }
    for (int i = 0; i < kCyclicInterruptCount; ++i) {
        if (config.cyclic[i].ZYK < 0) {
            LogFormat("SYSPARAM: ZYK %d of OB%d below 0, 0 used", config.cyclic[i].ZYK, 30 + i);
            config.cyclic[i].ZYK = 0;
        }
    }
}

}  // namespace

SysParam::SysParam(uint32_t retentivity_word) : building_(StationConfig::Defaults(retentivity_word)) {
    PublishSerialised(building_);
}

SysParam::~SysParam() = default;

CyclicInterruptRecord* SysParam::GetCyclicRecord(int index) {
    if (index < 0 || index >= kCyclicInterruptCount) return nullptr;
    return &building_.cyclic[index];
}

SdpRecord* SysParam::GetSdpRecord() { return &building_.sdp; }

std::shared_ptr<const StationConfig> SysParam::Snapshot() const {
    std::lock_guard<std::mutex> lock(snapshot_lock_);
    return published_;
}

void SysParam::Publish(StationConfig config) {
    std::lock_guard<std::mutex> lock(parse_lock_);
    PublishSerialised(std::move(config));
}

void SysParam::PublishSerialised(StationConfig config) {
    GuardValues(config);
    std::shared_ptr<const StationConfig> record = std::make_shared<const StationConfig>(std::move(config));
    std::lock_guard<std::mutex> lock(snapshot_lock_);
    published_.swap(record);
    // The previous record is released after the lock, by whichever holder is last.
}

SysParam::Build::Build(SysParam& owner, uint32_t retentivity_word) : owner_(owner), lock_(owner.parse_lock_) {
    owner_.building_ = StationConfig::Defaults(retentivity_word);
}

void SysParam::Build::Publish() { owner_.PublishSerialised(owner_.building_); }

}  // namespace vanrix
