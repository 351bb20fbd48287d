/*
 * Builds and runs the board drivers that CifBoards uses. MakeCifDriver reads the setting string
 * and returns one of three things: a SimCifDriver for a "sim:" list, a DlCifDriver once its Load
 * succeeds, or null. DlCifDriver passes each call to a function pointer resolved from the loaded
 * library. SimCifDriver maps one shared-memory object per board number and hands out that mapping
 * as the board's dual-port memory. The mapping is released on CloseDriver or on destruction.
 */
#include "runtime/fieldio/cif_driver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace vanrix {

bool DlCifDriver::Load(const std::string& path) {
    // A bare name would be searched for by the loader; the file checked
    // here must be the file loaded.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        log_("CIF driver " + file + " not found; no boards");
        return false;
    }
    // Only a regular file is loaded. Owner write permission is allowed, but any group or other
    // write bit refuses the library.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        log_("CIF driver " + file + " refused: not a file or writable by group or others; no boards");
        return false;
    }
    if (!library_.Open(file)) {
        log_("CIF driver " + file + " not loaded: " + library_.Error() + "; no boards");
        return false;
    }
    // All five entries must resolve. If any is missing, Load closes the library and returns false,
    // and MakeCifDriver then discards the driver.
    open_ = reinterpret_cast<DevOpenDriverFn>(library_.Symbol("DevOpenDriver"));
    close_ = reinterpret_cast<DevCloseDriverFn>(library_.Symbol("DevCloseDriver"));
    init_ = reinterpret_cast<DevInitBoardFn>(library_.Symbol("DevInitBoard"));
    exit_ = reinterpret_cast<DevExitBoardFn>(library_.Symbol("DevExitBoard"));
    dpm_ = reinterpret_cast<DevGetDPMPtrFn>(library_.Symbol("DevGetDPMPtr"));
    if (!open_ || !close_ || !init_ || !exit_ || !dpm_) {
        log_("CIF driver " + file + " lacks an entry point; no boards");
        library_.Close();
        return false;
    }
    return true;
}

int16_t DlCifDriver::GetDpmPtr(uint16_t board, uint8_t*& dpm, uint32_t& size) {
    void* address = nullptr;
    uint32_t bytes = 0;
    uint32_t other = 0;
    // The mode is 1 and the reserved word is 0. On success a null address reports size 0. On
    // failure dpm and size keep whatever the caller had in them.
    const int16_t r = dpm_(1, board, 0, &bytes, &address, &other);
    if (r == 0) {
        dpm = static_cast<uint8_t*>(address);
        size = dpm != nullptr ? bytes : 0;
    }
    return r;
}

SimCifDriver::SimCifDriver(std::vector<std::string> names, CifLog log) : names_(std::move(names)), log_(std::move(log)) {
    // Names past the fourth are dropped: six names give boards 0 to 3 only.
    if (names_.size() > kBoards) {
        log_("VANRIX_CIF_DRIVER names " + std::to_string(names_.size()) + " boards; only the first 4 are used");
        names_.resize(kBoards);
    }
}

SimCifDriver::~SimCifDriver() {
    // Unmap is harmless for a board that was never opened.
    for (uint16_t b = 0; b < kBoards; ++b) Unmap(b);
}

int16_t SimCifDriver::OpenDriver(uint16_t board) {
    // A board without a name, or one already mapped, returns 1, so a second open never maps twice.
    if (board >= names_.size() || maps_[board].base != nullptr) return 1;
    std::string name = names_[board];
    // A name must be non-empty, have no '/' after its first character and not be "/" alone. For
    // example "b0" becomes "/b0", while "/a/b" is refused.
    if (name.empty() || name.find('/', 1) != std::string::npos || name == "/") {
        log_("CIF board " + std::to_string(board) + ": \"" + name + "\" is no shared-memory name; board absent");
        return 1;
    }
    if (name[0] != '/') name.insert(name.begin(), '/');
    // There is no O_CREAT, so a missing object fails here instead of being created.
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        log_("CIF board " + std::to_string(board) + ": shared memory " + name + " not found; board absent");
        return 1;
    }
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0 && (st.st_size == 2048 || st.st_size == 8192);
    if (!sized) {
        log_("CIF board " + std::to_string(board) + ": shared memory " + name + " is " +
             std::to_string(st.st_size) + " bytes, not 2048 or 8192; board absent");
        ::close(fd);
        return 1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) {
        log_("CIF board " + std::to_string(board) + ": shared memory " + name + " cannot be mapped; board absent");
        return 1;
    }
    maps_[board] = {static_cast<uint8_t*>(base), size};
    return 0;
}

int16_t SimCifDriver::CloseDriver(uint16_t board) {
    if (board >= kBoards || maps_[board].base == nullptr) return 1;
    Unmap(board);
    return 0;
}

int16_t SimCifDriver::GetDpmPtr(uint16_t board, uint8_t*& dpm, uint32_t& size) {
    if (board >= kBoards || maps_[board].base == nullptr) return 1;
    dpm = maps_[board].base;
    size = static_cast<uint32_t>(maps_[board].size);
    return 0;
}

void SimCifDriver::Unmap(uint16_t board) {
    if (maps_[board].base != nullptr) ::munmap(maps_[board].base, maps_[board].size);
    // Resetting the entry lets OpenDriver map the board again and makes GetDpmPtr, InitBoard and
    // ExitBoard return 1.
    maps_[board] = {};
}

std::unique_ptr<CifDriver> MakeCifDriver(const std::string& setting, const CifLog& log) {
    if (setting.empty()) return nullptr;
    constexpr std::string_view kSim = "sim:";
    // rfind at position 0 is a prefix test. "sim:a,,b" yields "a", "" and "b"; the empty name
    // fails at OpenDriver. "sim:a," yields only "a", and "sim:" yields no boards.
    if (setting.rfind(kSim, 0) == 0) {
        std::vector<std::string> names;
        std::stringstream list(setting.substr(kSim.size()));
        for (std::string name; std::getline(list, name, ',');) names.push_back(name);
        return std::make_unique<SimCifDriver>(std::move(names), log);
    }
    auto driver = std::make_unique<DlCifDriver>(log);
    // Load has already logged why it failed.
    if (!driver->Load(setting)) return nullptr;
    return driver;
}

}  // namespace vanrix
