#pragma once
// The "..." dialogs of the grouped cells: TCP options (TCP column 10),
// serial line parameters (serial column 5) and serial times (column 6).
// Each remembers the cell it edits; OK writes its fields, each followed by
// 0x7F, into that cell, Cancel changes nothing.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

class QComboBox;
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

    QPushButton* OK;
    QPushButton* Cancel;

protected:
    struct Field {
        const char* name;
        const char* label;
        const char* unit;
        QStringList items;  // a list box; empty: a text field
        bool indexed;       // the value is the item index
        const char* defaultValue;
    };
    TOptionForm(const char* objectName, const char* caption, const std::vector<Field>& fields, QWidget* parent);

private:
    std::vector<Field> spec_;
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
