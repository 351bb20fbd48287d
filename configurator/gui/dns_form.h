#pragma once
// "DNS": the [DNS] values the station file holds besides the DHCP and DNS
// switches. OK writes them into the current station file at once.
#include <QDialog>
#include <filesystem>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vanrix::qox {

class UserPrompts;

class TDNSForm : public QDialog {
    Q_OBJECT
public:
    TDNSForm(UserPrompts& prompts, QWidget* parent = nullptr);

    // The station name shown and the file OK writes (empty: none).
    void Prepare(const QString& stationName, const std::filesystem::path& currentFile);

    void FormShow();
    void OKClick();
    void CancelClick();
    void ApplyLanguage();

    QLabel* HostNameLabel;
    QLabel* DomainNameLabel;
    QLabel* DNSServerLabel;
    QLineEdit* HostName;
    QLineEdit* DomainName;
    QLineEdit* DNSServer;
    QPushButton* OK;
    QPushButton* Cancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    UserPrompts& prompts_;
    std::filesystem::path file_;
};

}  // namespace vanrix::qox
