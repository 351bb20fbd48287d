#pragma once
// Small pieces the windows share.
#include <QString>
#include <QKeySequence>
#include <QList>
#include <QStringList>
#include <initializer_list>

#include "configurator/gui/artwork.h"

class QAbstractButton;
class QAction;
class QDialog;
class QLayout;
class QObject;
class QPushButton;
class QToolBar;

namespace vanrix::qox {

QStringList TextList(std::initializer_list<const char*> texts);

// The dialog's body above a right-aligned row of its buttons; the first
// button is the default one.
void LayOutDialog(QDialog* dialog, QLayout* body, std::initializer_list<QPushButton*> buttons);

// Actions carry their member names as object names, as widgets do.
QAction* NamedAction(QObject* parent, const char* name, const QString& text = {});
// A tool button's action with its picture, for a tool bar another widget owns.
QAction* ToolAction(QObject* parent, const char* name, ToolImage image);
// A tool button at the end of `bar`, drawn with its picture or shown as text.
QAction* AddTool(QToolBar* bar, const char* name, ToolImage image);
QAction* AddTextTool(QToolBar* bar, const char* name, const QString& text);

// The hint of a tool button, with the shortcut that reaches its function.
void SetHint(QAction* action, const QString& hint);
void SetHint(QAction* action, const QString& hint, const QKeySequence& shortcut);
// Tab reaches the bar's buttons, Space presses them.
void TakeTabFocus(QToolBar* bar);
// Gives each entry a mnemonic of its own: the first letter or digit no
// entry before it took, any other character when none is left.
void SetMnemonics(const QList<QAction*>& actions);
// The same for the texts of a row of buttons.
QStringList WithMnemonics(const QStringList& texts);
// Arrow keys do not move the focus between a question's buttons: one stray
// key must not turn its default "No" into "Yes". Tab still does.
void HoldFocusOnArrows(const QList<QAbstractButton*>& buttons);

}  // namespace vanrix::qox
