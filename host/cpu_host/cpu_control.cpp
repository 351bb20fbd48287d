#include "host/cpu_host/cpu_control.h"

#include <dlfcn.h>

#include <QLabel>
#include <QVBoxLayout>
#include <deque>
#include <filesystem>
#include <mutex>

#include "runtime/system/host_log.h"

namespace vanrix::Brosel {

namespace {

// The runtime's exports, typed exactly as the runtime defines them: a call
// through any other function type is undefined.
using StartupFn = int (*)(int, void*);
using ShutdownFn = int (*)();
using GetSystemStateFn = int (*)();
using SetSystemStateFn = void (*)(int);
using GetVersionFn = const char* (*)();

// The folder of this library: RUNPATH $ORIGIN makes it the one where the
// runtime library is looked for.
std::string OwnFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LibraryFileName), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
    return (error ? std::filesystem::path(info.dli_fname) : path).parent_path().string();
}

// "The runtime library libX.so could not be loaded from <folder>: <reason>",
// the loader's reason without the file name it repeats.
std::string LoadFailureText(const std::string& file, std::string reason) {
    if (reason.starts_with(file + ": ")) reason.erase(0, file.size() + 2);
    return "The runtime library " + file + " could not be loaded from " + OwnFolder() + ": " + reason;
}

}  // namespace

std::string LibraryFileName(const char* name) { return std::string("lib") + name + ".so"; }

class CpuControl::LogLines {
public:
    static void Receive(void* context, const char* text) {
        try {
            static_cast<LogLines*>(context)->Add(text);
        } catch (...) {
            // A line lost is better than an exception in a runtime thread.
        }
    }
    void Add(const char* text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(text);
        if (lines_.size() > kKept) lines_.pop_front();
        if (starting_) start_.emplace_back(text);
    }
    // Lines between the two calls are also kept as the start's.
    void BeginStart() {
        std::lock_guard<std::mutex> lock(mutex_);
        starting_ = true;
    }
    std::vector<std::string> EndStart() {
        std::lock_guard<std::mutex> lock(mutex_);
        starting_ = false;
        return std::move(start_);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
        lines_.clear();
        return out;
    }

private:
    static constexpr size_t kKept = 256;
    std::mutex mutex_;
    std::deque<std::string> lines_;  // guarded by mutex_
    bool starting_ = false;            // guarded by mutex_
    std::vector<std::string> start_;   // guarded by mutex_
};

CpuControl::CpuControl(const char* runtimeName, const QString& labelText, const QString& controlName,
                       QWidget* parent)
    : QWidget(parent), lblItem(new QLabel(labelText, this)), m_logLines(std::make_unique<LogLines>()) {
    setObjectName(controlName);
    resize(256, 152);
    lblItem->setObjectName(QStringLiteral("lblItem"));
    lblItem->setAlignment(Qt::AlignCenter);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(lblItem);

    // A runtime that cannot be loaded or started answers every call with its
    // "missing" value; loadFailure() and startLines() tell the host why.
    try {
        if (runtimeName == nullptr) return;
        const std::string file = LibraryFileName(runtimeName);
        if (!m_hBroselDLL.Open(file)) {
            m_loadFailure = LoadFailureText(file, m_hBroselDLL.Error());
            return;
        }
        // The runtime keeps a copy of the receiver, not its address.
        VanrixLogReceiver receiver{m_logLines.get(), &LogLines::Receive};
        if (auto startup = Export<StartupFn>("fncStartup")) {
            m_logLines->BeginStart();
            startup(kStartupWithLogReceiver, &receiver);
            m_startLines = m_logLines->EndStart();
        }
    } catch (...) {
        m_startLines = m_logLines->EndStart();
    }
}

CpuControl::~CpuControl() { Dispose(); }

void CpuControl::Dispose() {
    if (!m_hBroselDLL.IsOpen()) return;
    try {
        if (auto shutdown = Export<ShutdownFn>("fncShutdown")) shutdown();
    } catch (...) {
    }
    // Released only after fncShutdown has returned, whose threads have then
    // ended; Close() nulls the handle so a second disposal does nothing.
    m_hBroselDLL.Close();
}

const char* CpuControl::getVersion() {
    try {
        if (auto version = Export<GetVersionFn>("fncGetVersion")) return version();
    } catch (...) {
    }
    return nullptr;
}

int CpuControl::getSystemState() {
    try {
        if (auto state = Export<GetSystemStateFn>("fncGetSystemState")) return state();
    } catch (...) {
    }
    return -1;
}

void CpuControl::setSystemState(int state) {
    try {
        if (auto set = Export<SetSystemStateFn>("fncSetSystemState")) set(state);
    } catch (...) {
    }
}

std::vector<std::string> CpuControl::takeLogLines() { return m_logLines->Take(); }

const char* ctlMirtel::RuntimeName(int variant) {
    switch (variant) {
        case 0: return "Vanrix";
        case 1: return "Quentral";
        case 2: return "Brivane";
        default: return nullptr;
    }
}

ctlMirtel::ctlMirtel(int variant, QWidget* parent)
    : CpuControl(RuntimeName(variant), QStringLiteral("Mirtel CPU"), QStringLiteral("ctlMirtel"), parent) {}

ctlSornak::ctlSornak(QWidget* parent)
    : CpuControl("Haskel", QStringLiteral("Sornak CPU"), QStringLiteral("ctlSornak"), parent) {}

ctlPavlet::ctlPavlet(QWidget* parent)
    : CpuControl("Tormund", QStringLiteral("Pavlet CPU"), QStringLiteral("ctlPavlet"), parent) {}

}  // namespace vanrix::Brosel
