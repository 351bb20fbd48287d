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
#include <QTimer>
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QMessageBox>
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
#include "configurator/gui/user_prompts.h"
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

// The texts of the window's objects, found by their names. Menus carry
// mnemonics and tool tips the shortcut in brackets; neither is the text.
QString WithoutMnemonic(QString text) {
    return text.remove(QLatin1Char('&'));
}

std::function<QString(const TMainForm&)> MenuTitle(const char* name) {
    return [name](const TMainForm& f) { return WithoutMnemonic(FindNamed<QMenu>(f, name)->title()); };
}

std::function<QString(const TMainForm&)> ActionText(const char* name) {
    return [name](const TMainForm& f) { return WithoutMnemonic(FindNamed<QAction>(f, name)->text()); };
}

std::function<QString(const TMainForm&)> ActionTip(const char* name) {
    return [name](const TMainForm& f) {
        QString tip = FindNamed<QAction>(f, name)->toolTip();
        const qsizetype keys = tip.lastIndexOf(QStringLiteral(" ("));
        if (keys >= 0 && tip.endsWith(QLatin1Char(')'))) tip.truncate(keys);
        return tip;
    };
}

std::function<QString(const TMainForm&)> LabelText(const char* name) {
    return [name](const TMainForm& f) { return FindNamed<QLabel>(f, name)->text(); };
}

std::function<QString(const TMainForm&)> FieldTip(const char* name) {
    return [name](const TMainForm& f) { return FindNamed<QWidget>(f, name)->toolTip(); };
}

const TDruckkopfForm* Header(const TMainForm& form) {
    return FindNamed<TDruckkopfForm>(form, "TDruckkopfForm");
}

const QTableWidget* Ident(const TMainForm& form) {
    return FindNamed<TInfoForm>(form, "TInfoForm")->IdentGrid;
}

const QTableWidget* Local(const TMainForm& form) {
    return FindNamed<TInfoForm>(form, "TInfoForm")->LocalGrid;
}

QString Title(const TMainForm& form, ConnectionTable table, int col) {
    return form.Grid(table)->Cell(col, 0);
}

QString Flat(const TMainForm& form, ConnectionTable table, int col) {
    return form.FlatGrid(table)->Cell(col, 0);
}

const std::vector<Element>& Elements() {
    using T = ConnectionTable;
    static const std::vector<Element> elements = {
        {"Datei", MenuTitle("Datei"), "Datei", "File"},
        {"RiNeu", ActionText("RiNeu"), "Neu Rimtoll...", "New Rimtoll..."},
        {"KaNeu", ActionText("KaNeu"), "Neu K2/K4 ...", "New K2/K4 ..."},
        {"Speichern", ActionText("Speichern"), "Speichern", "Save"},
        {"Beenden", ActionText("Beenden"), "Beenden", "Exit"},
        {"Bearbeiten", MenuTitle("Bearbeiten"), "Bearbeiten", "Edit"},
        {"Druckkopf", ActionText("Druckkopf"), "Druckkopf", "Print header"},
        {"Extras", MenuTitle("Extras"), "Extras", "Extras"},
        {"Deutsch", ActionText("Deutsch"), "Deutsch", "German"},
        {"Englisch", ActionText("Englisch"), "Englisch", "English"},
        {"HilfeMenu", ActionText("HilfeMenu"), "Hilfe", "Help"},
        {"Ueber", ActionText("Ueber"), "\u00DCber...", "About..."},
        {"RimtollNeu", ActionTip("RimtollNeu"), "Neue Rimtoll Station", "New Rimtoll station"},
        {"KalvosNeu", ActionTip("KalvosNeu"), "Neue K2/K4 Station", "New K2/K4 station"},
        {"ClrStation", ActionTip("ClrStation"), "Station l\u00F6schen", "Clear station"},
        {"Save", ActionTip("Save"), "Speichern der Projektierung", "Save project data"},
        {"Print", ActionTip("Print"), "Drucken der Projektierung", "Print of project data"},
        {"Connect", ActionTip("Connect"), "Verbinden mit Remote-Partner", "Connect with remote partner"},
        {"Status", ActionTip("Status"), "Statusanzeige Remote-Partner", "Show status of remote partner"},
        {"Info", ActionTip("Info"), "Informationen zu Remote-Partner anzeigen",
         "Show informationen about remote partner"},
        {"Upload", ActionTip("Upload"), "Upload der Daten vom Remote-Partner", "Upload data from remote partner"},
        {"Download", ActionTip("Download"), "Download der Daten zum Remote-Partner", "Download data to remote partner"},
        {"Clr", ActionTip("Clr"), "Daten im Remote-Partner l\u00F6schen", "Clear data on remote partner"},
        {"Hilfe", ActionTip("Hilfe"), "Hilfe", "Help"},
        {"DefaultLine", ActionTip("DefaultLine"), "Defaultwerte setzen", "Set default values"},
        {"CopyLine", ActionTip("CopyLine"), "Kopieren einer Zeile", "Copy line"},
        {"PasteLine", ActionTip("PasteLine"), "Einf\u00FCgen einer Zeile", "Insert line"},
        {"RemoteAdrLabel", LabelText("RemoteAdrLabel"), "&Remote Adresse:", "&Remote address:"},
        {"NameLabel", LabelText("NameLabel"), "Stations&name:", "Station&name:"},
        {"StationAdrLabel", LabelText("StationAdrLabel"), "Stations&adresse:", "Station&address:"},
        {"ServerAdrLabel", LabelText("ServerAdrLabel"), "&Serveradresse:", "&Serveraddress:"},
        {"RemotePanel", [](const TMainForm& f) { return FindNamed<QGroupBox>(f, "RemotePanel")->title(); },
         " Remote Daten", " Remote data"},
        {"RemoteAdrBox", FieldTip("RemoteAdrBox"), "Adresse des Remote Partners", "Adress of Remote partner"},
        {"Name", FieldTip("Name"), "Name der parametrierten Station", "Name of station to parametrize"},
        {"IPAdrBox", FieldTip("IPAdrBox"), "Ip-Adresse der parametrierten Station",
         "Ip-adress of station to parametrize"},
        {"SubnetBox", FieldTip("SubnetBox"),
         "Subnet Adresse der parametrierten Station", "Subnet-adress of station to parametrize"},
        {"GatewayBox", FieldTip("GatewayBox"),
         "Gatewayadresse der parametrierten Station", "Gateway-adress of station to parametrize"},
        {"EMailServerAdrBox", FieldTip("EMailServerAdrBox"),
         "E-Mail Serveradresse der parametrierten Station", "E-Mail serveradress of station to parametrize"},
        {"MacAdrBox", FieldTip("MacAdrBox"), "MAC-Adresse der parametrierten Station",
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
             const auto* tabs = FindNamed<QTabWidget>(f, "ConnectionsPageControl");
             return tabs->tabText(tabs->indexOf(FindNamed<QWidget>(f, "SerialTabSheet")));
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
        {"ProjektLabel", [](const TMainForm& f) { return Header(f)->ProjektLabel->text(); }, "&Projekt", "&Project"},
        {"BearbeiterLabel", [](const TMainForm& f) { return Header(f)->BearbeiterLabel->text(); }, "&Bearbeiter",
         "&Bearbeiter"},
        {"ThemaLabel", [](const TMainForm& f) { return Header(f)->ThemaLabel->text(); }, "&Thema", "&Subject"},
        {"TDruckkopfForm", [](const TMainForm& f) { return Header(f)->windowTitle(); }, "Druckkopf", "Print header"},
        {"IdentGrid 0,0", [](const TMainForm& f) { return TInfoForm::CellText(Ident(f), 0, 0); }, "REMOTE", "REMOTE"},
        {"IdentGrid 1,0", [](const TMainForm& f) { return TInfoForm::CellText(Ident(f), 1, 0); },
         "Parameter", "Parameter"},
        {"IdentGrid 0,2", [](const TMainForm& f) { return TInfoForm::CellText(Ident(f), 0, 2); },
         "MAC Adresse", "MAC address"},
        {"IdentGrid 0,5", [](const TMainForm& f) { return TInfoForm::CellText(Ident(f), 0, 5); },
         "Version", "Version"},
        {"LocalGrid 0,0", [](const TMainForm& f) { return TInfoForm::CellText(Local(f), 0, 0); }, "LOKAL", "LOCAL"},
        {"LocalGrid 0,1", [](const TMainForm& f) { return TInfoForm::CellText(Local(f), 0, 1); },
         "Benutzername", "Username"},
        {"LocalGrid 0,3", [](const TMainForm& f) { return TInfoForm::CellText(Local(f), 0, 3); },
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
    Find<QAction>("Englisch")->trigger();
    ExpectLanguage(*form_, true);
    Find<QAction>("Deutsch")->trigger();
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
        EXPECT_EQ(Find<THistoryBox>("RemoteAdrBox")->currentText(), c.remote);
        form_.reset();
        SetLanguageOffset(kLanguageGerman);
    }
}

TEST_F(Language, EndingWritesTheSettingsAndAFailedWriteShows923) {
    MakeForm();
    Find<QAction>("Englisch")->trigger();
    Find<THistoryBox>("RemoteAdrBox")->setEditText("192.168.0.7");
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
    Find<QAction>("Hilfe")->trigger();
    Find<QAction>("HilfeMenu")->trigger();
    ASSERT_EQ(prompts_.Calls().size(), 2u);
    EXPECT_EQ(prompts_.Calls()[0].messageKind, MessageKind::Information);
    EXPECT_EQ(prompts_.Calls()[0].text.toStdString(), GetLangText(958));
    EXPECT_FALSE(prompts_.Calls()[0].text.isEmpty());
    EXPECT_EQ(form_->HelpContext(), 1);
}

TEST_F(Language, EnteringAControlSetsItsHelpContext) {
    MakeForm();
    const std::pair<const char*, int> controls[] = {
        {"DirTree", 13},  {"ListView", 14}, {"RemoteAdrBox", 42}, {"Name", 21},     {"IPAdrBox", 21},
        {"TcpGrid", 31},  {"TP4Grid", 32},  {"SerGrid", 33},      {"EMailGrid", 34}};
    for (const auto& [control, context] : controls) {
        QFocusEvent enter(QEvent::FocusIn);
        QApplication::sendEvent(Find<QWidget>(control), &enter);
        EXPECT_EQ(form_->HelpContext(), context) << control;
    }
}

// Qt's standard dialogs speak the program's language: German in the German
// program, Qt's English in the English one.
TEST_F(Language, QtsStandardDialogsFollowTheLanguage) {
    if (!QtGermanInstalled()) GTEST_SKIP() << "qtbase_de is not installed (scripts/deps.sh installs it)";
    MakeForm();
    const struct {
        const char* menu;
        std::string fileName;
        std::string cancel;
        std::string lookIn;
    } cases[] = {
        {"Englisch", "File &name:", "Cancel", "Look in:"},
        {"Deutsch", "Datei&name:", "Abbrechen", "Suchen in:"},
    };
    for (const auto& c : cases) {
        Find<QAction>(c.menu)->trigger();
        QFileDialog dialog(form_.get());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.findChild<QLabel*>("fileNameLabel")->text().toStdString(), c.fileName) << c.menu;
        EXPECT_EQ(dialog.findChild<QLabel*>("lookInLabel")->text().toStdString(), c.lookIn) << c.menu;
        EXPECT_EQ(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->text().toStdString(),
                  c.cancel)
            << c.menu;
    }
}

// The program's own questions name their buttons in the chosen language.
TEST(LanguageButtons, QuestionsNameTheirButtonsInTheLanguage) {
    EnsureApplication();
    const struct {
        int language;
        QStringList buttons;
    } cases[] = {{kLanguageGerman, {"&Ja", "&Nein"}}, {kLanguageEnglish, {"&Yes", "&No"}}};
    for (const auto& c : cases) {
        SetLanguageOffset(c.language);
        QtUserPrompts prompts;
        QStringList shown;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
            box->button(QMessageBox::No)->click();
        });
        EXPECT_FALSE(prompts.ask(QStringLiteral("Frage"), QStringLiteral("?")));
        EXPECT_EQ(shown, c.buttons);
    }
    SetLanguageOffset(kLanguageGerman);
}

}  // namespace
}  // namespace vanrix::qox::testing
