#include "configurator/gui/form_parts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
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

}  // namespace vanrix::qox
