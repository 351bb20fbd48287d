#pragma once
// Small pieces the windows share.
#include <QStringList>
#include <initializer_list>

class QDialog;
class QLayout;
class QPushButton;

namespace vanrix::qox {

QStringList TextList(std::initializer_list<const char*> texts);

// The dialog's body above a right-aligned row of its buttons; the first
// button is the default one.
void LayOutDialog(QDialog* dialog, QLayout* body, std::initializer_list<QPushButton*> buttons);

}  // namespace vanrix::qox
