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

}  // namespace vanrix::qox
