/*
 * Shows the runtime's operating state in a fixed-size tool dialog and sends state commands to the
 * CPU control. The constructor builds the widget tree and starts a one-second timer. The first
 * show runs frmState_Load, which ticks at once. Each tick refreshes the notice area from the
 * shared ServiceNotices, then looks up the state row of the control's current state and sets the
 * state text and which buttons are enabled. The button handlers pass a state number to
 * setSystemState, and done stops the timer before the dialog closes.
 */
#include "host/control_centre/frm_state.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "host/control_centre/form_support.h"
#include "host/control_centre/service_notices.h"
#include "host/control_centre/state_table.h"
#include "host/cpu_host/cpu_control.h"

namespace vanrix::Mirtel {

// Every child widget is created in the initializer list with a parent, so Qt deletes them with the
// dialog. `cpu` is dereferenced on every tick without a null check, so it must not be null.
frmState::frmState(Brosel::ctlMirtel* cpu, QWidget* parent, const ServiceNotices* notices)
    : QDialog(parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint),
      m_ctlBrosel(cpu),
      m_notices(notices),
      pnlWorkspace(Named(new QWidget(this), "pnlWorkspace")),
      pnlState(Named(new QWidget(pnlWorkspace), "pnlState")),
      gbChangeState(Named(new QGroupBox(pnlWorkspace), "gbChangeState")),
      btnStop(Named(new QPushButton(QStringLiteral("Stop"), gbChangeState), "btnStop")),
      btnWiederanlauf(Named(new QPushButton(QStringLiteral("Wiederanlauf"), gbChangeState), "btnWiederanlauf")),
      btnNeustart(Named(new QPushButton(QStringLiteral("Neustart (Warmstart)"), gbChangeState), "btnNeustart")),
      btnKaltstart(Named(new QPushButton(QStringLiteral("Kaltstart"), gbChangeState), "btnKaltstart")),
      gbActualState(Named(new QGroupBox(pnlState), "gbActualState")),
      lblActualState(Named(new QLabel(QStringLiteral("Aktueller Betriebszustand:"), gbActualState), "lblActualState")),
      tbState(Named(new QLineEdit(gbActualState), "tbState")),
      tbServiceNotice(Named(new QPlainTextEdit(pnlState), "tbServiceNotice")),
      pnlStatusBar(Named(new QWidget(this), "pnlStatusBar")),
      gbStatusBar(Named(new QGroupBox(pnlStatusBar), "gbStatusBar")),
      btnSchliessen(Named(new QPushButton(QStringLiteral("Schließen"), gbStatusBar), "btnSchliessen")),
      tActualState(Named(new QTimer(this), "tActualState")) {
    setObjectName(QStringLiteral("frmState"));
    setWindowTitle(QStringLiteral("State - Tessaroviel"));
    setFixedSize(434, 250);

    // The buttons stay disabled until a tick finds a state row. Wiederanlauf is never enabled,
    // because the tick sets only the Kaltstart, Neustart and Stop buttons.
    for (auto* button : {btnStop, btnWiederanlauf, btnNeustart, btnKaltstart}) button->setEnabled(false);
    tbState->setReadOnly(true);
    tbState->setAlignment(Qt::AlignCenter);

    auto* actual = new QHBoxLayout(gbActualState);
    actual->addWidget(lblActualState);
    actual->addWidget(tbState, 1);
    // Reads as the lines under the state always did, on the window's own
    // background; only a scroll bar shows where they do not fit.
    tbServiceNotice->setReadOnly(true);
    tbServiceNotice->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A path longer than the width breaks too: nothing scrolls sideways.
    tbServiceNotice->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    tbServiceNotice->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tbServiceNotice->setFrameShape(QFrame::NoFrame);
    tbServiceNotice->document()->setDocumentMargin(0);
    QPalette plain = tbServiceNotice->palette();
    plain.setColor(QPalette::Base, plain.color(QPalette::Window));
    tbServiceNotice->setPalette(plain);
    // The area stays hidden until a tick finds at least one notice line.
    tbServiceNotice->setVisible(false);
    auto* state = new QVBoxLayout(pnlState);
    state->setContentsMargins(0, 0, 0, 0);
    // Half the usual gap: three whole lines fit above the buttons.
    state->setSpacing(3);
    state->addWidget(gbActualState);
    // Stretch 1 gives the notice lines any height that the state group box does not need.
    state->addWidget(tbServiceNotice, 1);

    auto* commands = new QGridLayout(gbChangeState);
    commands->addWidget(btnStop, 0, 0);
    commands->addWidget(btnWiederanlauf, 0, 1);
    commands->addWidget(btnNeustart, 1, 0);
    commands->addWidget(btnKaltstart, 1, 1);

    auto* workspace = new QVBoxLayout(pnlWorkspace);
    workspace->setContentsMargins(0, 0, 0, 0);
    workspace->addWidget(pnlState);
    // This stretch matches the no-notices case: the tick swaps this factor with pnlState's
    // whenever the notice area appears or disappears.
    workspace->addWidget(gbChangeState, 1);

    auto* bar = new QHBoxLayout(gbStatusBar);
    bar->addStretch(1);
    bar->addWidget(btnSchliessen);
    auto* statusBar = new QVBoxLayout(pnlStatusBar);
    statusBar->setContentsMargins(0, 0, 0, 0);
    statusBar->addWidget(gbStatusBar);

    auto* window = new QVBoxLayout(this);
    window->addWidget(pnlWorkspace, 1);
    window->addWidget(pnlStatusBar);

    // Schließen is the cancel button: it and Escape close with Rejected.
    btnSchliessen->setAutoDefault(false);
    connect(btnStop, &QPushButton::clicked, this, &frmState::btnStop_Click);
    connect(btnWiederanlauf, &QPushButton::clicked, this, &frmState::btnWiederanlauf_Click);
    connect(btnNeustart, &QPushButton::clicked, this, &frmState::btnNeustart_Click);
    connect(btnKaltstart, &QPushButton::clicked, this, &frmState::btnKaltstart_Click);
    connect(btnSchliessen, &QPushButton::clicked, this, &frmState::btnSchliessen_Click);

    // The timer runs from construction onwards, not from the first show, so ticks also happen
    // while the dialog is hidden.
    tActualState->setInterval(1000);
    connect(tActualState, &QTimer::timeout, this, &frmState::tActualState_Tick);
    tActualState->start();
}

void frmState::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // m_loaded makes only the first show run the load; later shows rely on the running timer.
    if (!m_loaded) frmState_Load();
}

void frmState::frmState_Load() {
    m_loaded = true;
    // Ticking at once shows the state on opening instead of one second later.
    tActualState_Tick();
}

void frmState::tActualState_Tick() {
    DropExceptions([this] {
        // First the notices: a state without a row ends the tick early.
        QStringList notices;
        // With null notices the list stays empty, so the area stays hidden.
        if (m_notices != nullptr) {
            for (const std::string& line : m_notices->Lines()) notices.append(QString::fromStdString(line));
        }
        // Set only when changed: setting the text scrolls back to the top.
        const QString text = notices.join(QLatin1Char('\n'));
        if (tbServiceNotice->toPlainText() != text) tbServiceNotice->setPlainText(text);
        // Layout work happens only when visibility has to change. For example, if the area is
        // visible and the notices have just become empty, it is hidden and the buttons get the
        // stretch back.
        if (tbServiceNotice->isHidden() != notices.isEmpty()) {
            tbServiceNotice->setVisible(!notices.isEmpty());
            // The lines take the room the buttons leave; without them the
            // buttons fill it as before.
            auto* workspace = static_cast<QBoxLayout*>(pnlWorkspace->layout());
            workspace->setStretchFactor(pnlState, notices.isEmpty() ? 0 : 1);
            workspace->setStretchFactor(gbChangeState, notices.isEmpty() ? 1 : 0);
        }
        // For a state without a row, the tick returns and the previous text and buttons stay. The
        // notices above have already been refreshed by then.
        const StateRow* row = FindStateRow(m_ctlBrosel->getSystemState());
        if (row == nullptr) return;
        tbState->setText(QString::fromLatin1(row->text));
        btnKaltstart->setEnabled(row->kaltstart);
        btnNeustart->setEnabled(row->neustart);
        btnStop->setEnabled(row->stop);
    });
}

void frmState::btnStop_Click() {
    // Asks the control for state 4.
    DropExceptions([this] { m_ctlBrosel->setSystemState(4); });
}

void frmState::btnWiederanlauf_Click() {
    // Asks the control for state 7, the same number that Neustart sends.
    DropExceptions([this] { m_ctlBrosel->setSystemState(7); });
}

void frmState::btnNeustart_Click() {
    DropExceptions([this] { m_ctlBrosel->setSystemState(7); });
}

void frmState::btnKaltstart_Click() {
    // Asks the control for state 6.
    DropExceptions([this] { m_ctlBrosel->setSystemState(6); });
}

void frmState::btnSchliessen_Click() {
    // reject ends up in done, which stops the timer.
    DropExceptions([this] { reject(); });
}

void frmState::done(int result) {
    // Stopping the timer first means no tick can run after the dialog has closed.
    tActualState->stop();
    QDialog::done(result);
}

}  // namespace vanrix::Mirtel
