// The process images refreshed inside the program (UPDAT_PI, UPDAT_PO), with
// the same fault handling as the cycle's own refresh: a pending onboard or
// board fault is recorded when its access-error bit is masked, else OB 85
// runs, or the CPU stops without it.
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"
#include "runtime/tasks/cycle_host.h"
#include "runtime/tasks/image_user.h"
#include "runtime/tasks/task_table.h"

namespace vanrix {
namespace {

constexpr int32_t kIoFaultOb = 85;
// Access-error bits of the inputs' and the outputs' refresh (values).
constexpr uint32_t kInputsBit = 0x10;
constexpr uint32_t kOutputsBit = 0x20;

// The refresh of the runtime's OB 1 cycle; a context on its own has none of
// its I/O.
ImageUserOptions IoOptions() {
    if (const TaskTable* tasks = CurrentTaskTable()) {
        if (const ObTask* ob1 = tasks->Get(1); ob1 != nullptr && ob1->Host() != nullptr)
            return ob1->Host()->IoOptions();
    }
    return {};
}

// PART, RET_VAL, FLADDR.
template <bool kInputs>
int32_t UpdateImage(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {{ParamKind::kElementary, 1}, {ParamKind::kElementary, 2},
                                           {ParamKind::kElementary, 2}};
    Resolved p[3];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 1); status != 0) return status;
    ImageUser io(call.Cpu().Image(), IoOptions());
    const int32_t r = kInputs ? io.TransferInputs() : io.TransferOutputs();
    uint8_t pending = 0;
    call.Services().RaiseIoFaultOb(r, kIoFaultOb, pending, kInputs ? kInputsBit : kOutputsBit);
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {26, UpdateImage<true>, "UPDAT_PI"},
    {27, UpdateImage<false>, "UPDAT_PO"},
};

}  // namespace

constinit const SystemFunctionGroup kProcessImageGroup{"process image", kSfcs, {}};

}  // namespace vanrix
