#pragma once
// The board driver behind the fieldbus boards (CifBoards): it opens a board
// by number and hands out its dual-port memory. Two drivers exist:
//   - DlCifDriver: a library loaded with dlopen, with the C entries below
//     (each returns a 16-bit result, 0 meaning success);
//   - SimCifDriver: dual-port memories in POSIX shared memory, made by the
//     board simulator (tools/cifsim); the runtime never creates or unlinks
//     them.
// VANRIX_CIF_DRIVER chooses: unset or empty no driver (0 boards),
// "sim:NAME[,NAME...]" the simulated boards in that order, otherwise the
// path of a driver library.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace vanrix {

// The driver library's C entries, looked up by these names.
using DevOpenDriverFn = int16_t (*)(uint16_t board);
using DevCloseDriverFn = int16_t (*)(uint16_t board);
using DevInitBoardFn = int16_t (*)(uint16_t board, uint32_t reserved);
using DevExitBoardFn = int16_t (*)(uint16_t board);
// (1, board, 0, out DPM size in bytes, out DPM address, out unused value).
using DevGetDPMPtrFn = int16_t (*)(uint16_t mode, uint16_t board, uint32_t reserved, uint32_t* size, void** dpm,
                                   uint32_t* other);

class CifDriver {
public:
    virtual ~CifDriver() = default;
    // Each returns 0 on success, as the library's entries do.
    virtual int16_t OpenDriver(uint16_t board) = 0;
    virtual int16_t CloseDriver(uint16_t board) = 0;
    virtual int16_t InitBoard(uint16_t board) = 0;
    virtual int16_t ExitBoard(uint16_t board) = 0;
    // The board's dual-port memory and its size in bytes.
    virtual int16_t GetDpmPtr(uint16_t board, uint8_t*& dpm, uint32_t& size) = 0;
};

using CifLog = std::function<void(const std::string&)>;

// A driver library; Load fails (logged) for a path writable by group or
// others, a missing library or a missing entry.
class DlCifDriver final : public CifDriver {
public:
    explicit DlCifDriver(CifLog log) : log_(std::move(log)) {}
    bool Load(const std::string& path);

    int16_t OpenDriver(uint16_t board) override { return open_(board); }
    int16_t CloseDriver(uint16_t board) override { return close_(board); }
    int16_t InitBoard(uint16_t board) override { return init_(board, 0); }
    int16_t ExitBoard(uint16_t board) override { return exit_(board); }
    int16_t GetDpmPtr(uint16_t board, uint8_t*& dpm, uint32_t& size) override;

private:
    CifLog log_;
    DynamicLibrary library_;
    DevOpenDriverFn open_ = nullptr;
    DevCloseDriverFn close_ = nullptr;
    DevInitBoardFn init_ = nullptr;
    DevExitBoardFn exit_ = nullptr;
    DevGetDPMPtrFn dpm_ = nullptr;
};

// Boards 0 to 3 are the named shared-memory objects in order. A missing
// object, or one not 2048 or 8192 bytes long, fails to open (logged).
class SimCifDriver final : public CifDriver {
public:
    static constexpr size_t kBoards = 4;
    SimCifDriver(std::vector<std::string> names, CifLog log);
    ~SimCifDriver() override;

    int16_t OpenDriver(uint16_t board) override;
    int16_t CloseDriver(uint16_t board) override;
    int16_t InitBoard(uint16_t board) override { return board < kBoards && maps_[board].base ? 0 : 1; }
    int16_t ExitBoard(uint16_t board) override { return board < kBoards && maps_[board].base ? 0 : 1; }
    int16_t GetDpmPtr(uint16_t board, uint8_t*& dpm, uint32_t& size) override;

private:
    struct Mapping {
        uint8_t* base = nullptr;
        size_t size = 0;
    };
    void Unmap(uint16_t board);

    std::vector<std::string> names_;
    CifLog log_;
    Mapping maps_[kBoards];
};

// The driver VANRIX_CIF_DRIVER's value names; null for no boards (unset,
// empty, or a library that cannot be used, logged).
std::unique_ptr<CifDriver> MakeCifDriver(const std::string& setting, const CifLog& log);

}  // namespace vanrix
