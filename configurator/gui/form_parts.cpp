/*
 * Helpers the windows share for laying out dialogs, naming actions, building tool bars and
 * handling keys. Actions get object names so they can be found the way widgets are. Tool hints get
 * their shortcut appended. WithMnemonics gives each text an access key no earlier text took, and
 * SetMnemonics applies this to action texts while skipping separators. HoldFocusOnArrows installs
 * a filter on each button that swallows arrow key presses.
 */
#include "configurator/gui/form_parts.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace vanrix::qox {
namespace {

class ArrowKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true for the four arrow keys stops the press before the button sees it; every
    // other key, Tab included, goes on as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
                case Qt::Key_Left:
                case Qt::Key_Right:
                case Qt::Key_Up:
                case Qt::Key_Down: return true;
                default: break;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

QStringList TextList(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) list.append(QString::fromLatin1(text));
    return list;
}

void LayOutDialog(QDialog* dialog, QLayout* body, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* button : buttons) row->addWidget(button);
    // Passing the dialog installs this layout as its top layout, so the body and button row become
    // its children.
    auto* window = new QVBoxLayout(dialog);
    window->addLayout(body);
    window->addLayout(row);
    // The first button becomes the default, so Enter presses it; an empty list sets no default.
    if (buttons.size() > 0) (*buttons.begin())->setDefault(true);
}

QAction* NamedAction(QObject* parent, const char* name, const QString& text) {
    auto* action = new QAction(text, parent);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

QAction* ToolAction(QObject* parent, const char* name, ToolImage image) {
    QAction* action = NamedAction(parent, name);
    action->setIcon(ToolIcon(image));
    return action;
}

QAction* AddTool(QToolBar* bar, const char* name, ToolImage image) {
    QAction* action = ToolAction(bar, name, image);
    bar->addAction(action);
    return action;
}

QAction* AddTextTool(QToolBar* bar, const char* name, const QString& text) {
    QAction* action = NamedAction(bar, name, text);
    bar->addAction(action);
    return action;
}

void SetHint(QAction* action, const QString& hint) {
    SetHint(action, hint, action->shortcut());
}

void SetHint(QAction* action, const QString& hint, const QKeySequence& shortcut) {
    // With no shortcut the hint is bare; otherwise it becomes, for example, "Save (Ctrl+S)", in
    // the platform's own key notation.
    if (shortcut.isEmpty()) {
        action->setToolTip(hint);
        return;
    }
    action->setToolTip(hint + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText) + QLatin1Char(')'));
}

void TakeTabFocus(QToolBar* bar) {
    for (QAction* action : bar->actions()) {
        // Actions without a button widget are skipped. The focus policy set here is what lets Tab
        // stop on each bar button.
        if (QWidget* button = bar->widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
    }
}

// Example: "Open", "Options", "Close" become "&Open", "O&ptions", "&Close". The second text's o is
// taken, so its p is marked. Case is ignored, and existing ampersands are removed first. A text
// with no free character stays unmarked.
QStringList WithMnemonics(const QStringList& texts) {
    QList<QChar> used;
    QStringList marked;
    for (QString text : texts) {
        text.remove(QLatin1Char('&'));
        qsizetype at = -1;
        for (const bool letters : {true, false}) {
            for (qsizetype i = 0; i < text.size() && at < 0; ++i) {
                const QChar c = text[i].toLower();
                if ((letters ? c.isLetterOrNumber() : !c.isSpace()) && !used.contains(c)) at = i;
            }
            if (at >= 0) break;
        }
        if (at >= 0) {
            used.append(text[at].toLower());
            text.insert(at, QLatin1Char('&'));
        }
        marked.append(text);
    }
    return marked;
}

void HoldFocusOnArrows(const QList<QAbstractButton*>& buttons) {
    // The filter is the button's child, so it is deleted with the button.
    for (QAbstractButton* button : buttons) button->installEventFilter(new ArrowKeyFilter(button));
}

void SetMnemonics(const QList<QAction*>& actions) {
    QList<QAction*> entries;
    QStringList texts;
    for (QAction* action : actions) {
        if (action->isSeparator()) continue;
        entries.append(action);
        texts.append(action->text());
    }
    const QStringList marked = WithMnemonics(texts);
    // The marked list has one text per non-separator entry, in the same order, so equal indexes
    // match.
    for (qsizetype i = 0; i < entries.size(); ++i) entries[i]->setText(marked[i]);
}

}  // namespace vanrix::qox
