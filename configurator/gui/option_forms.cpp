#include "configurator/gui/option_forms.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "configurator/gui/form_parts.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/text_grid.h"
#include "configurator/gui/text_input.h"

namespace vanrix::qox {
namespace {

const QChar kFieldEnd(0x7F);

}  // namespace

QStringList SplitGroupedCell(const QString& cell) {
    QStringList fields = cell.split(kFieldEnd);
    if (!fields.isEmpty() && fields.last().isEmpty()) fields.removeLast();
    return fields;
}

QString JoinGroupedCell(const QStringList& fields) {
    QString cell;
    for (const QString& field : fields) cell += field + kFieldEnd;
    return cell;
}

const QStringList& BaudRates() {
    static const QStringList rates =
        TextList({"150", "300", "600", "1200", "1800", "2300", "2400", "4800", "7200", "9600", "14400", "19200",
               "38400", "57600", "115200", "128000", "144000", "192000", "230400", "288000", "384000", "576000"});
    return rates;
}

TOptionForm::TOptionForm(const char* objectName, const char* caption, const std::vector<Field>& fields,
                         QWidget* parent)
    : QDialog(parent),
      OK(Named(new QPushButton(QStringLiteral("OK"), this), "OK")),
      Cancel(Named(new QPushButton(QStringLiteral("Abbruch"), this), "Cancel")),
      spec_(fields) {
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(QString::fromLatin1(caption));
    auto* grid = new QGridLayout;
    int line = 0;
    for (const Field& field : spec_) {
        auto* label = new QLabel(QString::fromLatin1(field.label), this);
        QWidget* editor = nullptr;
        if (field.items.isEmpty()) {
            auto* edit = new QLineEdit(this);
            RefuseUnstorable(edit);
            editor = edit;
        } else {
            auto* box = new QComboBox(this);
            box->addItems(field.items);
            if (!field.indexed) {
                box->setEditable(true);
                box->setInsertPolicy(QComboBox::NoInsert);
                RefuseUnstorable(box);
            }
            editor = box;
        }
        editor->setObjectName(QString::fromLatin1(field.name));
        label->setBuddy(editor);
        grid->addWidget(label, line, 0);
        grid->addWidget(editor, line, 1);
        if (field.unit[0] != '\0') grid->addWidget(new QLabel(QString::fromLatin1(field.unit), this), line, 2);
        fields_.push_back(editor);
        ++line;
    }
    LayOutDialog(this, grid, {OK, Cancel});
    connect(OK, &QPushButton::clicked, this, &TOptionForm::OKClick);
    connect(Cancel, &QPushButton::clicked, this, &TOptionForm::CancelClick);
}

void TOptionForm::Prepare(TextGrid* grid, int col, int row) {
    grid_ = grid;
    col_ = col;
    row_ = row;
    const QString cell = grid != nullptr ? grid->Cell(col, row) : QString();
    if (cell.size() > 10) {
        SetValues(SplitGroupedCell(cell));
        return;
    }
    QStringList defaults;
    for (const Field& field : spec_) defaults.append(QString::fromLatin1(field.defaultValue));
    SetValues(defaults);
}

QStringList TOptionForm::Values() const {
    QStringList values;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (auto* edit = qobject_cast<QLineEdit*>(fields_[i])) {
            values.append(edit->text());
        } else if (auto* box = qobject_cast<QComboBox*>(fields_[i])) {
            if (spec_[i].indexed) {
                values.append(box->currentIndex() < 0 ? QString() : QString::number(box->currentIndex()));
            } else {
                values.append(box->currentText());
            }
        }
    }
    return values;
}

void TOptionForm::SetValues(const QStringList& values) {
    for (size_t i = 0; i < fields_.size(); ++i) {
        const QString value = static_cast<qsizetype>(i) < values.size() ? values[static_cast<qsizetype>(i)] : QString();
        if (auto* edit = qobject_cast<QLineEdit*>(fields_[i])) {
            edit->setText(IsStorableText(value) ? value : QString());
        } else if (auto* box = qobject_cast<QComboBox*>(fields_[i])) {
            if (spec_[i].indexed) {
                bool number = false;
                const int index = value.toInt(&number);
                box->setCurrentIndex(number && index >= 0 && index < box->count() ? index : -1);
            } else {
                box->setCurrentText(IsStorableText(value) ? value : QString());
            }
        }
    }
}

void TOptionForm::OKClick() {
    if (grid_ != nullptr) grid_->SetCell(col_, row_, JoinGroupedCell(Values()));
    accept();
}

void TOptionForm::CancelClick() {
    reject();
}

TTcpOptionenForm::TTcpOptionenForm(QWidget* parent)
    : TOptionForm("TTcpOptionenForm", "Tcp Optionen",
                  {
                      {"TcpTime", "Tcp Time", "", {}, false, "10"},
                      {"BlockingMode", "Blocking Mode", "", TextList({"Off", "On"}), true, "0"},
                      {"NagleAlgorithmus", "Nagle Algorithmus", "", TextList({"Off", "On"}), true, "0"},
                      {"Keepalive", "Keepalive", "s", {}, false, "30"},
                      {"Retrys", "Retrys", "", {}, false, "3"},
                      {"RetryTime", "Retry Time", "s", {}, false, "10"},
                      {"DelayAck", "Delay ACK", "ms", {}, false, "200"},
                  },
                  parent) {}

TSerialParaForm::TSerialParaForm(QWidget* parent)
    : TOptionForm("TSerialParaForm", "Serial Parameter",
                  {
                      {"Baudrate", "Baudrate", "", BaudRates(), false, "57600"},
                      {"DataBits", "DataBits", "", TextList({"5", "6", "7", "8"}), false, "8"},
                      {"Parity", "Parity", "", TextList({"None", "Odd", "Even"}), false, "NONE"},
                      {"StopBits", "StopBits", "", TextList({"1", "1,5", "2"}), false, "1"},
                  },
                  parent) {}

TSerialTimeForm::TSerialTimeForm(QWidget* parent)
    : TOptionForm("TSerialTimeForm", "Time Parameter",
                  {
                      {"ZVZ", "ZVZ", "", {}, false, "200"},
                      {"QVZ", "QVZ", "", {}, false, "500"},
                      {"BWZ", "BWZ", "", {}, false, "10000"},
                      {"STX", "STX", "", {}, false, "3"},
                      {"DBL", "DBL", "", {}, false, "6"},
                      {"Priority", "Priority", "", {}, false, "0"},
                      {"RKQVZ", "RKQVZ", "", {}, false, "5000"},
                  },
                  parent) {}

}  // namespace vanrix::qox
