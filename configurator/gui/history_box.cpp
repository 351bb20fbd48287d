/*
 * An editable combo box whose list is updated by DropDown each time it opens: an empty text
 * removes the entry last picked from the list, and a text not yet listed is appended.
 */
#include "configurator/gui/history_box.h"

#include <QLineEdit>

#include "configurator/gui/text_input.h"

namespace vanrix::qox {

THistoryBox::THistoryBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // Pressing Enter adds nothing, so only DropDown grows the list.
    setInsertPolicy(QComboBox::NoInsert);
    RefuseUnstorable(this);
    connect(this, &QComboBox::activated, this, [this](int index) { lastChosen_ = index; });
}

void THistoryBox::DropDown() {
    const QString text = currentText();
    if (text.isEmpty()) {
        if (lastChosen_ >= 0 && lastChosen_ < count()) {
            removeItem(lastChosen_);
            setEditText(QString());
        }
        // Reset even when the remembered index no longer exists, so a second opening removes
        // nothing.
        lastChosen_ = -1;
        return;
    }
    // Only a text not already listed is appended, which keeps the list free of duplicates of it.
    if (findText(text, Qt::MatchExactly) < 0) {
        addItem(text);
        setEditText(text);
    }
}

void THistoryBox::showPopup() {
    DropDown();
    QComboBox::showPopup();
}

}  // namespace vanrix::qox
