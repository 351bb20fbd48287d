#pragma once
// The state window: shows the runtime's operating state once a second, under
// it (scrolling where they do not fit) why the start failed and the services
// that do not listen, and sends stop, warm restart and cold restart.
#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace vanrix::Brosel {
class ctlMirtel;
}

namespace vanrix::Mirtel {

class ServiceNotices;

class frmState : public QDialog {
    Q_OBJECT
public:
    // `notices` (kept up to date by the main window; null: none shown)
    // outlives the window.
    explicit frmState(Brosel::ctlMirtel* cpu, QWidget* parent = nullptr, const ServiceNotices* notices = nullptr);

    // Event handlers, public so the tests drive them directly.
    void frmState_Load();
    void tActualState_Tick();
    void btnStop_Click();
    void btnWiederanlauf_Click();
    void btnNeustart_Click();
    void btnKaltstart_Click();
    void btnSchliessen_Click();

    // Stops the tick with the window, so a closed window never reaches a
    // control that its owner is about to dispose.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Brosel::ctlMirtel* m_ctlBrosel;
    const ServiceNotices* m_notices;
    bool m_loaded = false;

    QWidget* pnlWorkspace;
    QWidget* pnlState;
    QGroupBox* gbChangeState;
    QPushButton* btnStop;
    QPushButton* btnWiederanlauf;
    QPushButton* btnNeustart;
    QPushButton* btnKaltstart;
    QGroupBox* gbActualState;
    QLabel* lblActualState;
    QLineEdit* tbState;
    QPlainTextEdit* tbServiceNotice;
    QWidget* pnlStatusBar;
    QGroupBox* gbStatusBar;
    QPushButton* btnSchliessen;
    QTimer* tActualState;
};

}  // namespace vanrix::Mirtel
