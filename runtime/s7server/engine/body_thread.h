#pragma once
// A Thread whose body is a callable: the S7 server's threads (job thread,
// listener, session receive and send) are bodies of their owners.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "platform/thread.h"

namespace vanrix {

class BodyThread final : public Thread {
public:
    BodyThread(std::string name, size_t stackSize, int priority, std::function<int32_t()> body)
        : Thread(std::move(name), stackSize, priority), body_(std::move(body)) {}
    // Joined here too, in case the owner forgot: the body uses the owner.
    ~BodyThread() override { Join(); }
    int32_t Run() override { return body_(); }

private:
    std::function<int32_t()> body_;
};

}  // namespace vanrix
