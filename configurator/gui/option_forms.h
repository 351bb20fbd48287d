#pragma once
// The "..." dialogs of the grouped cells: TCP options (TCP column 10),
// serial line parameters (serial column 5) and serial times (column 6).
// Each remembers the cell it edits; OK writes its fields, each followed by
// 0x7F, into that cell, Cancel changes nothing.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "configurator/gui/lang.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace vanrix::qox {

class TextGrid;

// The cell's fields split at 0x7F; text after the last 0x7F counts only when
// it is not empty.
QStringList SplitGroupedCell(const QString& cell);
QString JoinGroupedCell(const QStringList& fields);

class TOptionForm : public QDialog {
    Q_OBJECT
public:
    // Fills the fields from the cell (col, row) of `grid`: split when it
    // holds more than 10 characters, else the defaults.
    void Prepare(TextGrid* grid, int col, int row);
    QStringList Values() const;
    void SetValues(const QStringList& values);

    void OKClick();
    void CancelClick();
    // Caption, labels, the items of the lists that store an index, and
    // Cancel in the current language.
    void ApplyLanguage();

    QPushButton* OK;
    QPushButton* Cancel;

protected:
    struct Field {
        const char* name;
        LangText label;
        const char* unit;
        // A list box whose text is the value; empty: see `indexItems`.
        QStringList items;
        // A list box whose item index is the value, with these texts; empty
        // with `items`: a text field.
        std::vector<int> indexItems;
        const char* defaultValue;
        bool Indexed() const { return !indexItems.empty(); }
    };
    TOptionForm(const char* objectName, LangText caption, const std::vector<Field>& fields, QWidget* parent);

private:
    LangText caption_;
    std::vector<Field> spec_;
    std::vector<QLabel*> labels_;
    std::vector<QWidget*> fields_;
    TextGrid* grid_ = nullptr;
    int col_ = 0;
    int row_ = 0;
};

class TTcpOptionenForm : public TOptionForm {
    Q_OBJECT
public:
    explicit TTcpOptionenForm(QWidget* parent = nullptr);
};

class TSerialParaForm : public TOptionForm {
    Q_OBJECT
public:
    explicit TSerialParaForm(QWidget* parent = nullptr);
};

class TSerialTimeForm : public TOptionForm {
    Q_OBJECT
public:
    explicit TSerialTimeForm(QWidget* parent = nullptr);
};

// The serial Baudrate list of the station file.
const QStringList& BaudRates();

}  // namespace vanrix::qox
