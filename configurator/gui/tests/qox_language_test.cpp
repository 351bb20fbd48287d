// ApplyLanguage over the element table of both languages, hidden flat
// tables included, and the language and remote address the settings file
// starts the window with.
#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QTableView>
#include <QTreeView>
#include <QTreeWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>

#include <functional>

#include "configurator/core/texts.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/info_form.h"
#include "configurator/gui/print_header_form.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;

struct Element {
    const char* what;
    std::function<QString(const TMainForm&)> text;
    const char* german;
    const char* english;
};

QString Title(const TMainForm& form, ConnectionTable table, int col) {
    return form.Grid(table)->Cell(col, 0);
}

QString Flat(const TMainForm& form, ConnectionTable table, int col) {
    return form.FlatGrid(table)->Cell(col, 0);
}

const std::vector<Element>& Elements() {
    using T = ConnectionTable;
    static const std::vector<Element> elements = {
        {"Datei", [](const TMainForm& f) { return f.Datei->title(); }, "Datei", "File"},
        {"RiNeu", [](const TMainForm& f) { return f.RiNeu->text(); }, "Neu Rimtoll...", "New Rimtoll..."},
        {"KaNeu", [](const TMainForm& f) { return f.KaNeu->text(); }, "Neu K2/K4 ...", "New K2/K4 ..."},
        {"Speichern", [](const TMainForm& f) { return f.Speichern->text(); }, "Speichern", "Save"},
        {"Beenden", [](const TMainForm& f) { return f.Beenden->text(); }, "Beenden", "Exit"},
        {"Bearbeiten", [](const TMainForm& f) { return f.Bearbeiten->title(); }, "Bearbeiten", "Edit"},
        {"Druckkopf", [](const TMainForm& f) { return f.Druckkopf->text(); }, "Druckkopf", "Print header"},
        {"Extras", [](const TMainForm& f) { return f.Extras->title(); }, "Extras", "Extras"},
        {"Deutsch", [](const TMainForm& f) { return f.Deutsch->text(); }, "Deutsch", "German"},
        {"Englisch", [](const TMainForm& f) { return f.Englisch->text(); }, "Englisch", "English"},
        {"HilfeMenu", [](const TMainForm& f) { return f.HilfeMenu->text(); }, "Hilfe", "Help"},
        {"Ueber", [](const TMainForm& f) { return f.Ueber->text(); }, "\u00DCber...", "About..."},
        {"RimtollNeu", [](const TMainForm& f) { return f.RimtollNeu->toolTip(); }, "Neue Rimtoll Station",
         "New Rimtoll station"},
        {"KalvosNeu", [](const TMainForm& f) { return f.KalvosNeu->toolTip(); }, "Neue K2/K4 Station",
         "New K2/K4 station"},
        {"ClrStation", [](const TMainForm& f) { return f.ClrStation->toolTip(); }, "Station l\u00F6schen",
         "Clear station"},
        {"Save", [](const TMainForm& f) { return f.Save->toolTip(); }, "Speichern der Projektierung",
         "Save project data"},
        {"Print", [](const TMainForm& f) { return f.Print->toolTip(); }, "Drucken der Projektierung",
         "Print of project data"},
        {"Connect", [](const TMainForm& f) { return f.Connect->toolTip(); }, "Verbinden mit Remote-Partner",
         "Connect with remote partner"},
        {"Status", [](const TMainForm& f) { return f.Status->toolTip(); }, "Statusanzeige Remote-Partner",
         "Show status of remote partner"},
        {"Info", [](const TMainForm& f) { return f.Info->toolTip(); }, "Informationen zu Remote-Partner anzeigen",
         "Show informationen about remote partner"},
        {"Upload", [](const TMainForm& f) { return f.Upload->toolTip(); }, "Upload der Daten vom Remote-Partner",
         "Upload data from remote partner"},
        {"Download", [](const TMainForm& f) { return f.Download->toolTip(); }, "Download der Daten zum Remote-Partner",
         "Download data to remote partner"},
        {"Clr", [](const TMainForm& f) { return f.Clr->toolTip(); }, "Daten im Remote-Partner l\u00F6schen",
         "Clear data on remote partner"},
        {"Hilfe", [](const TMainForm& f) { return f.Hilfe->toolTip(); }, "Hilfe", "Help"},
        {"DefaultLine", [](const TMainForm& f) { return f.DefaultLine->toolTip(); }, "Defaultwerte setzen",
         "Set default values"},
        {"CopyLine", [](const TMainForm& f) { return f.CopyLine->toolTip(); }, "Kopieren einer Zeile", "Copy line"},
        {"PasteLine", [](const TMainForm& f) { return f.PasteLine->toolTip(); }, "Einf\u00FCgen einer Zeile",
         "Insert line"},
        {"RemoteAdrLabel", [](const TMainForm& f) { return f.RemoteAdrLabel->text(); }, "&Remote Adresse:",
         "&Remote address:"},
        {"NameLabel", [](const TMainForm& f) { return f.NameLabel->text(); }, "Stations&name:", "Station&name:"},
        {"StationAdrLabel", [](const TMainForm& f) { return f.StationAdrLabel->text(); }, "Stations&adresse:",
         "Station&address:"},
        {"ServerAdrLabel", [](const TMainForm& f) { return f.ServerAdrLabel->text(); }, "&Serveradresse:",
         "&Serveraddress:"},
        {"RemotePanel", [](const TMainForm& f) { return f.RemotePanel->title(); }, " Remote Daten", " Remote data"},
        {"RemoteAdrBox", [](const TMainForm& f) { return f.RemoteAdrBox->toolTip(); }, "Adresse des Remote Partners",
         "Adress of Remote partner"},
        {"Name", [](const TMainForm& f) { return f.Name->toolTip(); }, "Name der parametrierten Station",
         "Name of station to parametrize"},
        {"IPAdrBox", [](const TMainForm& f) { return f.IPAdrBox->toolTip(); }, "Ip-Adresse der parametrierten Station",
         "Ip-adress of station to parametrize"},
        {"SubnetBox", [](const TMainForm& f) { return f.SubnetBox->toolTip(); },
         "Subnet Adresse der parametrierten Station", "Subnet-adress of station to parametrize"},
        {"GatewayBox", [](const TMainForm& f) { return f.GatewayBox->toolTip(); },
         "Gatewayadresse der parametrierten Station", "Gateway-adress of station to parametrize"},
        {"EMailServerAdrBox", [](const TMainForm& f) { return f.EMailServerAdrBox->toolTip(); },
         "E-Mail Serveradresse der parametrierten Station", "E-Mail serveradress of station to parametrize"},
        {"MacAdrBox", [](const TMainForm& f) { return f.MacAdrBox->toolTip(); }, "MAC-Adresse der parametrierten Station",
         "MAC-Adress of station to parametrize"},
        {"TcpGrid 1", [](const TMainForm& f) { return Title(f, T::Tcp, 1); }, "Protokoll", "Protocol"},
        {"TcpGrid 6", [](const TMainForm& f) { return Title(f, T::Tcp, 6); }, "Typ", "Type"},
        {"TcpGrid 9", [](const TMainForm& f) { return Title(f, T::Tcp, 9); }, "Fremde IP-Adr", "Remote IP-Adr"},
        {"TcpGrid 10", [](const TMainForm& f) { return Title(f, T::Tcp, 10); }, "Opt.", "Opt."},
        {"TcpGrid 11", [](const TMainForm& f) { return Title(f, T::Tcp, 11); }, "Device-ID", "Device ID"},
        {"TcpGridUnpacked 7", [](const TMainForm& f) { return Flat(f, T::Tcp, 7); }, "Lokaler Port", "Local Port"},
        {"TcpGridUnpacked 10", [](const TMainForm& f) { return Flat(f, T::Tcp, 10); }, "Time", "Time"},
        {"TcpGridUnpacked 16", [](const TMainForm& f) { return Flat(f, T::Tcp, 16); }, "Delay ACK", "Delay ACK"},
        {"TcpGridUnpacked 17", [](const TMainForm& f) { return Flat(f, T::Tcp, 17); }, "Device-ID", "Device ID"},
        {"TP4Grid 7", [](const TMainForm& f) { return Title(f, T::Tp4, 7); }, "Lokaler TSAP", "Local TSAP"},
        {"TP4Grid 8", [](const TMainForm& f) { return Title(f, T::Tp4, 8); }, "Fremder TSAP", "Remote TSAP"},
        {"TP4Grid 9", [](const TMainForm& f) { return Title(f, T::Tp4, 9); }, "Fremde MAC-Adr", "Remote MAC-Addr"},
        {"TP4Grid 10", [](const TMainForm& f) { return Title(f, T::Tp4, 10); }, "Zeit", "Time"},
        {"TP4GridUnpacked 9", [](const TMainForm& f) { return Flat(f, T::Tp4, 9); }, "Fremde MAC-Adr",
         "Remote MAC-Addr"},
        {"SerialTabSheet",
         [](const TMainForm& f) {
             return f.ConnectionsPageControl->tabText(f.ConnectionsPageControl->indexOf(f.SerialTabSheet));
         },
         "SERIELL", "SERIAL"},
        {"SerGrid 3", [](const TMainForm& f) { return Title(f, T::Serial, 3); }, "COM Port", "COM Port"},
        {"SerGrid 5", [](const TMainForm& f) { return Title(f, T::Serial, 5); }, "", ""},
        {"SerGrid 7", [](const TMainForm& f) { return Title(f, T::Serial, 7); }, "Device-ID", "Device ID"},
        {"SerGridUnpacked 5", [](const TMainForm& f) { return Flat(f, T::Serial, 5); }, "Baudrate", "Baudrate"},
        {"SerGridUnpacked 15", [](const TMainForm& f) { return Flat(f, T::Serial, 15); }, "RK512QVZ", "RK512QVZ"},
        {"SerGridUnpacked 16", [](const TMainForm& f) { return Flat(f, T::Serial, 16); }, "Device-ID", "Device ID"},
        {"SerGridUnpacked 18", [](const TMainForm& f) { return Flat(f, T::Serial, 18); }, "End Sign", "End Sign"},
        {"EMailGrid 4", [](const TMainForm& f) { return Title(f, T::EMail, 4); }, "Absender", "From"},
        {"EMailGrid 5", [](const TMainForm& f) { return Title(f, T::EMail, 5); }, "Empf\u00E4nger", "To"},
        {"EMailGrid 8", [](const TMainForm& f) { return Title(f, T::EMail, 8); }, "Anhang", "Attachement"},
        {"EMailGridUnpacked 7", [](const TMainForm& f) { return Flat(f, T::EMail, 7); }, "Nachricht", "Note Text"},
        {"EMailGridUnpacked 0", [](const TMainForm& f) { return Flat(f, T::EMail, 0); }, "S", "S"},
        {"ProjektLabel", [](const TMainForm& f) { return f.DruckkopfForm->ProjektLabel->text(); }, "&Projekt",
         "&Project"},
        {"BearbeiterLabel", [](const TMainForm& f) { return f.DruckkopfForm->BearbeiterLabel->text(); }, "&Bearbeiter",
         "&Bearbeiter"},
        {"ThemaLabel", [](const TMainForm& f) { return f.DruckkopfForm->ThemaLabel->text(); }, "&Thema", "&Subject"},
        {"TDruckkopfForm", [](const TMainForm& f) { return f.DruckkopfForm->windowTitle(); }, "Druckkopf",
         "Print header"},
        {"IdentGrid 0,0", [](const TMainForm& f) { return TInfoForm::CellText(f.InfoForm->IdentGrid, 0, 0); }, "REMOTE",
         "REMOTE"},
        {"IdentGrid 1,0", [](const TMainForm& f) { return TInfoForm::CellText(f.InfoForm->IdentGrid, 1, 0); },
         "Parameter", "Parameter"},
        {"IdentGrid 0,2", [](const TMainForm& f) { return TInfoForm::CellText(f.InfoForm->IdentGrid, 0, 2); },
         "MAC Adresse", "MAC address"},
        {"IdentGrid 0,5", [](const TMainForm& f) { return TInfoForm::CellText(f.InfoForm->IdentGrid, 0, 5); },
         "Version", "Version"},
        {"LocalGrid 0,0", [](const TMainForm& f) { return TInfoForm::CellText(f.InfoForm->LocalGrid, 0, 0); }, "LOKAL",
         "LOCAL"},
        {"LocalGrid 0,1", [](const TMainForm& f) { return TInfoForm::CellText(f.InfoForm->LocalGrid, 0, 1); },
         "Benutzername", "Username"},
        {"LocalGrid 0,3", [](const TMainForm& f) { return TInfoForm::CellText(f.InfoForm->LocalGrid, 0, 3); },
         "Lokale IP-Adresse", "Local IP-address"},
    };
    return elements;
}

void ExpectLanguage(const TMainForm& form, bool english) {
    for (const Element& element : Elements()) {
        EXPECT_EQ(element.text(form).toStdString(), english ? element.english : element.german) << element.what;
    }
}

using Language = GuiTest;

TEST_F(Language, ApplyLanguageToEnglishAndBack) {
    MakeForm();
    ExpectLanguage(*form_, false);
    form_->Englisch->trigger();
    ExpectLanguage(*form_, true);
    form_->Deutsch->trigger();
    ExpectLanguage(*form_, false);
}

TEST_F(Language, TheSettingsFileChoosesTheLanguageAndRemoteAddress) {
    struct Case {
        const char* file;
        bool english;
        const char* remote;
    } cases[] = {
        {nullptr, false, "0.0.0.0"},
        {"[Language]\r\nNr=1000\r\n[Remote]\r\nAdress=10.1.2.3\r\n", true, "10.1.2.3"},
        {"[Language]\r\nNr=500\r\n", false, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        fs::remove(Settings());
        if (c.file != nullptr) WriteBytes(Settings(), c.file);
        MakeForm();
        ExpectLanguage(*form_, c.english);
        EXPECT_EQ(form_->RemoteAdrBox->currentText(), c.remote);
        form_.reset();
        SetLanguageOffset(kLanguageGerman);
    }
}

TEST_F(Language, EndingWritesTheSettingsAndAFailedWriteShows923) {
    MakeForm();
    form_->Englisch->trigger();
    form_->RemoteAdrBox->setEditText("192.168.0.7");
    form_->close();
    const std::string bytes = ReadBytes(Settings());
    EXPECT_NE(bytes.find("[Language]\r\nNr=1000\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("Adress=192.168.0.7\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("[List]\r\nStyle=3\r\n"), std::string::npos) << bytes;
    form_.reset();

    fs::remove(Settings());
    fs::create_directories(Settings() / "inside");
    MakeForm();
    prompts_.Message();
    form_->close();
    ASSERT_EQ(prompts_.Messages().size(), 1u);
    EXPECT_TRUE(prompts_.Messages()[0].startsWith("Fehler bei Datei schreiben " + Q(Settings())))
        << prompts_.Messages()[0].toStdString();
}

TEST_F(Language, HelpShowsOneInformationMessage) {
    MakeForm();
    prompts_.Message().Message();
    form_->Hilfe->trigger();
    form_->HilfeMenu->trigger();
    ASSERT_EQ(prompts_.Calls().size(), 2u);
    EXPECT_EQ(prompts_.Calls()[0].messageKind, MessageKind::Information);
    EXPECT_EQ(prompts_.Calls()[0].text.toStdString(), GetLangText(958));
    EXPECT_FALSE(prompts_.Calls()[0].text.isEmpty());
    EXPECT_EQ(form_->HelpContext(), 1);
}

TEST_F(Language, EnteringAControlSetsItsHelpContext) {
    MakeForm();
    const std::pair<QWidget*, int> controls[] = {
        {form_->DirTree, 13},  {form_->ListView, 14}, {form_->RemoteAdrBox, 42}, {form_->Name, 21},
        {form_->IPAdrBox, 21}, {form_->TcpGrid, 31},  {form_->TP4Grid, 32},      {form_->SerGrid, 33},
        {form_->EMailGrid, 34}};
    for (const auto& [control, context] : controls) {
        QFocusEvent enter(QEvent::FocusIn);
        QApplication::sendEvent(control, &enter);
        EXPECT_EQ(form_->HelpContext(), context) << control->objectName().toStdString();
    }
}

}  // namespace
}  // namespace vanrix::qox::testing
