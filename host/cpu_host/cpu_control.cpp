#include "host/cpu_host/cpu_control.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vanrix::Brosel {

namespace {

// The runtime's exports, typed exactly as the runtime defines them: a call
// through any other function type is undefined.
using StartupFn = int (*)(int, void*);
using ShutdownFn = int (*)();
using GetSystemStateFn = int (*)();
using SetSystemStateFn = void (*)(int);
using GetVersionFn = const char* (*)();

}  // namespace

std::string LibraryFileName(const char* name) { return std::string("lib") + name + ".so"; }

CpuControl::CpuControl(const char* runtimeName, const QString& labelText, const QString& controlName,
                       QWidget* parent)
    : QWidget(parent), lblItem(new QLabel(labelText, this)) {
    setObjectName(controlName);
    resize(256, 152);
    lblItem->setObjectName(QStringLiteral("lblItem"));
    lblItem->setAlignment(Qt::AlignCenter);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(lblItem);

    // A runtime that cannot be loaded or started is not reported: the control
    // then answers every call with its "missing" value.
    try {
        if (runtimeName == nullptr || !m_hBroselDLL.Open(LibraryFileName(runtimeName))) return;
        if (auto startup = Export<StartupFn>("fncStartup")) startup(0, nullptr);
    } catch (...) {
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
