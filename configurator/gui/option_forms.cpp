/*
 * Builds dialogs from a table of Field entries and uses each one to edit a single grouped cell of
 * a TextGrid. The constructor makes one grid row per field: a label, an editor and an optional
 * unit. The editor is an indexed list box, an editable text list box or a line edit. labels_ and
 * fields_ share spec_'s index. Prepare must run before the dialog is shown: it remembers the cell
 * and loads its values. OKClick joins the current values back into that cell, and ApplyLanguage
 * refreshes all shown texts.
 */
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

// Every field is followed by this separator, the last one included, so a stored cell ends with it.
const QChar kFieldEnd(0x7F);

}  // namespace

// For example, "a<sep>b<sep>" and "a<sep>b" both give ["a","b"], and an empty cell gives an empty
// list. Only one trailing empty entry is dropped, so "a<sep><sep>" gives ["a",""].
QStringList SplitGroupedCell(const QString& cell) {
    QStringList fields = cell.split(kFieldEnd);
    if (!fields.isEmpty() && fields.last().isEmpty()) fields.removeLast();
    return fields;
}

// For example, ["10","0"] becomes "10<sep>0<sep>", and an empty list becomes an empty string;
// SplitGroupedCell turns the result back into the same list.
QString JoinGroupedCell(const QStringList& fields) {
    QString cell;
    for (const QString& field : fields) cell += field + kFieldEnd;
    return cell;
}

// The function-local static is built on the first call only, so the returned reference stays valid
// for the whole run.
const QStringList& BaudRates() {
    static const QStringList rates =
        TextList({"150", "300", "600", "1200", "1800", "2300", "2400", "4800", "7200", "9600", "14400", "19200",
               "38400", "57600", "115200", "128000", "144000", "192000", "230400", "288000", "384000", "576000"});
    return rates;
}

TOptionForm::TOptionForm(const char* objectName, LangText caption, const std::vector<Field>& fields, QWidget* parent)
    : QDialog(parent),
      OK(Named(new QPushButton(QStringLiteral("OK"), this), "OK")),
      Cancel(Named(new QPushButton(this), "Cancel")),
      caption_(caption),
      spec_(fields) {
    setObjectName(QString::fromLatin1(objectName));
    auto* grid = new QGridLayout;
    int line = 0;
    for (const Field& field : spec_) {
        auto* label = new QLabel(this);
        QWidget* editor = nullptr;
        // Indexed lists get one blank item per text here; ApplyLanguage fills them in, so item
        // positions always match indexItems.
        if (field.Indexed()) {
            auto* box = new QComboBox(this);
            for (size_t i = 0; i < field.indexItems.size(); ++i) box->addItem(QString());
            editor = box;
        } else if (!field.items.isEmpty()) {
            auto* box = new QComboBox(this);
            box->addItems(field.items);
            // The user may type a value that is not in the list, and NoInsert keeps that text from
            // becoming a new item; Values reads it back through currentText.
            box->setEditable(true);
            box->setInsertPolicy(QComboBox::NoInsert);
            RefuseUnstorable(box);
            editor = box;
        } else {
            auto* edit = new QLineEdit(this);
            RefuseUnstorable(edit);
            editor = edit;
        }
        editor->setObjectName(QString::fromLatin1(field.name));
        label->setObjectName(QString::fromLatin1(field.name) + QStringLiteral("Label"));
        label->setBuddy(editor);
        grid->addWidget(label, line, 0);
        grid->addWidget(editor, line, 1);
        // The unit label is not kept in labels_, so labels_ and fields_ each hold exactly one
        // entry per spec_ field.
        if (field.unit[0] != '\0') grid->addWidget(new QLabel(QString::fromLatin1(field.unit), this), line, 2);
        labels_.push_back(label);
        fields_.push_back(editor);
        ++line;
    }
    LayOutDialog(this, grid, {OK, Cancel});
    connect(OK, &QPushButton::clicked, this, &TOptionForm::OKClick);
    connect(Cancel, &QPushButton::clicked, this, &TOptionForm::CancelClick);
    // Runs last, once every label and indexed list exists, so the dialog opens with its texts
    // filled in.
    ApplyLanguage();
}

void TOptionForm::ApplyLanguage() {
    setWindowTitle(caption_.Shown());
    Cancel->setText(Lang(text::kAbort));
    for (size_t i = 0; i < spec_.size(); ++i) {
        labels_[i]->setText(spec_[i].label.Shown());
        // The index is what the cell keeps, so the texts may change.
        if (auto* box = qobject_cast<QComboBox*>(fields_[i]); box != nullptr && spec_[i].Indexed()) {
            for (size_t item = 0; item < spec_[i].indexItems.size(); ++item) {
                box->setItemText(static_cast<int>(item), Lang(spec_[i].indexItems[item]));
            }
        }
    }
}

void TOptionForm::Prepare(TextGrid* grid, int col, int row) {
    grid_ = grid;
    col_ = col;
    row_ = row;
    // With no grid the cell counts as empty, so the defaults are loaded and OKClick later writes
    // nothing.
    const QString cell = grid != nullptr ? grid->Cell(col, row) : QString();
    // Short cells count as unset. A TCP cell "10<sep>0<sep>" has only 5 characters, so it shows
    // the defaults rather than its own values.
    if (cell.size() > 10) {
        SetValues(SplitGroupedCell(cell));
        return;
    }
    QStringList defaults;
    // Defaults go through SetValues like stored values, so an indexed default such as "0" selects
    // the first item.
    for (const Field& field : spec_) defaults.append(QString::fromLatin1(field.defaultValue));
    SetValues(defaults);
}

QStringList TOptionForm::Values() const {
    QStringList values;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (auto* edit = qobject_cast<QLineEdit*>(fields_[i])) {
            values.append(edit->text());
        } else if (auto* box = qobject_cast<QComboBox*>(fields_[i])) {
            if (spec_[i].Indexed()) {
                // No selection (-1) is stored as an empty string, not as "-1".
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
        // Fields beyond the end of the list get an empty value, and extra values are ignored.
        const QString value = static_cast<qsizetype>(i) < values.size() ? values[static_cast<qsizetype>(i)] : QString();
        if (auto* edit = qobject_cast<QLineEdit*>(fields_[i])) {
            // Text that IsStorableText rejects is cleared, not shown.
            edit->setText(IsStorableText(value) ? value : QString());
        } else if (auto* box = qobject_cast<QComboBox*>(fields_[i])) {
            if (spec_[i].Indexed()) {
                bool number = false;
                const int index = value.toInt(&number);
                // For example, with the items Off and On, "1" selects On, while "2", "-1" or a
                // non-number leave no selection, which Values then turns back into an empty
                // string.
                box->setCurrentIndex(number && index >= 0 && index < box->count() ? index : -1);
            } else {
                box->setCurrentText(IsStorableText(value) ? value : QString());
            }
        }
    }
}

void TOptionForm::OKClick() {
    // The cell is written only when Prepare supplied a grid; the dialog closes either way.
    if (grid_ != nullptr) grid_->SetCell(col_, row_, JoinGroupedCell(Values()));
    accept();
}

void TOptionForm::CancelClick() {
    // Closes the dialog without touching the cell.
    reject();
}

// Each entry gives its name, label, unit, text items, indexed items and default; the Off/On lists
// store their index, "0" or "1".
TTcpOptionenForm::TTcpOptionenForm(QWidget* parent)
    : TOptionForm("TTcpOptionenForm", text::kTcpOptions,
                  {
                      {"TcpTime", text::kTcpTime, "", {}, {}, "10"},
                      {"BlockingMode", text::kBlockingMode, "", {}, {text::kOff, text::kOn}, "0"},
                      {"NagleAlgorithmus", text::kNagleAlgorithm, "", {}, {text::kOff, text::kOn}, "0"},
                      {"Keepalive", "Keepalive", "s", {}, {}, "30"},
                      {"Retrys", text::kRetries, "", {}, {}, "3"},
                      {"RetryTime", text::kRetryTime, "s", {}, {}, "10"},
                      {"DelayAck", text::kDelayAck, "ms", {}, {}, "200"},
                  },
                  parent) {}

// The list values go into the station file as they stand: they stay one
// literal in both languages.
TSerialParaForm::TSerialParaForm(QWidget* parent)
    : TOptionForm("TSerialParaForm", text::kSerialParameter,
                  {
                      {"Baudrate", "Baudrate", "", BaudRates(), {}, "57600"},
                      {"DataBits", text::kDataBits, "", TextList({"5", "6", "7", "8"}), {}, "8"},
                      {"Parity", text::kParity, "", TextList({"None", "Odd", "Even"}), {}, "NONE"},
                      {"StopBits", text::kStopBits, "", TextList({"1", "1,5", "2"}), {}, "1"},
                  },
                  parent) {}

// Every field here is a free text line with no list or unit.
TSerialTimeForm::TSerialTimeForm(QWidget* parent)
    : TOptionForm("TSerialTimeForm", text::kTimeParameter,
                  {
                      {"ZVZ", "ZVZ", "", {}, {}, "200"},
                      {"QVZ", "QVZ", "", {}, {}, "500"},
                      {"BWZ", "BWZ", "", {}, {}, "10000"},
                      {"STX", "STX", "", {}, {}, "3"},
                      {"DBL", "DBL", "", {}, {}, "6"},
                      {"Priority", text::kPriority, "", {}, {}, "0"},
                      {"RKQVZ", "RKQVZ", "", {}, {}, "5000"},
                  },
                  parent) {}

}  // namespace vanrix::qox
