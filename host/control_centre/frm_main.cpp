#include "host/control_centre/frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLockFile>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include "host/control_centre/artwork.h"
#include "host/control_centre/form_support.h"
#include "host/control_centre/frm_about.h"
#include "host/control_centre/frm_state.h"
#include "host/control_centre/state_table.h"
#include "host/cpu_host/cpu_control.h"

namespace vanrix::Mirtel {

namespace {

// An icon file from the current directory, else from beside the program (a
// start from a desktop launcher has another current directory). Null when
// neither holds the file or the file found is not a readable image.
QIcon LoadIconFile(const char* file) {
    const QString name = QString::fromLatin1(file);
    for (const QString& dir : {QDir::currentPath(), QCoreApplication::applicationDirPath()}) {
        const QString path = QDir(dir).filePath(name);
        if (!QFileInfo::exists(path)) continue;
        QIcon icon;
        QImageReader reader(path);
        for (QImage image = reader.read(); !image.isNull(); image = reader.read()) {
            icon.addPixmap(QPixmap::fromImage(image));
            if (!reader.jumpToNextImage()) break;
        }
        return icon;
    }
    return {};
}

void PrintStateLine(int state) {
    const StateRow* row = FindStateRow(state);
    if (row != nullptr) {
        std::printf("state %d %s\n", state, row->text);
    } else {
        std::printf("state %d\n", state);
    }
    std::fflush(stdout);
}

}  // namespace

frmMain::frmMain(bool withTray, QWidget* parent)
    : QWidget(parent),
      m_headless(!withTray),
      m_windowless(!withTray && (QGuiApplication::platformName() == QLatin1String("offscreen") ||
                                 QGuiApplication::platformName() == QLatin1String("minimal"))),
      pnlWorkspace(Named(new QWidget(this), "pnlWorkspace")),
      ntfQOXVI(Named(new QSystemTrayIcon(this), "ntfQOXVI")),
      mnuTray(Named(new QMenu(this), "mnuTray")),
      mnuTray_About(Named(mnuTray->addAction(QStringLiteral("About")), "mnuTray_About")),
      mnuTray_SeperatorAbout(Named(mnuTray->addSeparator(), "mnuTray_SeperatorAbout")),
      mnuTray_State(Named(mnuTray->addAction(QStringLiteral("State")), "mnuTray_State")),
      mnuTray_SeparatorState(Named(mnuTray->addSeparator(), "mnuTray_SeparatorState")),
      mnuTray_Exit(Named(mnuTray->addAction(QStringLiteral("Exit")), "mnuTray_Exit")),
      tActualState(Named(new QTimer(this), "tActualState")),
      tTrayPoll(Named(new QTimer(this), "tTrayPoll")) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Tessaroviel  Control Center"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setCursor(Qt::ArrowCursor);
    setFixedSize(256, 152);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(pnlWorkspace);
    auto* workspace = new QVBoxLayout(pnlWorkspace);
    workspace->setContentsMargins(0, 0, 0, 0);

    ntfQOXVI->setIcon(QIcon(QPixmap::fromImage(DrawLogo(32))));
    ntfQOXVI->setContextMenu(mnuTray);
    connect(mnuTray_About, &QAction::triggered, this, &frmMain::mnuTray_About_Click);
    connect(mnuTray_State, &QAction::triggered, this, &frmMain::mnuTray_State_Click);
    connect(mnuTray_Exit, &QAction::triggered, this, &frmMain::mnuTray_Exit_Click);

    tActualState->setInterval(1000);
    connect(tActualState, &QTimer::timeout, this, &frmMain::tActualState_Tick);
    tActualState->start();

    // Qt tells whether a tray is there but not when one comes; on a display
    // (not on the offscreen platform, where none ever comes) look now and then.
    connect(tTrayPoll, &QTimer::timeout, this, &frmMain::tTrayPoll_Tick);
    if (m_headless && !m_windowless) setTrayPollInterval(3000);
}

void frmMain::setTrayPollInterval(int ms) {
    if (ms <= 0) {
        tTrayPoll->stop();
        return;
    }
    tTrayPoll->start(ms);
}

void frmMain::tTrayPoll_Tick() {
    DropExceptions([this] {
        if (!m_headless || !QSystemTrayIcon::isSystemTrayAvailable()) return;
        tTrayPoll->stop();
        m_headless = false;
        // Only once the runtime runs; frmMain_Load shows it otherwise.
        if (m_ctlBrosel != nullptr) ntfQOXVI->show();
        std::fprintf(stderr, "system tray found: tray icon shown\n");
    });
}

frmMain::~frmMain() = default;

QString frmMain::ApplicationLockPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("Brosel.lock"));
}

void frmMain::ShowStartupMessage(const QString& caption, const QString& text, bool error) {
    if (m_headless) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return;
    }
    if (error) {
        QMessageBox::critical(nullptr, caption, text, QMessageBox::Ok);
    } else {
        QMessageBox::information(nullptr, caption, text, QMessageBox::Ok);
    }
}

void frmMain::frmMain_Load() {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    try {
        // A lock left by a process that died is taken over; a live holder is
        // never overruled, however old its lock.
        m_ApplicationMutex = std::make_unique<QLockFile>(ApplicationLockPath());
        m_ApplicationMutex->setStaleLockTime(0);
        if (!m_ApplicationMutex->tryLock(0)) {
            QApplication::restoreOverrideCursor();
            ShowStartupMessage(QStringLiteral("Information"),
                               QStringLiteral("Any other Brosel Application is already running!"), false);
            m_StartupTwice = true;
            m_exitStatus = 1;
            close();
            return;
        }
        m_StartupTwice = false;
        m_ctlBrosel = new Brosel::ctlMirtel(0, pnlWorkspace);
        pnlWorkspace->layout()->addWidget(m_ctlBrosel);
        // The state window says why the runtime does not run; headless, the
        // runtime has printed its own lines, but not a library it never was.
        m_notices.TakeStart(m_ctlBrosel->startLines(), m_ctlBrosel->loadFailure());
        if (m_headless && !m_ctlBrosel->loadFailure().empty()) {
            std::fprintf(stderr, "mirtel: %s\n", m_ctlBrosel->loadFailure().c_str());
        }
        if (EndAfterFailedStart()) {
            QApplication::restoreOverrideCursor();
            return;
        }
        ntfQOXVI->setToolTip(TrayToolTip());
        if (!m_headless) ntfQOXVI->show();
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        ShowStartupMessage(QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()), true);
        return;
    }
    QApplication::restoreOverrideCursor();
}

bool frmMain::EndAfterFailedStart() {
    if (!m_windowless) return false;
    const bool notLoaded = !m_ctlBrosel->loadFailure().empty();
    if (!notLoaded && m_ctlBrosel->getSystemState() != kStateFault) return false;
    // The load failure is printed already; the runtime printed its own
    // lines on standard output, the failed ones go to standard error too.
    if (!notLoaded) {
        const std::vector<std::string>& why = m_notices.FailureLines();
        std::fprintf(stderr, "mirtel: the runtime did not start (state %d FAULT)%s\n", kStateFault,
                     why.empty() ? "" : ":");
        for (const std::string& line : why) std::fprintf(stderr, "  %s\n", line.c_str());
    }
    m_exitStatus = 1;
    close();
    return true;
}

QString frmMain::TrayToolTip() const {
    const std::string missing = m_notices.MissingPorts();
    if (missing.empty()) return QStringLiteral("Tessaroviel");
    const StateRow* row = FindStateRow(m_state);
    const QString state = QString::fromLatin1(row != nullptr ? row->text : "Tessaroviel");
    return state + QStringLiteral(" \u2014 ") + QString::fromStdString(missing) + QStringLiteral(" not available");
}

bool frmMain::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) frmMain_Activated();
    return QWidget::event(event);
}

void frmMain::frmMain_Activated() {
    DropExceptions([this] {
        hide();
        if (!m_headless) ntfQOXVI->show();
    });
}

void frmMain::tActualState_Tick() {
    DropExceptions([this] {
        if (m_ctlBrosel == nullptr) return;
        for (const std::string& line : m_ctlBrosel->takeLogLines()) m_notices.Take(line);
        const int state = m_ctlBrosel->getSystemState();
        if (state != m_state) {
            if (const StateRow* row = FindStateRow(state)) {
                const QIcon icon = LoadIconFile(row->iconFile);
                if (!icon.isNull()) ntfQOXVI->setIcon(icon);
            }
            // Remembered also when no icon was chosen or loaded, so a return
            // to the previous state changes the icon again.
            m_state = state;
            if (m_headless) PrintStateLine(state);
        }
        // The icon stays the state's; the tool tip tells of a port not taken.
        const QString toolTip = TrayToolTip();
        if (ntfQOXVI->toolTip() != toolTip) ntfQOXVI->setToolTip(toolTip);
    });
}

void frmMain::mnuTray_About_Click() {
    DropExceptions([this] {
        frmAbout about(m_ctlBrosel, this);
        about.exec();
    });
}

void frmMain::mnuTray_State_Click() {
    DropExceptions([this] {
        frmState state(m_ctlBrosel, this, &m_notices);
        state.exec();
    });
}

void frmMain::mnuTray_Exit_Click() {
    DropExceptions([this] {
        ntfQOXVI->hide();
        // A signal can end the program while a state or about window is open:
        // close it first, so nothing reaches the control after its disposal.
        for (auto* dialog : findChildren<QDialog*>()) dialog->reject();
        close();
    });
}

void frmMain::closeEvent(QCloseEvent* event) {
    frmMain_Closing();
    event->accept();
}

void frmMain::frmMain_Closing() {
    DropExceptions([this] {
        if (!m_StartupTwice) QApplication::setOverrideCursor(Qt::WaitCursor);
        // Disposing the control shuts the runtime down and releases it.
        tActualState->stop();
        delete m_ctlBrosel;
        m_ctlBrosel = nullptr;
        m_closed = true;
        if (!m_StartupTwice) QApplication::restoreOverrideCursor();
        QCoreApplication::quit();
    });
}

}  // namespace vanrix::Mirtel
