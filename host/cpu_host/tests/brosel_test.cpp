// The CPU controls against the fake runtimes of the test tree: libVanrix.so,
// libQuentral.so and libHaskel.so are fakes beside the libBrosel.so under
// test; libBrivane.so and libTormund.so do not exist.
#include <gtest/gtest.h>

#include <QLabel>
#include <functional>
#include <memory>
#include <thread>

#include "host/cpu_host/cpu_control.h"
#include "host/tests/fake_runtime.h"
#include "host/tests/gui_test_support.h"

namespace vanrix::Brosel {
namespace {

namespace fake = testing::fake_runtime;
using Calls = std::vector<std::string>;

// Each test starts from the fake's defaults: Reset empties the call log and restores state 4, the
// default version, every export and no throwing, after a QApplication is ensured for the widgets.
class BroselTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureApplication();
        fake::Reset();
    }
};

// One row of the construction table: a label for SCOPED_TRACE, a factory whose control the caller
// owns, the expected object name and label text, and the exact fake calls construction alone must
// leave.
struct ControlCase {
    const char* what;
    std::function<CpuControl*()> make;
    const char* controlName;
    const char* labelText;
    Calls startCalls;  // what constructing the control did to a runtime
};

// Rows whose runtime file is missing (variant 2, Pavlet) or that ask for none (variants 3 and -1)
// expect no calls at all; the loading rows expect the load and then fncStartup with flag 1 and a
// non-null receiver.
const ControlCase kControls[] = {
    {"variant 0", [] { return new ctlMirtel(0); }, "ctlMirtel", "Mirtel CPU",
     {"Vanrix loaded", "Vanrix fncStartup(1, pointer)"}},
    {"variant 1", [] { return new ctlMirtel(1); }, "ctlMirtel", "Mirtel CPU",
     {"Quentral loaded", "Quentral fncStartup(1, pointer)"}},
    {"variant 2, runtime missing", [] { return new ctlMirtel(2); }, "ctlMirtel", "Mirtel CPU", {}},
    {"variant 3", [] { return new ctlMirtel(3); }, "ctlMirtel", "Mirtel CPU", {}},
    {"variant -1", [] { return new ctlMirtel(-1); }, "ctlMirtel", "Mirtel CPU", {}},
    {"Sornak", [] { return new ctlSornak(); }, "ctlSornak", "Sornak CPU",
     {"Haskel loaded", "Haskel fncStartup(1, pointer)"}},
    {"Pavlet, runtime missing", [] { return new ctlPavlet(); }, "ctlPavlet", "Pavlet CPU", {}},
};

TEST_F(BroselTest, EachControlLoadsItsRuntimeAndStartsItWithItsLogReceiver) {
    for (const auto& c : kControls) {
        SCOPED_TRACE(c.what);
        // Reset again per row: the previous row's control is destroyed at the end of its iteration
        // and leaves its shutdown and unload entries in the log.
        fake::Reset();
        std::unique_ptr<CpuControl> control(c.make());
        EXPECT_EQ(control->objectName().toStdString(), c.controlName);
        EXPECT_EQ(control->size(), QSize(256, 152));
        // The label is found by object name, so it must be named "lblItem".
        auto* label = control->findChild<QLabel*>("lblItem");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), c.labelText);
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
        // Checked while the control still lives, so only the load and start entries can be
        // present.
        EXPECT_EQ(fake::Calls(), c.startCalls);
    }
}

TEST_F(BroselTest, WithoutARuntimeEveryOperationGivesItsMissingValue) {
    const std::function<CpuControl*()> missing[] = {
        [] { return new ctlMirtel(2); },  // libBrivane.so does not exist
        [] { return new ctlMirtel(3); },  // loads nothing although libVanrix.so exists
        [] { return new ctlPavlet(); },   // libTormund.so does not exist
    };
    for (const auto& make : missing) {
        fake::Reset();
        std::unique_ptr<CpuControl> control(make());
        // Three rounds show the missing values hold on every call, not only the first.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(control->getSystemState(), -1);
            EXPECT_EQ(control->getVersion(), nullptr);
            control->setSystemState(4);
        }
        control->Dispose();
        control.reset();
        // Empty even for variant 3, though libVanrix.so exists: nothing was loaded, so nothing may
        // be shut down or unloaded.
        EXPECT_EQ(fake::Calls(), Calls{});
    }
}

TEST_F(BroselTest, ForwardsStateVersionAndCommands) {
    ctlMirtel control(0);
    // The state changes between the two reads, so each read must be a fresh fncGetSystemState
    // call; the log shows two.
    fake::SetState(8);
    EXPECT_EQ(control.getSystemState(), 8);
    fake::SetState(13);
    EXPECT_EQ(control.getSystemState(), 13);
    fake::SetVersion("Runtime v9");
    EXPECT_STREQ(control.getVersion(), "Runtime v9");
    // A null version from the runtime passes through as null.
    fake::SetVersion(nullptr);
    EXPECT_EQ(control.getVersion(), nullptr);
    control.setSystemState(4);
    control.setSystemState(7);
    control.setSystemState(6);
    EXPECT_EQ(fake::Calls(), (Calls{"Vanrix loaded", "Vanrix fncStartup(1, pointer)", "Vanrix fncGetSystemState",
                                    "Vanrix fncGetSystemState", "Vanrix fncGetVersion", "Vanrix fncGetVersion",
                                    "Vanrix fncSetSystemState(4)", "Vanrix fncSetSystemState(7)",
                                    "Vanrix fncSetSystemState(6)"}));
}

TEST_F(BroselTest, LooksEachExportUpAtEveryCall) {
    ctlMirtel control(0);
    fake::SetState(8);
    fake::SetVersion("v1");
    EXPECT_EQ(control.getSystemState(), 8);
    EXPECT_STREQ(control.getVersion(), "v1");
    control.setSystemState(4);

    // A removed export makes its resolver return null, so dlsym finds nothing; a cached pointer
    // would still reach the fake and record a call, but the log has no entries for the next three
    // calls.
    for (const char* name : {"fncGetSystemState", "fncGetVersion", "fncSetSystemState"}) fake::RemoveExport(name);
    EXPECT_EQ(control.getSystemState(), -1);
    EXPECT_EQ(control.getVersion(), nullptr);
    control.setSystemState(6);

    for (const char* name : {"fncGetSystemState", "fncGetVersion", "fncSetSystemState"}) fake::RestoreExport(name);
    EXPECT_EQ(control.getSystemState(), 8);
    EXPECT_STREQ(control.getVersion(), "v1");
    control.setSystemState(7);

    EXPECT_EQ(fake::Calls(), (Calls{"Vanrix loaded", "Vanrix fncStartup(1, pointer)", "Vanrix fncGetSystemState",
                                    "Vanrix fncGetVersion", "Vanrix fncSetSystemState(4)",
                                    "Vanrix fncGetSystemState", "Vanrix fncGetVersion",
                                    "Vanrix fncSetSystemState(7)"}));
}

TEST_F(BroselTest, TheRuntimesLogLinesWaitForTheHostInTheirOrder) {
    ctlMirtel control(0);
    EXPECT_EQ(control.takeLogLines(), std::vector<std::string>{});
    // As the runtime's threads would, while the GUI thread takes them.
    std::thread runtime([] {
        // 300 lines exceed the 256 the control keeps, so if the GUI thread falls behind, the
        // oldest lines are dropped.
        for (int i = 0; i < 300; ++i) fake::LogLine(("line " + std::to_string(i)).c_str());
    });
    std::vector<std::string> taken;
    // Polls until the final line arrives; it always does, because dropping keeps the newest lines.
    while (taken.empty() || taken.back() != "line 299") {
        for (std::string& line : control.takeLogLines()) taken.push_back(std::move(line));
    }
    runtime.join();
    // Lines not taken beyond the last 256 are dropped; the rest keep their order.
    ASSERT_GE(taken.size(), 256u);
    // substr(5) strips "line "; strictly increasing numbers mean the order was kept and no line
    // came twice.
    for (size_t k = 1; k < taken.size(); ++k)
        EXPECT_LT(std::stoi(taken[k - 1].substr(5)), std::stoi(taken[k].substr(5)));
    EXPECT_EQ(control.takeLogLines(), std::vector<std::string>{});
}

TEST_F(BroselTest, KeepsWhatTheStartLoggedAndWhyNoRuntimeWasLoaded) {
    using Lines = std::vector<std::string>;
    // The fake's fncStartup sends these to the receiver before it returns.
    fake::SetStartLines({">> Startup Operating System...  ok", "Start-up: exception: boom"});
    {
        ctlMirtel control(0);
        fake::LogLine("after the start");
        EXPECT_EQ(control.startLines(), (Lines{">> Startup Operating System...  ok", "Start-up: exception: boom"}));
        // The start lines also reach the log buffer, ahead of the line logged after the start.
        EXPECT_EQ(control.takeLogLines(),
                  (Lines{">> Startup Operating System...  ok", "Start-up: exception: boom", "after the start"}));
        EXPECT_EQ(control.loadFailure(), "");
    }
    // The expected text joins the library file name, the directory macro and the dynamic loader's
    // own error text at compile time.
    const struct {
        const char* what;
        std::function<CpuControl*()> make;
        std::string failure;
    } cases[] = {
        {"variant 2", [] { return new ctlMirtel(2); },
         "The runtime library libBrivane.so could not be loaded from " VANRIX_BROSEL_DIR
         ": cannot open shared object file: No such file or directory"},
        {"Pavlet", [] { return new ctlPavlet(); },
         "The runtime library libTormund.so could not be loaded from " VANRIX_BROSEL_DIR
         ": cannot open shared object file: No such file or directory"},
        {"variant 3 asks for none", [] { return new ctlMirtel(3); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CpuControl> control(c.make());
        EXPECT_EQ(control->loadFailure(), c.failure);
        // No runtime was started, so it logged nothing at start-up.
        EXPECT_EQ(control->startLines(), Lines{});
    }
}

TEST_F(BroselTest, DisposalShutsDownBeforeReleasingAndASecondDisposalDoesNothing) {
    auto control = std::make_unique<ctlMirtel>(0);
    control->Dispose();
    const Calls expected{"Vanrix loaded", "Vanrix fncStartup(1, pointer)", "Vanrix fncShutdown", "Vanrix unloaded"};
    EXPECT_EQ(fake::Calls(), expected);
    // The second Dispose adds nothing, and the control then behaves as one without a runtime.
    control->Dispose();
    EXPECT_EQ(control->getSystemState(), -1);
    control.reset();
    // The destructor after Dispose adds nothing either.
    EXPECT_EQ(fake::Calls(), expected);
}

TEST_F(BroselTest, DestroyingTheControlDisposesIt) {
    // The window that holds the control destroys it with its other children.
    auto window = std::make_unique<QWidget>();
    // The window takes ownership as Qt parent; deleting the window deletes the control, whose
    // destructor must shut down and unload.
    new ctlMirtel(0, window.get());
    window.reset();
    EXPECT_EQ(fake::Calls(),
              (Calls{"Vanrix loaded", "Vanrix fncStartup(1, pointer)", "Vanrix fncShutdown", "Vanrix unloaded"}));
}

TEST_F(BroselTest, MissingStartupOrShutdownExportIsSkipped) {
    fake::RemoveExport("fncStartup");
    fake::RemoveExport("fncShutdown");
    { ctlMirtel control(0); }
    EXPECT_EQ(fake::Calls(), (Calls{"Vanrix loaded", "Vanrix unloaded"}));
}

TEST_F(BroselTest, ExceptionsOfTheRuntimeAreDropped) {
    // Every fake export records its call and then throws, so the log shows which calls were made
    // even though each failed.
    fake::SetThrowing(true);
    {
        ctlMirtel control(0);
        EXPECT_EQ(control.getSystemState(), -1);
        EXPECT_EQ(control.getVersion(), nullptr);
        control.setSystemState(4);
    }
    // Construction survived the throwing fncStartup, and the destructor still shut down and
    // unloaded.
    EXPECT_EQ(fake::Calls(),
              (Calls{"Vanrix loaded", "Vanrix fncStartup(1, pointer)", "Vanrix fncGetSystemState",
                     "Vanrix fncGetVersion", "Vanrix fncSetSystemState(4)", "Vanrix fncShutdown",
                     "Vanrix unloaded"}));
}

}  // namespace
}  // namespace vanrix::Brosel
