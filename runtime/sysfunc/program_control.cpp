// SFC 43, 46, 47 and 252: the cycle watchdog's retrigger, STOP, WAIT and
// the extension functions (stopwatches, a sleep, the image file).
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"
#include "runtime/tasks/cycle_host.h"

namespace vanrix {
namespace {

// The whole working area, as the image file holds it.
constexpr uint32_t kImageFileLength = 0xC60000;
constexpr uint32_t kAllBits = 0xFFFFFFFF;

enum : uint16_t {
    kStartStopwatch = 0,
    kReadStopwatch = 1,
    kSleep = 2,
    kSaveImage = 10,
    kLoadImage = 11,
    kDeleteImage = 12,
};

// RE_TRIGR: the watchdog starts its full period again.
int32_t Retrigger(SfcCall& call) {
    if (CycleHost* host = call.Cpu().Owner().Cycle()) host->RearmWatchdog();
    return 0;
}

// STP: the task's dispatch loop takes the CPU to STOP.
int32_t Stop(SfcCall& call) {
    call.Services().RequestStop();
    return 0;
}

// WAIT returns at once: the wait would hold the execution token.
int32_t Wait(SfcCall&) { return 0; }

// Sleeps `ms` on the microsecond reading in slices of at most 1 ms,
// handing the execution token to a higher-priority OB that asks for it; a
// stop or the runtime's end cuts the sleep short.
void Sleep(CpuContext& cpu, uint32_t ms) {
    CpuRuntime& runtime = cpu.Runtime();
    TickSource& ticks = runtime.Ticks();
    const uint64_t start = ticks.NowUs();
    const uint64_t length = uint64_t{ms} * 1000;
    while (runtime.Running() && (cpu.RunFlags() & (RUN_STOP_REQUEST | kRunShutDown)) == 0) {
        if (ticks.NowUs() - start >= length) return;
        if ((cpu.RunFlags() & kRunHandOver) != 0) {
            cpu.ClearRunFlags(kRunHandOver);
            cpu.Owner().HandOver(cpu);
            continue;
        }
        ticks.SleepMs(1);
    }
}

// The station restart with the image file, at OB1's control point: a load
// over running code would pull the blocks from under it. 0 "requested",
// -30 when the file does not hold a whole working area, -1 without a
// control point.
int32_t RequestImageLoad(CpuContext& cpu, CycleHost* host) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(cpu.Store().ImageFilePath(), error);
    if (error || size != kImageFileLength) return BlockStore::kImageFileFailed;
    if (host == nullptr) return kParamFailed;
    CpuOwner* owner = &cpu.Owner();
    host->Control().Defer([owner] { owner->Restart(); });
    return 0;
}

// 0 deleted, -1 when there was no file or it stays.
int32_t DeleteImage(BlockStore& store) {
    std::error_code error;
    if (!std::filesystem::exists(store.ImageFilePath(), error)) return kParamFailed;
    return store.DeleteImageFile();
}

// XCODE (FUNC, ARG, RESULT).
int32_t ExtensionFunction(SfcCall& call) {
    const Resolved func = ResolveAreaPointer(call, 0, 2);
    const Resolved arg = ResolveAreaPointer(call, 1, 2);
    const Resolved result = ResolveAreaPointer(call, 2, 4);
    if (!result.ok()) return result.status;
    if (const int32_t status = func.status | arg.status; status != 0) {
        WriteDword(call, result.span, kAllBits);
        return status;
    }
    WriteDword(call, result.span, 0);
    const uint16_t f = ReadWord(call, func.span);
    const uint16_t a = ReadWord(call, arg.span);
    CpuContext& cpu = call.Cpu();
    SystemFunctionKeep& kept = cpu.Kept();
    TickSource& ticks = cpu.Runtime().Ticks();
    CycleHost* host = cpu.Owner().Cycle();
    // The file functions keep the watchdog off until it is next rearmed.
    const auto fileResult = [&](int32_t r) {
        WriteDword(call, result.span, static_cast<uint32_t>(static_cast<uint16_t>(r)) << 16);
    };
    switch (f) {
    case kStartStopwatch:
    case kReadStopwatch:
        if (a >= kStopwatchSlots) {
            WriteDword(call, result.span, kAllBits);
            return kParamFailed;
        }
        if (f == kStartStopwatch) {
            kept.stopwatchStarts[a] = ticks.NowMs();
        } else {
            WriteDword(call, result.span, (ticks.NowMs() - kept.stopwatchStarts[a]) * 1000u);
        }
        break;
    case kSleep:
        Sleep(cpu, a);
        break;
    case kSaveImage:
        if (host != nullptr) host->DisarmWatchdog();
        fileResult(cpu.Store().SaveImageFileFromOb(cpu.Owner().GetObNumber(), kImageFileLength));
        break;
    case kLoadImage:
        if (host != nullptr) host->DisarmWatchdog();
        fileResult(RequestImageLoad(cpu, host));
        break;
    case kDeleteImage:
        if (host != nullptr) host->DisarmWatchdog();
        fileResult(DeleteImage(cpu.Store()));
        break;
    default:
        break;
    }
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {43, Retrigger, "RE_TRIGR"},
    {46, Stop, "STP"},
    {47, Wait, "WAIT"},
    {252, ExtensionFunction, "XCODE"},
};

}  // namespace

constinit const SystemFunctionGroup kProgramControlGroup{"program control", kSfcs, {}};

}  // namespace vanrix
