#include "configurator/gui/form_parts.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace vanrix::qox {

QStringList TextList(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) list.append(QString::fromLatin1(text));
    return list;
}

void LayOutDialog(QDialog* dialog, QLayout* body, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* button : buttons) row->addWidget(button);
    auto* window = new QVBoxLayout(dialog);
    window->addLayout(body);
    window->addLayout(row);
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
    if (shortcut.isEmpty()) {
        action->setToolTip(hint);
        return;
    }
    action->setToolTip(hint + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText) + QLatin1Char(')'));
}

void TakeTabFocus(QToolBar* bar) {
    for (QAction* action : bar->actions()) {
        if (QWidget* button = bar->widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
    }
}

void SetMnemonics(const QList<QAction*>& actions) {
    QList<QChar> used;
    for (QAction* action : actions) {
        if (action->isSeparator()) continue;
        QString text = action->text();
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
        action->setText(text);
    }
}

}  // namespace vanrix::qox
