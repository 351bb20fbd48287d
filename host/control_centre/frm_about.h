#pragma once
// The about window: the runtime's version text under the program's logo.
#include <QDialog>

class QLabel;
class QPushButton;

namespace vanrix::Brosel {
class ctlMirtel;
}

namespace vanrix::Mirtel {

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(Brosel::ctlMirtel* cpu, QWidget* parent = nullptr);

    // Event handlers, public so the tests drive them directly.
    void frmAbout_Load();
    void btnOK_Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Brosel::ctlMirtel* m_ctlBrosel;
    bool m_loaded = false;

    QWidget* pnlControl;
    QPushButton* btnOK;
    QLabel* lblInfo;
    QLabel* pbCI;
    QLabel* lblCopyright;
    QLabel* lblHTTP;
};

}  // namespace vanrix::Mirtel
