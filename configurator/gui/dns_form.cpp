/*
 * Dialog for the station file's DNS host name, domain name and server. Prepare must come before
 * showing: it fixes the host name to the station name and sets the file. Each show reloads the
 * domain and server from that file. OK writes all three through WriteDnsEntries, reports a failed
 * write and closes either way. With no file set, the dialog neither reads nor writes anything.
 */
#include "configurator/gui/dns_form.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "configurator/gui/form_parts.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/station_io.h"
#include "configurator/gui/text_input.h"
#include "configurator/gui/user_prompts.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox {

TDNSForm::TDNSForm(UserPrompts& prompts, QWidget* parent)
    : QDialog(parent),
      HostNameLabel(Named(new QLabel(this), "HostNameLabel")),
      DomainNameLabel(Named(new QLabel(this), "DomainNameLabel")),
      DNSServerLabel(Named(new QLabel(this), "DNSServerLabel")),
      HostName(Named(new QLineEdit(this), "HostName")),
      DomainName(Named(new QLineEdit(this), "DomainName")),
      DNSServer(Named(new QLineEdit(this), "DNSServer")),
      OK(Named(new QPushButton(QStringLiteral("OK"), this), "OK")),
      Cancel(Named(new QPushButton(this), "Cancel")),
      prompts_(prompts) {
    setObjectName(QStringLiteral("TDNSForm"));
    setWindowTitle(QStringLiteral("DNS"));
    // The host name comes from Prepare and cannot be typed, but OK still writes it.
    HostName->setEnabled(false);
    // These edits get the same restriction the grid's cell editors use, so no text reaches the
    // file that cannot be stored there.
    for (QLineEdit* edit : {HostName, DomainName, DNSServer}) RefuseUnstorable(edit);
    auto* form = new QFormLayout;
    form->addRow(HostNameLabel, HostName);
    form->addRow(DomainNameLabel, DomainName);
    form->addRow(DNSServerLabel, DNSServer);
    LayOutDialog(this, form, {OK, Cancel});
    connect(OK, &QPushButton::clicked, this, &TDNSForm::OKClick);
    connect(Cancel, &QPushButton::clicked, this, &TDNSForm::CancelClick);
    // The labels are created empty, so the texts are filled here and again on each language
    // change.
    ApplyLanguage();
}

void TDNSForm::ApplyLanguage() {
    HostNameLabel->setText(Lang(text::kHostName));
    DomainNameLabel->setText(Lang(text::kDomainName));
    DNSServerLabel->setText(Lang(text::kDnsServer));
    Cancel->setText(Lang(text::kAbort));
}

void TDNSForm::Prepare(const QString& stationName, const std::filesystem::path& currentFile) {
    HostName->setText(stationName);
    file_ = currentFile;
}

void TDNSForm::showEvent(QShowEvent* event) {
    // The reload runs on every show, after the base handling, so edits left from a cancelled
    // earlier opening are replaced by the file's values.
    QDialog::showEvent(event);
    FormShow();
}

void TDNSForm::FormShow() {
    // With no file, or a file that fails to load, the fields keep whatever they showed before.
    if (file_.empty()) return;
    const auto file = StationFile::Load(file_);
    if (!file) return;
    DomainName->setText(FromAnsi(file->Read(kSectionDns, "DomainName", "")));
    DNSServer->setText(FromAnsi(file->Read(kSectionDns, "DNSServer", "")));
}

void TDNSForm::OKClick() {
    if (!file_.empty()) {
        const WriteResult result = WriteDnsEntries(
            file_, {{"HostName", ToAnsi(HostName->text())}, {"DomainName", ToAnsi(DomainName->text())},
                    {"DNSServer", ToAnsi(DNSServer->text())}});
        // A failed write is only reported: the dialog is still accepted below.
        if (!result.ok()) ShowWriteFailure(prompts_, file_, result);
    }
    accept();
}

void TDNSForm::CancelClick() {
    reject();
}

}  // namespace vanrix::qox
