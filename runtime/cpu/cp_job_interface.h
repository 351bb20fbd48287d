#pragma once
// The job interface of the communication blocks, part of every context's
// SFC side. Here only what initialisation needs: the offsets that turn a
// job's block number on the areas DB and DX into a data block number.
#include <cstdint>

namespace vanrix {

class CpJobInterface {
public:
    static constexpr uint32_t kDefaultDbOffset = 0;
    static constexpr uint32_t kDefaultDxOffset = 256;

    // Takes the SDP numbers DB and DX; the defaults until the station
    // configuration supplies them. 0.
    int Init() {
        dbOffset_ = kDefaultDbOffset;
        dxOffset_ = kDefaultDxOffset;
        return 0;
    }
    uint32_t DbOffset() const { return dbOffset_; }
    uint32_t DxOffset() const { return dxOffset_; }

private:
    uint32_t dbOffset_ = kDefaultDbOffset;
    uint32_t dxOffset_ = kDefaultDxOffset;
};

}  // namespace vanrix
