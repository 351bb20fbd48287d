// The control centre's windows against the fake runtime of the test tree
// (libVanrix.so beside the libBrosel.so under test), under Qt's offscreen
// platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QTimer>
#include <optional>

#include "host/control_centre/frm_about.h"
#include "host/control_centre/frm_main.h"
#include "host/control_centre/frm_state.h"
#include "host/control_centre/service_notices.h"
#include "host/cpu_host/cpu_control.h"
#include "host/tests/fake_runtime.h"
#include "host/tests/gui_test_support.h"
#include "testing/temp_dir.h"

namespace vanrix::Mirtel {
namespace {

namespace fake = testing::fake_runtime;
using Calls = std::vector<std::string>;

// Plain colours painted into the icon files; because each file has a single colour, the centre
// pixel that TrayColour reads back as "#rrggbb" tells which file the tray loaded.
constexpr const char* kRed = "#ff0000";
constexpr const char* kYellow = "#ffff00";
constexpr const char* kGreen = "#00ff00";
constexpr const char* kBlue = "#0000ff";

// Each test gets its own runtime directory (so its single-instance lock is
// its own) and a current directory holding plain-coloured icon files.
class MirtelTest : public ::testing::Test {
protected:
    // XDG_RUNTIME_DIR is set before the application is ensured or any window is made, so the
    // per-test lock described above exists only once this variable points at this test's
    // directory.
    void SetUp() override {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtimeDir_.path().string()));
        testing::EnsureApplication();
        fake::Reset();
        // The previous directory is kept for TearDown; the switch must come before WriteIcon,
        // which writes under relative names into whatever the current directory is.
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(iconDir_.path().string()));
        // stop.ico is red, start.ico yellow and run.ico green; the tests below read the state
        // shown from these three colours.
        WriteIcon("stop.ico", kRed);
        WriteIcon("start.ico", kYellow);
        WriteIcon("run.ico", kGreen);
    }
    // Runs before the TempDir members are destroyed, so the process no longer sits in the icon
    // directory when it is removed.
    void TearDown() override { QDir::setCurrent(previousDir_); }

    // Writes a solid 16x16 image in ICO format; a failed write records a fatal failure that ends
    // only this helper, not the calling test.
    static void WriteIcon(const char* file, const char* colour) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(QColor(QString::fromLatin1(colour)));
        ASSERT_TRUE(QImageWriter(QString::fromLatin1(file), "ico").write(image));
    }

    // Finds the tray by its object name and samples pixel (8, 8), the middle of a 16x16 pixmap; it
    // needs a window built with a tray, since the findChild result is used without a check.
    static QString TrayColour(const frmMain& main) {
        const auto* tray = main.findChild<QSystemTrayIcon*>("ntfQOXVI");
        return QColor(tray->icon().pixmap(16, 16).toImage().pixel(8, 8)).name();
    }

    // A loaded main window whose tray shows `state`'s icon.
    static std::unique_ptr<frmMain> LoadedAt(int state, bool withTray = true) {
        auto main = std::make_unique<frmMain>(withTray);
        main->frmMain_Load();
        fake::SetState(state);
        main->tActualState_Tick();
        return main;
    }

    testing::TempDir runtimeDir_;
    testing::TempDir iconDir_;
    QString previousDir_;
};

// Each case loads at `from` and ticks to `to`, so the tick is always a change. For example {8, 4}:
// RUN shows green, then the move to 4 loads stop.ico and shows red. -1, 5, 9, 11 and 12 keep the
// green of 8, and 0 keeps the red of 4.
TEST_F(MirtelTest, TrayIconFollowsTheStateTable) {
    const struct {
        int from;
        int to;
        const char* colour;
    } cases[] = {
        {8, 1, kRed},     {8, 2, kRed},     {8, 3, kRed},    {8, 4, kRed},    {8, 10, kRed},
        {8, 13, kRed},    {8, 6, kYellow},  {8, 7, kYellow}, {4, 8, kGreen},  {8, -1, kGreen},
        {8, 5, kGreen},   {8, 9, kGreen},   {8, 11, kGreen}, {8, 12, kGreen}, {4, 0, kRed},
    };
    for (const auto& c : cases) {
        // Failures are labelled "from -> to" so a broken row of the table can be found.
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        auto main = LoadedAt(c.from);
        fake::SetState(c.to);
        main->tActualState_Tick();
        EXPECT_EQ(TrayColour(*main).toStdString(), c.colour);
    }
}

// stop.ico is repainted blue after state 4 has been shown. Moving to 5 keeps the red because 5 has
// no icon. The return to 4 then shows blue, so 5 was taken as the current state and 4 counted as a
// new change.
TEST_F(MirtelTest, AStateWithoutIconIsRememberedSoTheReturnReloadsTheIcon) {
    auto main = LoadedAt(4);
    WriteIcon("stop.ico", kBlue);
    main->tActualState_Tick();  // still 4: nothing is reloaded
    EXPECT_EQ(TrayColour(*main).toStdString(), kRed);
    fake::SetState(5);
    main->tActualState_Tick();
    EXPECT_EQ(TrayColour(*main).toStdString(), kRed);
    fake::SetState(4);
    main->tActualState_Tick();
    EXPECT_EQ(TrayColour(*main).toStdString(), kBlue);
}

// start.ico is overwritten with text that is not an image, so the move to 6 cannot load an icon
// and the red of 4 stays. The later blue at 4 shows that 6 was still taken as the current state;
// otherwise the return to 4 would not have reloaded.
TEST_F(MirtelTest, AnUnreadableIconFileLeavesTheIconButTheStateIsRemembered) {
    auto main = LoadedAt(4);
    QFile broken(QStringLiteral("start.ico"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not an icon");
    broken.close();
    fake::SetState(6);
    main->tActualState_Tick();
    EXPECT_EQ(TrayColour(*main).toStdString(), kRed);
    WriteIcon("stop.ico", kBlue);
    fake::SetState(4);
    main->tActualState_Tick();
    EXPECT_EQ(TrayColour(*main).toStdString(), kBlue);
}

// run.ico is removed from the current directory, so the icon for state 8 can only come from the
// program's directory. The two images are compared whole. The red after the move to 4 shows that
// stop.ico is still read from the current directory.
TEST_F(MirtelTest, IconsComeFromTheCurrentDirectoryFirstThenFromBesideTheProgram) {
    // The test program's directory holds the project's own icons.
    const QImage besideProgram =
        QIcon(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("run.ico")))
            .pixmap(16, 16)
            .toImage();
    // Needs a readable run.ico beside the test program; without one, the comparison below would
    // compare two null images.
    ASSERT_FALSE(besideProgram.isNull());
    ASSERT_TRUE(QFile::remove(QStringLiteral("run.ico")));

    auto main = LoadedAt(8);
    const auto* tray = main->findChild<QSystemTrayIcon*>("ntfQOXVI");
    EXPECT_EQ(tray->icon().pixmap(16, 16).toImage(), besideProgram);
    fake::SetState(4);
    main->tActualState_Tick();
    EXPECT_EQ(TrayColour(*main).toStdString(), kRed);
}

// Before frmMain_Load there is no control, and a tick must neither make one nor call into the fake
// runtime.
TEST_F(MirtelTest, TicksBeforeTheControlExistsDoNothing) {
    frmMain main(true);
    main.tActualState_Tick();
    EXPECT_EQ(main.cpuControl(), nullptr);
    EXPECT_EQ(fake::Calls(), Calls{});
}

// Load makes exactly two runtime calls: the library load and fncStartup(1, pointer). With no port
// missing, the tool tip is the bare name. Exit then shuts the runtime down and unloads it in that
// order, drops the control, hides the tray and ends with status 0.
TEST_F(MirtelTest, LoadStartsTheRuntimeOnceAndExitShutsItDown) {
    frmMain main(true);
    main.frmMain_Load();
    ASSERT_NE(main.cpuControl(), nullptr);
    EXPECT_FALSE(main.startupTwice());
    EXPECT_EQ(main.findChild<QSystemTrayIcon*>("ntfQOXVI")->toolTip(), QStringLiteral("Tessaroviel"));
    EXPECT_EQ(fake::Calls(), (Calls{"Vanrix loaded", "Vanrix fncStartup(1, pointer)"}));

    EXPECT_FALSE(main.closed());
    main.mnuTray_Exit_Click();
    EXPECT_TRUE(main.closed());
    EXPECT_EQ(main.exitStatus(), 0);
    EXPECT_EQ(main.cpuControl(), nullptr);
    EXPECT_FALSE(main.findChild<QSystemTrayIcon*>("ntfQOXVI")->isVisible());
    EXPECT_EQ(fake::Calls(),
              (Calls{"Vanrix loaded", "Vanrix fncStartup(1, pointer)", "Vanrix fncShutdown", "Vanrix unloaded"}));
}

// mnuTray_State_Click does not return while the state window is open. The zero-delay timer is
// queued before that call, so it fires inside the window's event loop and presses Exit, which must
// close the window for the call to return.
TEST_F(MirtelTest, ExitWhileTheStateWindowIsOpenClosesItFirst) {
    frmMain main(true);
    main.frmMain_Load();
    QTimer::singleShot(0, &main, [&main] { main.mnuTray_Exit_Click(); });
    main.mnuTray_State_Click();  // returns once Exit has closed the window
    const Calls calls = fake::Calls();
    // Only the last two calls are checked, because the load and the open window add earlier calls
    // whose number the test does not fix.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{"Vanrix fncShutdown", "Vanrix unloaded"}));
}

// The test holds the lock itself; tryLock(0) tries once without waiting. The window then finds the
// lock taken: it makes no runtime call, shows one information box with only OK, and ends with
// status 1.
TEST_F(MirtelTest, ASecondInstanceIsRefusedWithoutTouchingTheRuntime) {
    QLockFile first(frmMain::ApplicationLockPath());
    ASSERT_TRUE(first.tryLock(0));

    // The catcher collects the boxes shown while it lives, so their caption, text, icon and
    // buttons can be checked without a user.
    testing::MessageBoxCatcher catcher;
    frmMain main(true);
    main.frmMain_Load();
    EXPECT_TRUE(main.startupTwice());
    EXPECT_TRUE(main.closed());
    EXPECT_EQ(main.exitStatus(), 1);
    EXPECT_EQ(main.cpuControl(), nullptr);
    EXPECT_EQ(fake::Calls(), Calls{});
    ASSERT_EQ(catcher.shown().size(), 1u);
    EXPECT_EQ(catcher.shown()[0].caption, QStringLiteral("Information"));
    EXPECT_EQ(catcher.shown()[0].text, QStringLiteral("Any other Brosel Application is already running!"));
    EXPECT_EQ(catcher.shown()[0].icon, QMessageBox::Information);
    EXPECT_EQ(catcher.shown()[0].buttons, QMessageBox::Ok);
}

// The first window exists only inside the braces. Destroying it must free the lock, or the second
// load would be refused as a second instance.
TEST_F(MirtelTest, TheLockIsFreeAgainOnceTheFirstInstanceHasEnded) {
    { LoadedAt(4); }
    auto second = LoadedAt(4);
    EXPECT_FALSE(second->startupTwice());
}

// Ticks 4, 4, 8, 8, 5, 13 (the first from LoadedAt) print four lines. A repeated state prints
// nothing, and 5 has no name, so it prints only its number.
TEST_F(MirtelTest, WithoutATrayStateChangesArePrintedOnePerLine) {
    ::testing::internal::CaptureStdout();
    {
        // The inner scope destroys the window before the capture is read, so the expected text
        // also proves that nothing is printed when the window goes away.
        auto main = LoadedAt(4, false);
        for (int state : {4, 8, 8, 5, 13}) {
            fake::SetState(state);
            main->tActualState_Tick();
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "state 4 STOP\nstate 8 RUN\nstate 5\nstate 13 FAULT\n");
}

// Without a tray the refusal goes to standard error as "caption: text", the same words the box
// would show, with the same status 1 and no runtime call.
TEST_F(MirtelTest, WithoutATrayASecondInstanceIsRefusedOnStandardError) {
    QLockFile first(frmMain::ApplicationLockPath());
    ASSERT_TRUE(first.tryLock(0));
    ::testing::internal::CaptureStderr();
    frmMain main(false);
    main.frmMain_Load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Information: Any other Brosel Application is already running!\n");
    EXPECT_TRUE(main.startupTwice());
    EXPECT_TRUE(main.closed());
    EXPECT_EQ(main.exitStatus(), 1);
    EXPECT_EQ(fake::Calls(), Calls{});
}

// A runtime that did not start: with a window, the window keeps showing
// why; without one (no tray can come on the offscreen platform) the
// program says why on standard error, shuts the runtime down and ends with
// status 1.
TEST_F(MirtelTest, AFailedStartEndsTheProgramOnlyWithoutAWindow) {
    // The reason line the fake start reports. In the FAULT case it is printed indented by two
    // spaces, along with the failed step, whose padding before "failed" shrinks to one space. The
    // "ok" step is not printed.
    const std::string readOnly = "Working file /ro/WORK@ST.S7D: cannot open or create: Read-only file system";
    const struct {
        const char* what;
        bool withTray;
        int state;
        bool closed;
        int exitStatus;
        std::string errors;
    } cases[] = {
        {"without a window, FAULT", false, 13, true, 1,
         "mirtel: the runtime did not start (state 13 FAULT):\n  " + readOnly +
             "\n  >> Startup Application... failed\n"},
        {"with a tray, FAULT", true, 13, false, 0, ""},
        {"without a window, STOP", false, 4, false, 0, ""},
        {"without a window, RUN", false, 8, false, 0, ""},
    };
    // The fixture resets the fake only once per test, so each case resets it again to start from
    // an empty call list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        fake::SetStartLines({">> Startup Operating System...  ok", readOnly, ">> Startup Application...       failed"});
        fake::SetState(c.state);
        ::testing::internal::CaptureStderr();
        frmMain main(c.withTray);
        main.frmMain_Load();
        // Qt's own warnings about a tray on the offscreen platform aside.
        const std::string errors = ::testing::internal::GetCapturedStderr();
        // Anything before "mirtel: " is cut off so Qt's tray warnings do not count; no such prefix
        // means the program printed nothing of its own.
        const size_t own = errors.find("mirtel: ");
        EXPECT_EQ(own == std::string::npos ? "" : errors.substr(own), c.errors);
        EXPECT_EQ(main.closed(), c.closed);
        EXPECT_EQ(main.exitStatus(), c.exitStatus);
        // Shut down and released before the end, or still running.
        Calls expected{"Vanrix loaded", "Vanrix fncStartup(1, pointer)"};
        // Only the case that ends the program shuts the runtime down and unloads it; the others
        // leave it loaded and running.
        if (c.closed) expected.insert(expected.end(), {"Vanrix fncShutdown", "Vanrix unloaded"});
        Calls calls = fake::Calls();
        // State polls vary with the path taken, so every such entry is erased (C++20 std::erase)
        // before the lists are compared.
        std::erase(calls, "Vanrix fncGetSystemState");
        EXPECT_EQ(calls, expected);
    }
}

// The tray's icon shows the state; its tool tip tells of each port a
// service could not take, until the service listens.
TEST_F(MirtelTest, TheTrayToolTipNamesEachPortNotTaken) {
    // The steps run in order on one window, so missing ports carry over. The tool tip is "<state>
    // — <ports>": ports are named S7, maintenance, gateway whatever order they were logged in, and
    // joined with ", " and " and ". A state without a name uses the bare name. A port stays listed
    // through state changes until its "listening" line arrives.
    const struct {
        const char* what;
        int state;
        std::vector<std::string> logged;
        QString toolTip;
    } steps[] = {
        {"every service listens", 8, {}, "Tessaroviel"},
        {"the S7 port is taken",
         8,
         {"S7 server: cannot listen on port 102: address already in use; set VANRIX_S7_PORT to use another port; "
          "retrying"},
         "RUN \u2014 S7 port 102 not available"},
        {"and the gateway's and the maintenance port",
         8,
         {"Fieldbus gateway: cannot listen on port 1099: address already in use; set VANRIX_GATEWAY_PORT to use "
          "another port",
          "Maintenance service: cannot listen on port 7777: address already in use; set VANRIX_MAINT_PORT to use "
          "another port; retrying"},
         "RUN \u2014 S7 port 102, maintenance port 7777 and gateway port 1099 not available"},
        {"the CPU stops", 4, {}, "STOP \u2014 S7 port 102, maintenance port 7777 and gateway port 1099 not available"},
        {"the S7 server listens",
         4,
         {"S7 server: listening on port 102"},
         "STOP \u2014 maintenance port 7777 and gateway port 1099 not available"},
        {"and the maintenance service",
         4,
         {"Maintenance service: listening on port 7777"},
         "STOP \u2014 gateway port 1099 not available"},
        {"a state without a row", 5, {}, "Tessaroviel \u2014 gateway port 1099 not available"},
    };
    auto main = LoadedAt(8);
    const auto* tray = main->findChild<QSystemTrayIcon*>("ntfQOXVI");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Lines reach the window only when it ticks, so logging comes before SetState and the
        // tick.
        for (const std::string& line : step.logged) fake::LogLine(line.c_str());
        fake::SetState(step.state);
        main->tActualState_Tick();
        EXPECT_EQ(tray->toolTip(), step.toolTip);
    }
    // The icon is still the state's.
    fake::SetState(8);
    main->tActualState_Tick();
    EXPECT_EQ(TrayColour(*main).toStdString(), kGreen);
}

// The tray menu is built in the constructor, without Load; separators are listed as "-" to check
// their places. The state window has a fixed 434x250 size, and both windows are tool windows.
TEST_F(MirtelTest, WindowsCarryTheirTitlesAndTheTrayMenuItsOrder) {
    frmMain main(true);
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Tessaroviel  Control Center"));
    QStringList items;
    for (const QAction* action : main.findChild<QMenu*>("mnuTray")->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, (QStringList{"About", "-", "State", "-", "Exit"}));

    Brosel::ctlMirtel cpu(0);
    frmState state(&cpu);
    EXPECT_EQ(state.windowTitle(), QStringLiteral("State - Tessaroviel"));
    EXPECT_EQ(state.size(), QSize(434, 250));
    EXPECT_TRUE(state.windowFlags().testFlag(Qt::Tool));
    frmAbout about(&cpu);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About - Tessaroviel"));
    EXPECT_TRUE(about.windowFlags().testFlag(Qt::Tool));
}

// ---- state window

struct Shown {
    // What the state window offers: the state text and whether each of the three command buttons
    // is enabled; operator== lets EXPECT_EQ compare whole rows.
    std::string text;
    bool kaltstart;
    bool neustart;
    bool stop;
    bool operator==(const Shown&) const = default;
};

// Prints a Shown so that a failing EXPECT_EQ shows the text and the three flags.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << '"' << s.text << "\" kalt=" << s.kaltstart << " neu=" << s.neustart << " stop=" << s.stop;
}

Shown ShownBy(const frmState& window) {
    // Every call also checks that btnWiederanlauf is disabled, so every state tested covers it
    // too.
    EXPECT_FALSE(window.findChild<QPushButton*>("btnWiederanlauf")->isEnabled());
    return {window.findChild<QLineEdit*>("tbState")->text().toStdString(),
            window.findChild<QPushButton*>("btnKaltstart")->isEnabled(),
            window.findChild<QPushButton*>("btnNeustart")->isEnabled(),
            window.findChild<QPushButton*>("btnStop")->isEnabled()};
}

// Each case loads a fresh window under its state. States 1–4 read STOP and enable cold and new
// start. RUN and HALT enable only Stop. START and FAULT enable nothing, and -1 and 5 leave the
// text empty with nothing enabled.
TEST_F(MirtelTest, StateWindowShowsEachStateOfTheTable) {
    const struct {
        int state;
        Shown shown;
    } cases[] = {
        {1, {"STOP", true, true, false}},    {2, {"STOP", true, true, false}},
        {3, {"STOP", true, true, false}},    {4, {"STOP", true, true, false}},
        {6, {"START", false, false, false}}, {7, {"START", false, false, false}},
        {8, {"RUN", false, false, true}},    {10, {"HALT", false, false, true}},
        {13, {"FAULT", false, false, false}}, {-1, {"", false, false, false}},
        {5, {"", false, false, false}},
    };
    Brosel::ctlMirtel cpu(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        frmState window(&cpu);
        fake::SetState(c.state);
        window.frmState_Load();
        EXPECT_EQ(ShownBy(window), c.shown);
    }
}

// After loading at RUN, each tick to a state the table has no row for leaves the text and buttons
// as they were, rather than clearing them.
TEST_F(MirtelTest, StateWindowLeavesEverythingForAStateWithoutRow) {
    Brosel::ctlMirtel cpu(0);
    frmState window(&cpu);
    fake::SetState(8);
    window.frmState_Load();
    for (int state : {-1, 0, 5, 9, 11, 12, 14}) {
        SCOPED_TRACE(state);
        fake::SetState(state);
        window.tActualState_Tick();
        EXPECT_EQ(ShownBy(window), (Shown{"RUN", false, false, true}));
    }
}

// The runtime's lines reach the main window through its log receiver; the
// state window shows, under the state, each service that does not listen.
TEST_F(MirtelTest, StateWindowShowsEachServiceThatDoesNotListen) {
    const std::string s7 =
        "S7 server: cannot listen on port 102: address already in use; set VANRIX_S7_PORT to use another port; "
        "retrying";
    const std::string s7Denied =
        "S7 server: cannot listen on port 102: permission denied; set VANRIX_S7_PORT to use another port; retrying";
    const std::string maintenance =
        "Maintenance service: cannot listen on port 7777: address already in use; set VANRIX_MAINT_PORT to use "
        "another port; retrying";
    const struct {
        const char* what;
        std::vector<std::string> logged;
        // The notices are joined by "\n" in the note's order. A new cause for the same port
        // replaces the old line, a "listening" line removes it, and progress and state-change
        // lines add nothing. An empty notice hides the box.
        QString notice;  // empty: no notice shown
    } steps[] = {
        {"a start with every service listening", {">> Initialize Threads...        ok"}, ""},
        {"the S7 port is taken", {s7}, QString::fromStdString(s7)},
        {"and the maintenance port", {"state STOP -> START", maintenance},
         QString::fromStdString(s7 + "\n" + maintenance)},
        {"the S7 port's cause changes", {s7Denied}, QString::fromStdString(s7Denied + "\n" + maintenance)},
        {"the S7 server listens", {"S7 server: listening on port 102"}, QString::fromStdString(maintenance)},
        {"and the maintenance service", {"Maintenance service: listening on port 7777"}, ""},
    };
    auto main = LoadedAt(8);
    // The window shares the main window's ServiceNotices. Each step ticks the main window first so
    // it takes the logged lines, then ticks the state window to show them.
    frmState window(main->cpuControl(), main.get(), &main->serviceNotices());
    window.frmState_Load();
    auto* notice = window.findChild<QPlainTextEdit*>("tbServiceNotice");
    ASSERT_NE(notice, nullptr);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        for (const std::string& line : step.logged) fake::LogLine(line.c_str());
        main->tActualState_Tick();
        window.tActualState_Tick();
        EXPECT_EQ(notice->toPlainText(), step.notice);
        EXPECT_EQ(notice->isVisibleTo(&window), !step.notice.isEmpty());
        EXPECT_EQ(window.findChild<QLineEdit*>("tbState")->text(), "RUN");
    }
}

// More lines than the room under the state: the window keeps its size and
// its buttons, and scrolls to every line, each as a whole (nothing is cut
// off at the side).
TEST_F(MirtelTest, StateWindowScrollsToEveryLineThatDoesNotFit) {
    // Three wrapping lines: more than the room under the state can show at once.
    const std::vector<std::string> lines = {
        "Fieldbus gateway: cannot listen on port 41099: address already in use; set VANRIX_GATEWAY_PORT to use "
        "another port",
        "Maintenance service: cannot listen on port 47777: address already in use; set VANRIX_MAINT_PORT to use "
        "another port; retrying",
        "S7 server: cannot listen on port 40102: address already in use; set VANRIX_S7_PORT to use another port; "
        "retrying",
    };
    auto main = LoadedAt(8);
    // The lines are logged and taken by the main window before the state window exists, so they
    // are there when it is built.
    for (const std::string& line : lines) fake::LogLine(line.c_str());
    main->tActualState_Tick();
    frmState window(main->cpuControl(), main.get(), &main->serviceNotices());
    // The window is shown and events are processed so the layout is applied before any size or
    // scroll bar is read.
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(434, 250));
    auto* area = window.findChild<QPlainTextEdit*>("tbServiceNotice");
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->isReadOnly());
    // The box has room for at least three lines, yet its vertical scroll bar shows, because the
    // wrapped lines need more rows. No horizontal bar shows, because lines wrap rather than run
    // off the side.
    EXPECT_GE(area->viewport()->height(), 3 * area->fontMetrics().lineSpacing());
    EXPECT_TRUE(area->verticalScrollBar()->isVisibleTo(&window));
    EXPECT_FALSE(area->horizontalScrollBar()->isVisibleTo(&window));
    for (const std::string& line : lines) {
        EXPECT_TRUE(testing::CanBeShownWhole(*area, QString::fromStdString(line))) << line;
    }
    // The buttons keep their room.
    for (const char* button : {"btnStop", "btnNeustart", "btnSchliessen"}) {
        const auto* b = window.findChild<QPushButton*>(button);
        EXPECT_GE(b->height(), b->minimumSizeHint().height()) << button;
    }
    // A tick that brings nothing new keeps where the user scrolled to.
    const int scrolled = area->verticalScrollBar()->value();
    window.tActualState_Tick();
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
}

// ServiceNotices on its own, with no window. MissingPorts names S7, maintenance and gateway in
// that order. Services outside the note come last, under their logged name, e.g. "Archive service
// port 5000". A "listening" line drops its port.
TEST(StartNotices, MissingPortsNameEachServiceWithItsPort) {
    const std::string s7 =
        "S7 server: cannot listen on port 102: address already in use; set VANRIX_S7_PORT to use another port; "
        "retrying";
    const std::string maintenance =
        "Maintenance service: cannot listen on port 7777: address already in use; set VANRIX_MAINT_PORT to use "
        "another port; retrying";
    const std::string gateway =
        "Fieldbus gateway: cannot listen on port 1099: address already in use; set VANRIX_GATEWAY_PORT to use "
        "another port";
    const struct {
        const char* what;
        std::vector<std::string> logged;
        std::string missing;
    } cases[] = {
        {"every service listens", {"S7 server: listening on port 102"}, ""},
        {"the S7 port", {s7}, "S7 port 102"},
        {"all three, named in one order", {gateway, s7, maintenance},
         "S7 port 102, maintenance port 7777 and gateway port 1099"},
        {"two", {gateway, maintenance}, "maintenance port 7777 and gateway port 1099"},
        {"the S7 server listens after all", {s7, gateway, "S7 server: listening on port 102"}, "gateway port 1099"},
        {"a service the note does not know",
         {"Archive service: cannot listen on port 5000: permission denied; retrying", s7},
         "S7 port 102 and Archive service port 5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceNotices notices;
        for (const std::string& line : c.logged) notices.Take(line);
        EXPECT_EQ(notices.MissingPorts(), c.missing);
    }
    // The window's lines come in the note's order: the S7 port, which
    // clients need, is never the one scrolled out of sight.
    ServiceNotices notices;
    for (const std::string& line : {gateway, maintenance, s7}) notices.Take(line);
    EXPECT_EQ(notices.Lines(), (std::vector<std::string>{s7, maintenance, gateway}));
}

// What the runtime logs while it starts, and what of it says why it does
// not run as it should.
TEST(StartNotices, FailedStepsWithTheirReasons) {
    const std::string readOnly = "Working file /ro/WORK@ST.S7D: cannot open or create: Read-only file system";
    const struct {
        const char* what;
        std::vector<std::string> logged;
        std::string loadFailure;
        std::vector<std::string> shown;
    } cases[] = {
        {"a start that went well",
         {">> Startup Operating System...  ok", ">> Get Current Directory...     /plc",
          ">> Set Current Directory...     /plc", ">> Initialize Working Area...   ok",
          ">> Driver Hilscher CIFPCI...    ok, available 0", ">> Startup Application...       ok",
          ">> Startup TCP/IP Interface...  ok", "S7 server: listening on port 102",
          ">> Initialize Threads...        ok", ">> Initialize TCP/IP VCs...     no data"},
         "",
         {}},
        {"a read-only data directory",
         {"VANRIX_S7_PORT: \"x\" is not a port 1..65535; 102 stays", ">> Startup Operating System...  ok",
          ">> Get Current Directory...     /ro", ">> Set Current Directory...     /ro", readOnly,
          ">> Startup Application...       failed"},
         "",
         {readOnly, ">> Startup Application... failed"}},
        {"no network, the rest ran",
         {">> Startup Application...       ok", ">> Startup TCP/IP Interface...  failed",
          ">> Initialize Threads...        ok"},
         "",
         {">> Startup TCP/IP Interface... failed"}},
        {"a port and a state change are no reason",
         {">> Startup TCP/IP Interface...  ok",
          "S7 server: cannot listen on port 102: address already in use; set VANRIX_S7_PORT to use another port; "
          "retrying",
          "state STOP -> START", ">> Initialize Threads...        failed, errno: -60"},
         "",
         {">> Initialize Threads... failed, errno: -60"}},
        {"an exception in a step", {"Start-up: exception: boom", ">> Startup Application...       failed"}, "",
         {"Start-up: exception: boom", ">> Startup Application... failed"}},
        {"no runtime made", {"Start-up: no system object: std::bad_alloc"}, "",
         {"Start-up: no system object: std::bad_alloc"}},
        {"a warning is no failure", {">> Initialize Threads...        warning, errno: 3"}, "", {}},
        {"no runtime library", {}, "The runtime library libVanrix.so could not be loaded from /opt/plc: why",
         {"The runtime library libVanrix.so could not be loaded from /opt/plc: why"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceNotices notices;
        notices.TakeStart(c.logged, c.loadFailure);
        EXPECT_EQ(notices.Lines(), c.shown);
    }
}

// A runtime that could not make its working file is FAULT: the window says
// why, under the state, and offers no command it would only refuse.
TEST_F(MirtelTest, StateWindowShowsWhyTheRuntimeDidNotStart) {
    // The start lines are set before LoadedAt so the fake reports them at load; the window then
    // shows only the two reason lines under FAULT, with no command enabled.
    const std::string readOnly = "Working file /ro/WORK@ST.S7D: cannot open or create: Read-only file system";
    fake::SetStartLines({">> Startup Operating System...  ok", ">> Get Current Directory...     /ro",
                         ">> Set Current Directory...     /ro", readOnly, ">> Startup Application...       failed"});
    auto main = LoadedAt(13);
    frmState window(main->cpuControl(), main.get(), &main->serviceNotices());
    window.frmState_Load();
    const auto* notice = window.findChild<QPlainTextEdit*>("tbServiceNotice");
    EXPECT_EQ(notice->toPlainText().toStdString(), readOnly + "\n>> Startup Application... failed");
    EXPECT_TRUE(notice->isVisibleTo(&window));
    EXPECT_EQ(ShownBy(window), (Shown{"FAULT", false, false, false}));
}

TEST_F(MirtelTest, StateWindowSaysTheRuntimeLibraryCouldNotBeLoadedAndFromWhere) {
    // The notices are made by hand from the control's own start lines and load failure, with no
    // main window. Only the start and end of the text are checked, since the directory and the
    // loader's message sit in between.
    Brosel::ctlMirtel cpu(2);  // libBrivane.so does not exist
    ServiceNotices notices;
    notices.TakeStart(cpu.startLines(), cpu.loadFailure());
    frmState window(&cpu, nullptr, &notices);
    window.frmState_Load();
    const QString text = window.findChild<QPlainTextEdit*>("tbServiceNotice")->toPlainText();
    EXPECT_TRUE(text.startsWith("The runtime library libBrivane.so could not be loaded from /")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(": cannot open shared object file: No such file or directory")) << text.toStdString();
    EXPECT_EQ(ShownBy(window), (Shown{"", false, false, false}));
}

// Each case compares the call list before and after one click, so only the calls that click made
// are checked. 6 is sent for a cold start, 7 for a new start and 4 for Stop. A disabled button's
// click() does nothing, so those cases expect no call.
TEST_F(MirtelTest, StateWindowButtonsSendTheirCommands) {
    const struct {
        int state;
        const char* button;
        std::optional<std::string> sent;
    } cases[] = {
        {4, "btnKaltstart", "Vanrix fncSetSystemState(6)"},
        {4, "btnNeustart", "Vanrix fncSetSystemState(7)"},
        {8, "btnStop", "Vanrix fncSetSystemState(4)"},
        {4, "btnStop", std::nullopt},  // disabled buttons send nothing
        {8, "btnKaltstart", std::nullopt},
        {6, "btnNeustart", std::nullopt},
        {4, "btnWiederanlauf", std::nullopt},
    };
    Brosel::ctlMirtel cpu(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        frmState window(&cpu);
        fake::SetState(c.state);
        window.frmState_Load();
        const Calls before = fake::Calls();
        window.findChild<QPushButton*>(c.button)->click();
        Calls sent = fake::Calls();
        // The cast turns the unsigned size into the iterator difference type before the earlier
        // calls are cut off.
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before.size()));
        EXPECT_EQ(sent, c.sent ? Calls{*c.sent} : Calls{});
    }

    // "Wiederanlauf" is never enabled; its handler would send a warm restart.
    frmState window(&cpu);
    const size_t before = fake::Calls().size();
    // Calling the handler directly reaches code the disabled button cannot; it sends the same 7 as
    // Neustart.
    window.btnWiederanlauf_Click();
    EXPECT_EQ(fake::Calls().size(), before + 1);
    EXPECT_EQ(fake::Calls().back(), "Vanrix fncSetSystemState(7)");
}

// The close button and the Escape key must both hide the dialog with the Rejected result; Escape
// reaches QDialog's own key handling through sendEvent.
TEST_F(MirtelTest, StateWindowClosesWithCancelByButtonAndByEscape) {
    Brosel::ctlMirtel cpu(0);
    {
        frmState window(&cpu);
        window.show();
        window.findChild<QPushButton*>("btnSchliessen")->click();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result(), QDialog::Rejected);
    }
    {
        frmState window(&cpu);
        window.show();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&window, &escape);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result(), QDialog::Rejected);
    }
}

// ---- about window

TEST_F(MirtelTest, AboutWindowShowsTheVersionAfterThreeLineBreaks) {
    // lblInfo holds three line breaks followed by the runtime's version; with no version (nullptr)
    // only the three breaks remain. OK hides the window with Accepted.
    const struct {
        const char* version;
        const char* info;
    } cases[] = {
        {"Vanrix test 2.0 (Build 7)", "\n\n\nVanrix test 2.0 (Build 7)"},
        {nullptr, "\n\n\n"},
    };
    Brosel::ctlMirtel cpu(0);
    for (const auto& c : cases) {
        fake::SetVersion(c.version);
        frmAbout about(&cpu);
        about.frmAbout_Load();
        EXPECT_EQ(about.findChild<QLabel*>("lblInfo")->text().toStdString(), c.info);
        about.show();
        about.findChild<QPushButton*>("btnOK")->click();
        EXPECT_FALSE(about.isVisible());
        EXPECT_EQ(about.result(), QDialog::Accepted);
    }
}

}  // namespace
}  // namespace vanrix::Mirtel
