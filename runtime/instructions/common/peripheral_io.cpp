#include "runtime/instructions/common/peripheral_io.h"

namespace vanrix {
namespace {

class NoDevices final : public PeripheralIo {
public:
    PeripheralRead Read(uint32_t, PeripheralWidth) override { return {}; }
    bool Write(uint32_t, PeripheralWidth, uint32_t) override { return false; }
};

}  // namespace

PeripheralIo& NoPeripherals() {
    static NoDevices none;
    return none;
}

}  // namespace vanrix
