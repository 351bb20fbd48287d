#pragma once
// Holder of the station configuration. A parse builds a private record from
// the defaults and publishes it in one step; readers take whole snapshots
// and never see a record half reset or half filled.
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/config/sdb_param_reader.h"
#include "runtime/config/station_config.h"
#include "runtime/config/sysparam_parser.h"

namespace vanrix {

class SysParam : public SdbParamReader {
public:
    // Publishes the defaults for the given retentivity word.
    explicit SysParam(uint32_t retentivity_word);
    virtual ~SysParam();
    SysParam(const SysParam&) = delete;
    SysParam& operator=(const SysParam&) = delete;

    // The record being built by the running parse (valid only inside a
    // Build); the system data block reader writes through these. Null for
    // an index outside 0..8.
    virtual CyclicInterruptRecord* GetCyclicRecord(int index);
    virtual SdpRecord* GetSdpRecord();

    // The published record. Cheap: a reference copy under a lock that only
    // publication holds, and that only for a pointer swap.
    std::shared_ptr<const StationConfig> Snapshot() const;

    // Publishes a finished record in one step, waiting for a running parse.
    // Before publication a WD outside 1..65535 becomes 500 and a ZYK below 0
    // becomes 0, each with a log line.
    void Publish(StationConfig config);

    // One parse (sysparam_parser.cpp): the defaults for the copied
    // retentivity word, the seven passes over the copied text, then the
    // records of SDB 0; published in one step with `incomplete` and the
    // block number. A damaged parameter block ends it with the defaults
    // and without the SDB 0 records. Parses are serialised.
    ParseOutcome Parse(const ParameterBlocks& blocks);

    // One parse: holds off every other parse, starts the record from the
    // defaults and publishes it once at the end.
    class Build {
    public:
        Build(SysParam& owner, uint32_t retentivity_word);
        Build(const Build&) = delete;
        Build& operator=(const Build&) = delete;

        StationConfig& Record() { return owner_.building_; }
        void Publish();

    private:
        SysParam& owner_;
        std::lock_guard<std::mutex> lock_;
    };

private:
    void PublishSerialised(StationConfig config);

    std::mutex parse_lock_;     // one parse or publication at a time
    StationConfig building_{};  // guarded by parse_lock_
    // libstdc++'s atomic<shared_ptr> releases its internal lock bit with a
    // relaxed store, which ThreadSanitizer reports; a short lock is as cheap.
    mutable std::mutex snapshot_lock_;
    std::shared_ptr<const StationConfig> published_;  // guarded by snapshot_lock_
};

}  // namespace vanrix
