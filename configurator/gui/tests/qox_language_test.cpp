// ApplyLanguage over the element table of both languages, hidden flat
// tables and dialogs included, the CSV exchange's dialogs and question, and
// the language and remote address the settings file starts the window with.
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
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QMessageBox>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QTabWidget>
#include <QTableWidget>

#include <functional>

#include "configurator/core/texts.h"
#include "configurator/gui/dns_form.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/info_form.h"
#include "configurator/gui/option_forms.h"
#include "configurator/gui/print_header_form.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/user_prompts.h"
#include "configurator/gui/text_grid.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;

// One checked text: a label for failure output, a function that reads the live text from the
// window, and the text expected in each language.
struct Element {
    const char* what;
    std::function<QString(const TMainForm&)> text;
    const char* german;
    const char* english;
};

// The texts of the window's objects, found by their names. Menus carry
// mnemonics and tool tips the shortcut in brackets; neither is the text.
QString WithoutMnemonic(QString text) {
    // Removes every '&', so a literal "&&" would also be lost. Label texts skip this step, which
    // is why their expected values keep their mnemonics.
    return text.remove(QLatin1Char('&'));
}

// Each helper returns a function that reads the text from the given form later, so one table can
// be checked again after every language switch. The captured name pointers point to string
// literals in the table.
std::function<QString(const TMainForm&)> MenuTitle(const char* name) {
    return [name](const TMainForm& f) { return WithoutMnemonic(FindNamed<QMenu>(f, name)->title()); };
}

std::function<QString(const TMainForm&)> ActionText(const char* name) {
    return [name](const TMainForm& f) { return WithoutMnemonic(FindNamed<QAction>(f, name)->text()); };
}

// Tool tips may end in a shortcut, for example "Save project data (Ctrl+S)". Only a final " (" …
// ")" is cut, leaving "Save project data".
std::function<QString(const TMainForm&)> ActionTip(const char* name) {
    return [name](const TMainForm& f) {
        QString tip = FindNamed<QAction>(f, name)->toolTip();
        // lastIndexOf means only the last bracket group is cut. A tip with no closing ')' at the
        // end is kept as it is.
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

// The print header, info and DNS dialogs are looked up as children of the main form, whether they
// are shown or not.
const TDruckkopfForm* Header(const TMainForm& form) {
    return FindNamed<TDruckkopfForm>(form, "TDruckkopfForm");
}

const QTableWidget* Ident(const TMainForm& form) {
    return FindNamed<TInfoForm>(form, "TInfoForm")->IdentGrid;
}

const QTableWidget* Local(const TMainForm& form) {
    return FindNamed<TInfoForm>(form, "TInfoForm")->LocalGrid;
}

// Tab captions are read through the page widget's index, so the check does not depend on the order
// of the tabs.
std::function<QString(const TMainForm&)> TabText(const char* tabs, const char* page) {
    return [tabs, page](const TMainForm& f) {
        const auto* widget = FindNamed<QTabWidget>(f, tabs);
        return widget->tabText(widget->indexOf(FindNamed<QWidget>(f, page)));
    };
}

std::function<QString(const TMainForm&)> ButtonText(const char* name) {
    return [name](const TMainForm& f) { return FindNamed<QAbstractButton>(f, name)->text(); };
}

// A window of the program by its name, its caption or one of its parts:
// a label, a button or a list box item.
std::function<QString(const TMainForm&)> WindowTitle(const char* window) {
    return [window](const TMainForm& f) { return FindNamed<QWidget>(f, window)->windowTitle(); };
}

// Finds the window first and the label inside it, so names used by more than one dialog, such as
// "Cancel", resolve to the right one.
std::function<QString(const TMainForm&)> WindowLabel(const char* window, const char* label) {
    return [window, label](const TMainForm& f) {
        return FindNamed<QLabel>(*FindNamed<QWidget>(f, window), label)->text();
    };
}

std::function<QString(const TMainForm&)> WindowButton(const char* window, const char* button) {
    return [window, button](const TMainForm& f) {
        return FindNamed<QPushButton>(*FindNamed<QWidget>(f, window), button)->text();
    };
}

// Reads one entry of a combo box by its position in the list.
std::function<QString(const TMainForm&)> WindowItem(const char* window, const char* box, int item) {
    return [window, box, item](const TMainForm& f) {
        return FindNamed<QComboBox>(*FindNamed<QWidget>(f, window), box)->itemText(item);
    };
}

// Row 0 of a grid holds the column titles. Title reads the visible grid and Flat reads the hidden
// flat one, whose columns number differently.
QString Title(const TMainForm& form, ConnectionTable table, int col) {
    return form.Grid(table)->Cell(col, 0);
}

QString Flat(const TMainForm& form, ConnectionTable table, int col) {
    return form.FlatGrid(table)->Cell(col, 0);
}

// Built once on first use, then shared by all the tests that switch language.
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
        {"TcpGridUnpacked 10", [](const TMainForm& f) { return Flat(f, T::Tcp, 10); }, "Zeit", "Time"},
        {"TcpGridUnpacked 11", [](const TMainForm& f) { return Flat(f, T::Tcp, 11); }, "Block. Modus", "Block. Mode"},
        {"TcpGridUnpacked 12", [](const TMainForm& f) { return Flat(f, T::Tcp, 12); }, "Nagle Alg.", "Nagle Alg."},
        {"TcpGridUnpacked 14", [](const TMainForm& f) { return Flat(f, T::Tcp, 14); }, "Wiederholungen", "Retrys"},
        {"TcpGridUnpacked 15", [](const TMainForm& f) { return Flat(f, T::Tcp, 15); }, "Wiederholzeit",
         "Retry Time"},
        {"TcpGridUnpacked 16", [](const TMainForm& f) { return Flat(f, T::Tcp, 16); }, "ACK-Verz\u00F6gerung",
         "Delay ACK"},
        {"TcpGridUnpacked 17", [](const TMainForm& f) { return Flat(f, T::Tcp, 17); }, "Device-ID", "Device ID"},
        {"TP4Grid 7", [](const TMainForm& f) { return Title(f, T::Tp4, 7); }, "Lokaler TSAP", "Local TSAP"},
        {"TP4Grid 8", [](const TMainForm& f) { return Title(f, T::Tp4, 8); }, "Fremder TSAP", "Remote TSAP"},
        {"TP4Grid 9", [](const TMainForm& f) { return Title(f, T::Tp4, 9); }, "Fremde MAC-Adr", "Remote MAC-Addr"},
        {"TP4Grid 10", [](const TMainForm& f) { return Title(f, T::Tp4, 10); }, "Zeit", "Time"},
        {"TP4GridUnpacked 9", [](const TMainForm& f) { return Flat(f, T::Tp4, 9); }, "Fremde MAC-Adr",
         "Remote MAC-Addr"},
        {"SerialTabSheet",
         [](const TMainForm& f) {
             // Reads the serial tab's caption by its page, the same way TabText does.
             const auto* tabs = FindNamed<QTabWidget>(f, "ConnectionsPageControl");
             return tabs->tabText(tabs->indexOf(FindNamed<QWidget>(f, "SerialTabSheet")));
         },
         "SERIELL", "SERIAL"},
        {"SerGrid 3", [](const TMainForm& f) { return Title(f, T::Serial, 3); }, "COM Port", "COM Port"},
        {"SerGrid 5", [](const TMainForm& f) { return Title(f, T::Serial, 5); }, "", ""},
        {"SerGrid 7", [](const TMainForm& f) { return Title(f, T::Serial, 7); }, "Device-ID", "Device ID"},
        {"SerGrid 8", [](const TMainForm& f) { return Title(f, T::Serial, 8); }, "Startzeichen", "Start Sign"},
        {"SerGrid 9", [](const TMainForm& f) { return Title(f, T::Serial, 9); }, "Endezeichen", "End Sign"},
        {"SerGridUnpacked 5", [](const TMainForm& f) { return Flat(f, T::Serial, 5); }, "Baudrate", "Baudrate"},
        {"SerGridUnpacked 6", [](const TMainForm& f) { return Flat(f, T::Serial, 6); }, "Datenbits", "DataBits"},
        {"SerGridUnpacked 7", [](const TMainForm& f) { return Flat(f, T::Serial, 7); }, "Parit\u00E4t", "Parity"},
        {"SerGridUnpacked 8", [](const TMainForm& f) { return Flat(f, T::Serial, 8); }, "Stoppbits", "StopBits"},
        {"SerGridUnpacked 9", [](const TMainForm& f) { return Flat(f, T::Serial, 9); }, "ZVZ", "ZVZ"},
        {"SerGridUnpacked 14", [](const TMainForm& f) { return Flat(f, T::Serial, 14); }, "Priorit\u00E4t",
         "Priority"},
        {"SerGridUnpacked 15", [](const TMainForm& f) { return Flat(f, T::Serial, 15); }, "RK512QVZ", "RK512QVZ"},
        {"SerGridUnpacked 16", [](const TMainForm& f) { return Flat(f, T::Serial, 16); }, "Device-ID", "Device ID"},
        {"SerGridUnpacked 17", [](const TMainForm& f) { return Flat(f, T::Serial, 17); }, "Startzeichen",
         "Start Sign"},
        {"SerGridUnpacked 18", [](const TMainForm& f) { return Flat(f, T::Serial, 18); }, "Endezeichen", "End Sign"},
        {"EMailGrid 4", [](const TMainForm& f) { return Title(f, T::EMail, 4); }, "Absender", "From"},
        {"EMailGrid 5", [](const TMainForm& f) { return Title(f, T::EMail, 5); }, "Empf\u00E4nger", "To"},
        {"EMailGrid 8", [](const TMainForm& f) { return Title(f, T::EMail, 8); }, "Anhang", "Attachement"},
        {"EMailGridUnpacked 7", [](const TMainForm& f) { return Flat(f, T::EMail, 7); }, "Nachricht", "Note Text"},
        {"EMailGridUnpacked 0", [](const TMainForm& f) { return Flat(f, T::EMail, 0); }, "S", "S"},
        {"ProjektLabel", [](const TMainForm& f) { return Header(f)->ProjektLabel->text(); }, "&Projekt", "&Project"},
        {"BearbeiterLabel", [](const TMainForm& f) { return Header(f)->BearbeiterLabel->text(); }, "&Bearbeiter",
         "&Editor"},
        {"ThemaLabel", [](const TMainForm& f) { return Header(f)->ThemaLabel->text(); }, "&Thema", "&Subject"},
        {"TDruckkopfForm", [](const TMainForm& f) { return Header(f)->windowTitle(); }, "Druckkopf", "Print header"},
        {"BAbbrechen", ButtonText("BAbbrechen"), "Abbrechen", "Cancel"},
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
        {"TInfoForm", WindowTitle("TInfoForm"), "Info", "Info"},
        // Shown from "About..." it stays while the language changes.
        {"TStartForm Info", WindowLabel("TStartForm", "Info"),
         "Konfiguration von Vanrix-Stationen\nStationsdateien, Verbindungen, Wartung",
         "Configuration of Vanrix stations\nStation files, connections, maintenance"},
        // The station editor's tabs, switches and table tool bar.
        {"AdressenSheet", TabText("StationPageControl", "AdressenSheet"), "Adressen", "Addresses"},
        {"ZV3Para", TabText("StationPageControl", "ZV3Para"), "Erweiterungen", "Extensions"},
        {"DHCPaktiv", ButtonText("DHCPaktiv"), "DHCP aktiv", "DHCP active"},
        {"DNSaktiv", ButtonText("DNSaktiv"), "DNS aktiv", "DNS active"},
        {"HTTPaktiv", ButtonText("HTTPaktiv"), "HTTP Server ", "HTTP Server "},
        {"CopyLine", ActionText("CopyLine"), "K", "C"},
        {"PasteLine text", ActionText("PasteLine"), "  E  ", "  I  "},
        {"Export", ActionText("Export"), "CSV-Export...", "CSV Export..."},
        {"Import", ActionText("Import"), "CSV-Import...", "CSV Import..."},
        {"Export hint", ActionTip("Export"), "Excel-Export", "Excel Export"},
        {"Import hint", ActionTip("Import"), "Excel-Import", "Excel Import"},
        // The "..." and DNS dialogs.
        {"TDNSForm", WindowTitle("TDNSForm"), "DNS", "DNS"},
        {"HostNameLabel", WindowLabel("TDNSForm", "HostNameLabel"), "Hostname", "Host name"},
        {"DomainNameLabel", WindowLabel("TDNSForm", "DomainNameLabel"), "Dom\u00E4nenname", "Domain name"},
        {"DNSServerLabel", WindowLabel("TDNSForm", "DNSServerLabel"), "DNS-Server", "DNS server"},
        {"TDNSForm Cancel", WindowButton("TDNSForm", "Cancel"), "Abbruch", "Cancel"},
        {"TTcpOptionenForm", WindowTitle("TTcpOptionenForm"), "Tcp Optionen", "Tcp Options"},
        {"TcpTimeLabel", WindowLabel("TTcpOptionenForm", "TcpTimeLabel"), "Tcp Zeit", "Tcp Time"},
        {"BlockingModeLabel", WindowLabel("TTcpOptionenForm", "BlockingModeLabel"), "Blockierender Modus",
         "Blocking Mode"},
        {"BlockingMode 0", WindowItem("TTcpOptionenForm", "BlockingMode", 0), "Aus", "Off"},
        {"NagleAlgorithmusLabel", WindowLabel("TTcpOptionenForm", "NagleAlgorithmusLabel"), "Nagle Algorithmus",
         "Nagle Algorithm"},
        {"NagleAlgorithmus 1", WindowItem("TTcpOptionenForm", "NagleAlgorithmus", 1), "Ein", "On"},
        {"KeepaliveLabel", WindowLabel("TTcpOptionenForm", "KeepaliveLabel"), "Keepalive", "Keepalive"},
        {"RetrysLabel", WindowLabel("TTcpOptionenForm", "RetrysLabel"), "Wiederholungen", "Retrys"},
        {"RetryTimeLabel", WindowLabel("TTcpOptionenForm", "RetryTimeLabel"), "Wiederholzeit", "Retry Time"},
        {"DelayAckLabel", WindowLabel("TTcpOptionenForm", "DelayAckLabel"), "ACK-Verz\u00F6gerung", "Delay ACK"},
        {"TTcpOptionenForm Cancel", WindowButton("TTcpOptionenForm", "Cancel"), "Abbruch", "Cancel"},
        {"TSerialParaForm", WindowTitle("TSerialParaForm"), "Serielle Parameter", "Serial Parameter"},
        {"DataBitsLabel", WindowLabel("TSerialParaForm", "DataBitsLabel"), "Datenbits", "DataBits"},
        {"ParityLabel", WindowLabel("TSerialParaForm", "ParityLabel"), "Parit\u00E4t", "Parity"},
        // The value goes into the station file as it stands.
        {"Parity 1", WindowItem("TSerialParaForm", "Parity", 1), "Odd", "Odd"},
        {"StopBitsLabel", WindowLabel("TSerialParaForm", "StopBitsLabel"), "Stoppbits", "StopBits"},
        {"TSerialParaForm Cancel", WindowButton("TSerialParaForm", "Cancel"), "Abbruch", "Cancel"},
        {"TSerialTimeForm", WindowTitle("TSerialTimeForm"), "Zeitparameter", "Time Parameter"},
        {"PriorityLabel", WindowLabel("TSerialTimeForm", "PriorityLabel"), "Priorit\u00E4t", "Priority"},
        {"ZVZLabel", WindowLabel("TSerialTimeForm", "ZVZLabel"), "ZVZ", "ZVZ"},
    };
    return elements;
}

// Uses EXPECT rather than ASSERT, so one wrong text does not hide the others. Each failure names
// the element.
void ExpectLanguage(const TMainForm& form, bool english) {
    for (const Element& element : Elements()) {
        EXPECT_EQ(element.text(form).toStdString(), english ? element.english : element.german) << element.what;
    }
}

using Language = GuiTest;

// Starts in German, switches to English and back. The third check proves the German texts are
// restored, not just left over from the start.
TEST_F(Language, ApplyLanguageToEnglishAndBack) {
    MakeForm();
    ExpectLanguage(*form_, false);
    Find<QAction>("Englisch")->trigger();
    ExpectLanguage(*form_, true);
    Find<QAction>("Deutsch")->trigger();
    ExpectLanguage(*form_, false);
}

// Each case sets the settings file present at start-up: none at all, English with a remote
// address, and a language number the program treats as German.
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
        // Removing the file first makes the nullptr case start without any settings file.
        fs::remove(Settings());
        if (c.file != nullptr) WriteBytes(Settings(), c.file);
        MakeForm();
        ExpectLanguage(*form_, c.english);
        // Without a [Remote] entry the remote address box shows 0.0.0.0.
        EXPECT_EQ(Find<THistoryBox>("RemoteAdrBox")->currentText(), c.remote);
        // The language stays set after the form is gone. Setting it back to German makes the next
        // case start from the settings file alone, not from the language the last form left.
        form_.reset();
        SetLanguageOffset(kLanguageGerman);
    }
}

// Closing the form writes language, remote address and list style to the settings file with CRLF
// line ends. A settings path that cannot be written shows one German error message that starts
// with that path.
TEST_F(Language, EndingWritesTheSettingsAndAFailedWriteShows923) {
    MakeForm();
    Find<QAction>("Englisch")->trigger();
    Find<THistoryBox>("RemoteAdrBox")->setEditText("192.168.0.7");
    // Closing the form is what writes the settings file.
    form_->close();
    const std::string bytes = ReadBytes(Settings());
    EXPECT_NE(bytes.find("[Language]\r\nNr=1000\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("Adress=192.168.0.7\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("[List]\r\nStyle=3\r\n"), std::string::npos) << bytes;
    form_.reset();

    fs::remove(Settings());
    // A directory now sits at the settings file's path, so writing the file fails.
    fs::create_directories(Settings() / "inside");
    MakeForm();
    // One message box answer is queued for the write error.
    prompts_.Message();
    form_->close();
    ASSERT_EQ(prompts_.Messages().size(), 1u);
    EXPECT_TRUE(prompts_.Messages()[0].startsWith("Fehler bei Datei schreiben " + Q(Settings())))
        << prompts_.Messages()[0].toStdString();
}

// The toolbar button and the menu entry each show one message. The first is an Information message
// with help text 958, which must not be empty.
TEST_F(Language, HelpShowsOneInformationMessage) {
    MakeForm();
    // Two answers are queued: one for each of the two triggers.
    prompts_.Message().Message();
    Find<QAction>("Hilfe")->trigger();
    Find<QAction>("HilfeMenu")->trigger();
    ASSERT_EQ(prompts_.Calls().size(), 2u);
    EXPECT_EQ(prompts_.Calls()[0].messageKind, MessageKind::Information);
    EXPECT_EQ(prompts_.Calls()[0].text.toStdString(), GetLangText(958));
    EXPECT_FALSE(prompts_.Calls()[0].text.isEmpty());
    // After help is shown, the help context is 1.
    EXPECT_EQ(form_->HelpContext(), 1);
}

// Only a FocusIn event is sent; focus itself is not moved. The test checks that the focus-in
// handler alone sets the context. Name and IPAdrBox share context 21.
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

// A bad value the status bar names is named again in the new language, as
// long as it is shown; one corrected since is no longer named.
TEST_F(Language, TheStatusBarNamesABadValueInTheNewLanguage) {
    // A value the status bar names as bad is named again in the new language after each switch.
    // Once the value is corrected, a switch shows an empty status bar.
    MakeForm();
    OpenStation(StationType::K2);
    form_->TcpDefaultLine(1);
    // The window is shown and its events processed before anything is typed into the grid or the
    // field.
    form_->show();
    QApplication::processEvents();
    const auto typeIntoCell = [this](const QString& text) {
        auto* view = Find<QTableView>("TcpGrid");
        // Model row 0 is grid row 1, under the title row. So the correction below writes to cell
        // (8, 1).
        const QModelIndex cell = view->model()->index(0, 8);
        view->setCurrentIndex(cell);
        view->edit(cell);
        // The in-place editor is looked up by its object name on each call, so a fresh editor is
        // found every time.
        auto* edit = view->findChild<QLineEdit*>("CellEdit");
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();
        // A closed editor is removed by deferred deletion. Running those deletions now means an
        // old editor cannot be found by name in a later call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto typeIntoField = [this](const QString& text) {
        auto* box = Find<THistoryBox>("IPAdrBox");
        box->setEditText(text);
        // Return commits the text, and the address is checked then.
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    };
    const struct {
        const char* what;
        std::function<void()> bad;
        std::function<void()> corrected;
        const char* german;
        const char* english;
    } cases[] = {
        {"cell", [&] { typeIntoCell("99999"); }, [&] { form_->Grid(ConnectionTable::Tcp)->SetCell(8, 1, "0"); },
         "TCP/IP 1, Fremder Port: \"99999\", erwartet einen Port 0-65535",
         "TCP/IP 1, Remote Port: \"99999\", expected a port 0-65535"},
        {"field", [&] { typeIntoField("999.1.1.1"); }, [&] { Find<THistoryBox>("IPAdrBox")->setEditText("10.0.0.1"); },
         "Stationsadresse: \"999.1.1.1\", erwartet eine IPv4-Adresse (vier Zahlen 0-255)",
         "Stationaddress: \"999.1.1.1\", expected an IPv4 address (four numbers 0-255)"},
    };
    // Reads only the status bar's current message.
    const auto shown = [this] { return form_->statusBar()->currentMessage().toStdString(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 99999 is above the port limit of 65535, and 999 is above 255 for one part of an IPv4
        // address.
        c.bad();
        EXPECT_EQ(shown(), c.german);
        Find<QAction>("Englisch")->trigger();
        EXPECT_EQ(shown(), c.english);
        Find<QAction>("Deutsch")->trigger();
        EXPECT_EQ(shown(), c.german);
        // The corrections bypass typing: SetCell writes the cell and setEditText sets the box. No
        // new status text appears until the next language switch.
        c.corrected();
        Find<QAction>("Englisch")->trigger();
        // After the switch nothing is named, so the status text is rebuilt from the current
        // values, not just translated from the old message.
        EXPECT_EQ(shown(), "");
        Find<QAction>("Deutsch")->trigger();
    }
}

// The CSV exchange's file dialogs and its question in the chosen language.
TEST_F(Language, CsvDialogsAndQuestionFollowTheLanguage) {
    // With a saved station of one TCP row, export and import each ask for a file in the current
    // language, and the import's question uses the import title as its caption.
    MakeForm();
    OpenStation(StationType::K2);
    form_->TcpDefaultLine(1);
    ASSERT_TRUE(form_->SaveClick(false));
    // The title line alone: the import would leave the table without lines.
    WriteBytes(Dir() / "in.csv", "S,Protokoll\r\n");
    // Both rounds run on the same form: English first, then German again.
    const struct {
        const char* menu;
        const char* exportTitle;
        const char* importTitle;
        const char* filter;
    } cases[] = {
        {"Englisch", "CSV Export", "CSV Import", "Excel File (*.csv)"},
        {"Deutsch", "CSV-Export", "CSV-Import", "Excel-Datei (*.csv)"},
    };
    for (const auto& c : cases) {
        Find<QAction>(c.menu)->trigger();
        prompts_.ClearCalls();
        // Queued answers go in order: a path for the export dialog, then a path for the import
        // dialog and a No to the question.
        prompts_.SaveFile(QString());
        form_->ExportClick();
        // Saying No means the title-only file never replaces the table.
        prompts_.OpenFile(Q(Dir() / "in.csv")).Ask(false);
        form_->ImportClick();
        const std::vector<PromptCall>& calls = prompts_.Calls();
        // Three calls in all: export dialog, import dialog, then the import question.
        ASSERT_EQ(calls.size(), 3u) << c.menu;
        EXPECT_EQ(calls[0].request.title, c.exportTitle);
        EXPECT_EQ(calls[0].request.filter, c.filter);
        EXPECT_EQ(calls[1].request.title, c.importTitle);
        EXPECT_EQ(calls[1].request.filter, c.filter);
        EXPECT_EQ(calls[2].kind, PromptCall::Kind::Ask);
        EXPECT_EQ(calls[2].caption, c.importTitle);
    }
}

// Qt's standard dialogs speak the program's language: German in the German
// program, Qt's English in the English one.
TEST_F(Language, QtsStandardDialogsFollowTheLanguage) {
    // Without Qt's German translations the German round cannot pass, so the whole test is skipped.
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
        // Qt's own dialog is forced, so its labels and buttons exist as named child widgets the
        // test can read.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A save dialog is used because its file name label text is being checked, and the accept
        // mode is set before reading it.
        EXPECT_EQ(dialog.findChild<QLabel*>("fileNameLabel")->text().toStdString(), c.fileName) << c.menu;
        EXPECT_EQ(dialog.findChild<QLabel*>("lookInLabel")->text().toStdString(), c.lookIn) << c.menu;
        EXPECT_EQ(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->text().toStdString(),
                  c.cancel)
            << c.menu;
    }
}

// The program's own questions name their buttons in the chosen language.
TEST(LanguageButtons, QuestionsNameTheirButtonsInTheLanguage) {
    // This test has no fixture, so it makes sure a QApplication exists itself.
    EnsureApplication();
    const struct {
        int language;
        QStringList buttons;
    } cases[] = {{kLanguageGerman, {"&Ja", "&Nein"}}, {kLanguageEnglish, {"&Yes", "&No"}}};
    for (const auto& c : cases) {
        // The language offset is global state, so QtUserPrompts built after this reads the new
        // language.
        SetLanguageOffset(c.language);
        QtUserPrompts prompts;
        QStringList shown;
        // A zero-time single shot runs inside the modal loop that ask() opens. It records the
        // button texts and clicks No, which makes ask() return false.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // An ASSERT inside the lambda only leaves the lambda. The empty list then fails the
            // comparison below.
            ASSERT_NE(box, nullptr);
            shown = {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
            box->button(QMessageBox::No)->click();
        });
        EXPECT_FALSE(prompts.ask(QStringLiteral("Frage"), QStringLiteral("?")));
        EXPECT_EQ(shown, c.buttons);
    }
    // Sets German back so later tests in the same process start in German.
    SetLanguageOffset(kLanguageGerman);
}

}  // namespace
}  // namespace vanrix::qox::testing
