#pragma once
// An address box with a history list: it remembers the entry last chosen;
// opening the list of an empty box deletes that entry, opening it with a
// text adds the text unless the list has it.
#include <QComboBox>

namespace vanrix::qox {

class THistoryBox : public QComboBox {
    Q_OBJECT
public:
    explicit THistoryBox(QWidget* parent = nullptr);
    // The rule applied when the list opens (`IPAdrBoxDropDown`).
    void DropDown();
    int LastChosen() const { return lastChosen_; }
    void showPopup() override;

private:
    int lastChosen_ = -1;
};

}  // namespace vanrix::qox
