#pragma once
// A panel of the status bar: it shows as much of its text as fits, cut in
// the middle (a path keeps its start and its file name), the whole text in
// its tool tip, and it never makes the window wider than the screen allows.
#include <QLabel>

namespace vanrix::qox {

class StatusText : public QLabel {
public:
    explicit StatusText(QWidget* parent = nullptr) : QLabel(parent) {}
    // The width asked for while there is room (0: the text's).
    void setHintWidth(int width);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int hintWidth_ = 0;
};

}  // namespace vanrix::qox
