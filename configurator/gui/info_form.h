#pragma once
// The identification window: the station's name, MAC, IP address, subnet
// mask and version (read when the window is shown) beside the local
// computer's user, host name and address.
#include <QDialog>
#include <functional>

class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace vanrix::qox {

struct IdentInfo;
struct LocalIdent;

class TInfoForm : public QDialog {
    Q_OBJECT
public:
    explicit TInfoForm(QWidget* parent = nullptr);

    // Called when the window is shown; the main window sends the request.
    void SetOnShow(std::function<void()> onShow) { onShow_ = std::move(onShow); }
    void ShowIdent(const IdentInfo& ident);
    void ShowLocal(const LocalIdent& local);
    void ClearValues();
    // Cell text as the grid addresses it: (col, row).
    static QString CellText(const QTableWidget* grid, int col, int row);
    static void SetCellText(QTableWidget* grid, int col, int row, const QString& text);

    QTableWidget* IdentGrid;
    QTableWidget* LocalGrid;
    QPlainTextEdit* Version;
    QPushButton* OK;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> onShow_;
};

}  // namespace vanrix::qox
