#pragma once
// "Druckkopf": the three free texts of the print header, kept in [Print] of
// the settings file.
#include <QDialog>
#include <filesystem>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vanrix::qox {

class UserPrompts;
struct PrintHeader;

class TDruckkopfForm : public QDialog {
    Q_OBJECT
public:
    TDruckkopfForm(UserPrompts& prompts, std::filesystem::path settingsPath, QWidget* parent = nullptr);

    PrintHeader Header() const;
    void SetHeader(const PrintHeader& header);

    void BOKClick();
    void BAbbrechenClick();

    QLabel* ProjektLabel;
    QLabel* BearbeiterLabel;
    QLabel* ThemaLabel;
    QLineEdit* Projekt;
    QLineEdit* Bearbeiter;
    QLineEdit* Thema;
    QPushButton* BOK;
    QPushButton* BAbbrechen;

private:
    UserPrompts& prompts_;
    std::filesystem::path settingsPath_;
};

}  // namespace vanrix::qox
