#pragma once
// The S7 server's access gate as the connections' PLC transfers wait for it
// (flags word 0x10): the same openings at OB1's control point as the S7
// jobs, ended by the transfer's own cancel flag.
#include <memory>
#include <optional>

#include "runtime/s7server/transport/s7_server_hub.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {

class GateWaits final : public CycleGate {
public:
    explicit GateWaits(std::shared_ptr<S7ServerHub> hub) : hub_(std::move(hub)) {}
    bool Enter(const std::atomic<bool>& cancel) override { return hub_->AccessGateRef().Enter(cancel); }
    void Leave() override { hub_->AccessGateRef().Leave(); }
    void Interrupt() override { hub_->AccessGateRef().Interrupt(); }

private:
    std::shared_ptr<S7ServerHub> hub_;
};

// An ImageUser whose transfers wait at `hub`'s gate; the gate lives as long
// as the user. Bound to `image`, or to the process's working area.
inline std::shared_ptr<ImageUser> MakeGatedImageUser(std::shared_ptr<S7ServerHub> hub, ImageUserOptions options,
                                                     std::optional<MemoryImage> image = std::nullopt) {
    struct Both {
        GateWaits gate;
        ImageUser user;
        Both(std::shared_ptr<S7ServerHub> h, ImageUserOptions o, std::optional<MemoryImage> i)
            : gate(std::move(h)), user(i ? ImageUser(*i, WithGate(o)) : ImageUser(WithGate(o))) {}
        ImageUserOptions WithGate(ImageUserOptions o) {
            o.gate = &gate;
            return o;
        }
    };
    auto both = std::make_shared<Both>(std::move(hub), options, image);
    return std::shared_ptr<ImageUser>(both, &both->user);
}

}  // namespace vanrix
