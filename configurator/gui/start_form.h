#pragma once
// The start window: the banner, the project's picture and a few words. It
// closes after 3000 ms, on a click on the picture or on any key but F7; shown
// again from "Über..." it stays until clicked.
#include <QDialog>

class QLabel;
class QTimer;

namespace vanrix::qox {

class TStartForm : public QDialog {
    Q_OBJECT
public:
    explicit TStartForm(QWidget* parent = nullptr);

    // At program start: show and start the timer.
    void ShowAtStart();
    // From the menu: show without the timer.
    void ShowAgain();
    // Its words in the current language, also while it is shown.
    void ApplyLanguage();

    QLabel* Image;
    QLabel* Info;
    QTimer* Timer;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace vanrix::qox
