/*
 * Turns SIGINT and SIGTERM into a callback on the GUI thread. Block masks both signals, and the
 * constructor reads them from a non-blocking signalfd that a QSocketNotifier watches.
 */
#include "host/control_centre/exit_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace vanrix::Mirtel {

namespace {

sigset_t ExitSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void ExitSignals::Block() {
    const sigset_t set = ExitSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ExitSignals::ExitSignals(std::function<void()> onExit) : onExit_(std::move(onExit)) {
    const sigset_t set = ExitSet();
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // When signalfd fails, no notifier is made and onExit is never called.
    if (fd_ < 0) return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info;
        bool received = false;
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) received = true;
        if (received && onExit_) onExit_();
    });
}

ExitSignals::~ExitSignals() {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vanrix::Mirtel
