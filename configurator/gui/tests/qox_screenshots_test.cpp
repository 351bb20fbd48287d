// Pictures of the configuration program for the README, taken under the
// offscreen platform and written to <build tree>/screenshots.
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QTabWidget>
#include <QTableWidget>

#include "configurator/core/online_module.h"
#include "configurator/gui/dns_form.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/info_form.h"
#include "configurator/gui/option_forms.h"
#include "configurator/gui/print_header_form.h"
#include "configurator/gui/start_form.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;
using T = ConnectionTable;

// Writes the window's picture under that file name in the screenshot directory.
void Save(QWidget& window, const char* file) { vanrix::testing::SaveScreenshot(window, VANRIX_SCREENSHOT_DIR, file); }

class Screenshots : public GuiTest {
protected:
    // Builds project "Linie 3" with the station to show plus a second K2 station, so the station
    // list has more than one entry. It then selects the first station and fills its fields and all
    // four tables.
    void Open(StationType type) {
        MakeForm();
        const fs::path project = MakeProject("Linie 3");
        path_ = project / (type == StationType::K2 ? "presse7.prj" : "foerderband.prj");
        ASSERT_TRUE(CreateStationFile(path_, type));
        ASSERT_TRUE(CreateStationFile(project / "pruefstand.prj", StationType::K2));
        OpenFolder(project);
        SelectStation(path_);
        Find<QLineEdit>("Name")->setText(type == StationType::K2 ? QString("Presse 7")
                                                                 : QString::fromUtf8("F\xC3\xB6rderband"));
        Find<THistoryBox>("IPAdrBox")->setEditText("192.168.0.7");
        Find<THistoryBox>("SubnetBox")->setEditText("255.255.255.0");
        Find<THistoryBox>("GatewayBox")->setEditText("192.168.0.1");
        Find<THistoryBox>("EMailServerAdrBox")->setEditText("192.168.0.25");
        Find<THistoryBox>("RemoteAdrBox")->setEditText("127.0.0.1");
        // Three rows per table make room for the default lines added below.
        for (const T table : {T::Tcp, T::Tp4, T::Serial, T::EMail}) form_->Grid(table)->SetRowCount(3);
        form_->TcpDefaultLine(1);
        form_->TcpDefaultLine(2);
        // Rows 1 and 2 of the TCP table start as default lines and are then given their own names,
        // local IDs and, for row 2, an active mode.
        form_->Grid(T::Tcp)->SetCell(2, 1, "Leitrechner");
        form_->Grid(T::Tcp)->SetCell(3, 1, "5");
        form_->Grid(T::Tcp)->SetCell(2, 2, "Bediengeraet");
        form_->Grid(T::Tcp)->SetCell(3, 2, "7");
        form_->Grid(T::Tcp)->SetCell(4, 2, "Active");
        form_->TP4DefaultLine(1);
        form_->SerDefaultLine(1);
        form_->EMailDefaultLine(1);
        form_->EMailDefaultLine(2);
    }
};

TEST_F(Screenshots, MainWindowWithEachTable) {
    const struct {
        StationType type;
        T table;
        const char* file;
    } shots[] = {{StationType::K2, T::Tcp, "qox-main-tcp.png"},
                 {StationType::Rimtoll, T::Tp4, "qox-main-tp4.png"},
                 {StationType::K2, T::Serial, "qox-main-serial.png"},
                 {StationType::K2, T::EMail, "qox-main-email.png"}};
    // Each shot gets a new form, so one station type's settings do not carry into the next.
    for (const auto& shot : shots) {
        Open(shot.type);
        ShowTab(shot.table);
        Save(*form_, shot.file);
        form_.reset();
    }
}

TEST_F(Screenshots, DialogsAndWindows) {
    Open(StationType::K2);
    // Each Exec script is paired with the click that follows it and saves the dialog that click
    // opens.
    prompts_.Exec([](QDialog& dialog) { Save(dialog, "qox-tcp-options.png"); });
    form_->TcpGridButtonClick(10, 1);
    prompts_.Exec([](QDialog& dialog) { Save(dialog, "qox-serial-parameter.png"); });
    form_->SerGridButtonClick(5, 1);
    prompts_.Exec([](QDialog& dialog) { Save(dialog, "qox-serial-time.png"); });
    form_->SerGridButtonClick(6, 1);
    prompts_.Exec([](QDialog& dialog) {
        static_cast<TDNSForm&>(dialog).DomainName->setText("werk.example");
        Save(dialog, "qox-dns.png");
    });
    form_->DNSParaClick();
    // The header values are set before DruckkopfClick so its dialog shows them.
    Find<TDruckkopfForm>("TDruckkopfForm")->SetHeader({"Linie 3, Presse", "M. Keller", "Umbau 2026"});
    prompts_.Exec([](QDialog& dialog) { Save(dialog, "qox-print-header.png"); });
    form_->DruckkopfClick();
    prompts_.Exec([](QDialog& dialog) {
        // The preview is enlarged before the picture is taken.
        dialog.resize(1000, 700);
        Save(dialog, "qox-print-preview.png");
    });
    form_->PrintClick();

    auto* info = Find<TInfoForm>("TInfoForm");
    // The info window is filled directly, without a connection to a station.
    info->ShowIdent({"Presse 7", "Vanrix 1.0.0", "001BAC1020FF", "192.168.0.7", "255.255.255.0"});
    info->ShowLocal({"engineer", "werkstatt", "192.168.0.50"});
    Save(*info, "qox-info.png");
    info->hide();
    auto* start = Find<TStartForm>("TStartForm");
    // Its text is set as it shows.
    start->ShowAgain();
    Save(*start, "qox-start.png");
    start->hide();
}

}  // namespace
}  // namespace vanrix::qox::testing
