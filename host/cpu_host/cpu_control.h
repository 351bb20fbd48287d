#pragma once
// The CPU controls of libBrosel.so. A control's lifetime is the lifetime of a
// loaded runtime: constructing it loads the runtime library by file name and
// starts it; destroying (or disposing) it shuts the runtime down and unloads
// it. Used only from the GUI thread.
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"

class QLabel;

#define BROSEL_EXPORT __attribute__((visibility("default")))

namespace vanrix::Brosel {

// "Vanrix" -> "libVanrix.so": the platform's form of a library's file name.
BROSEL_EXPORT std::string LibraryFileName(const char* name);

// The shape the three controls share: a 256 x 152 control filled by a centred
// label, and the handle of the runtime it owns. The runtime's exports are
// looked up by name at every call, never cached.
class BROSEL_EXPORT CpuControl : public QWidget {
public:
    ~CpuControl() override;
    CpuControl(const CpuControl&) = delete;
    CpuControl& operator=(const CpuControl&) = delete;

    // The runtime's version text (owned by the runtime; copy it, never free
    // it); null when no runtime is loaded, the export is missing or it fails.
    const char* getVersion();
    // The runtime's operating state; -1 when no runtime is loaded, the export
    // is missing or it fails.
    int getSystemState();
    // Sends a state command (4 stop, 7 warm restart, 6 cold restart); does
    // nothing without a runtime or the export.
    void setSystemState(int state);
    // The runtime's log lines since the last call, oldest first (the last
    // 256 at most). The runtime hands each over from its own threads while
    // it also prints it.
    std::vector<std::string> takeLogLines();
    // Shuts the runtime down and only then releases it. A second call, and the
    // destructor after it, do nothing.
    void Dispose();
    // The runtime's log lines from its start-up call, oldest first: what
    // its start reported, for a host that shows why it failed.
    const std::vector<std::string>& startLines() const { return m_startLines; }
    // Why the runtime library could not be loaded and from where; empty when
    // it was loaded or none was asked for.
    const std::string& loadFailure() const { return m_loadFailure; }

protected:
    // `runtimeName` null loads nothing.
    CpuControl(const char* runtimeName, const QString& labelText, const QString& controlName, QWidget* parent);

private:
    template <typename Fn>
    Fn Export(const char* name) const {
        return reinterpret_cast<Fn>(m_hBroselDLL.Symbol(name));
    }

    class LogLines;

    QLabel* lblItem;
    // Before the library: the runtime may hand over lines until Dispose.
    std::unique_ptr<LogLines> m_logLines;
    std::vector<std::string> m_startLines;
    std::string m_loadFailure;
    DynamicLibrary m_hBroselDLL;
};

// The control centre's control. Variant 0 loads "Vanrix", 1 "Quentral",
// 2 "Brivane"; any other variant loads nothing.
class BROSEL_EXPORT ctlMirtel : public CpuControl {
public:
    explicit ctlMirtel(int variant, QWidget* parent = nullptr);
    // The library name of a variant, or null.
    static const char* RuntimeName(int variant);
};

// Controls of the sibling CPU models; nothing in this system uses them.
class BROSEL_EXPORT ctlSornak : public CpuControl {
public:
    explicit ctlSornak(QWidget* parent = nullptr);
};

class BROSEL_EXPORT ctlPavlet : public CpuControl {
public:
    explicit ctlPavlet(QWidget* parent = nullptr);
};

}  // namespace vanrix::Brosel
