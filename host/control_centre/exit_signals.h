#pragma once
// SIGINT and SIGTERM end the control centre the way "Exit" does: the runtime
// is shut down and its working file flushed. The signals are blocked in every
// thread (Block() runs before any thread exists, so the runtime's threads
// inherit the mask) and read from a signalfd on the GUI thread.
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace vanrix::Mirtel {

class ExitSignals : public QObject {
public:
    // Blocks SIGINT and SIGTERM in the calling thread; call first in main().
    static void Block();

    // Calls `onExit` on the GUI thread for each SIGINT or SIGTERM.
    explicit ExitSignals(std::function<void()> onExit);
    ~ExitSignals() override;

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> onExit_;
};

}  // namespace vanrix::Mirtel
