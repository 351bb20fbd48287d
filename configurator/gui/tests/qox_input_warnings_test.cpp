// Nothing typed breaks a line: every kind of editor refuses 0x7F, CR, LF
// and characters outside Windows-1252, typed or pasted. Saves with a sender
// list long lines and Local IDs that cannot work, and still write.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QKeyEvent>
#include <QTest>

#include <functional>

#include "configurator/gui/dns_form.h"
#include "configurator/gui/grid_delegate.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/option_forms.h"
#include "configurator/gui/print_header_form.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;
using T = ConnectionTable;

// Key presses carrying the characters, as a keyboard or input method sends them.
void Type(QWidget* widget, const QString& text) {
    // Each character goes out as its own KeyPress and KeyRelease pair with key code 0, so only the
    // event's text reaches the widget. This runs the same insert path a keyboard or input method
    // uses, not setText, which would skip the editor's input filter.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Fixture for the tests in this file: every test works on a freshly made main form with a K2
// station open.
class InputAndWarnings : public GuiTest {
protected:
    // The form must exist before a station can be opened, and the grids and option dialogs looked
    // up below exist only once the station is open.
    void Open() {
        MakeForm();
        OpenStation(StationType::K2);
    }
};

// Runs the same refusal checks against eight kinds of line editor, from a grid cell editor to the
// print header.
TEST_F(InputAndWarnings, EveryKindOfEditorRefusesWhatBreaksALine) {
    Open();
    auto* view = Find<QTableView>("EMailGrid");
    auto* delegate = qobject_cast<GridDelegate*>(view->itemDelegate());
    // The delegate builds the editor for model row 0, column 6 of the e-mail grid, as the view
    // would when a cell is edited. The test owns it and deletes it at the end.
    QWidget* cellEditor =
        delegate->createEditor(view->viewport(), QStyleOptionViewItem(), view->model()->index(0, 6));
    ASSERT_NE(qobject_cast<QLineEdit*>(cellEditor), nullptr);
    // The baud rate list is an editable combo box, so its line edit is the field to check.
    auto* baud = Find<TSerialParaForm>("TSerialParaForm")->findChild<QComboBox*>("Baudrate");
    ASSERT_NE(baud, nullptr);
    const std::pair<const char*, QLineEdit*> editors[] = {
        {"cell editor", qobject_cast<QLineEdit*>(cellEditor)},
        {"station field", Find<QLineEdit>("Name")},
        {"history box", Find<THistoryBox>("IPAdrBox")->lineEdit()},
        {"remote address", Find<THistoryBox>("RemoteAdrBox")->lineEdit()},
        {"option field", Find<TTcpOptionenForm>("TTcpOptionenForm")->findChild<QLineEdit*>("TcpTime")},
        {"option list", baud->lineEdit()},
        {"DNS field", Find<TDNSForm>("TDNSForm")->DomainName},
        {"print header", Find<TDruckkopfForm>("TDruckkopfForm")->Thema},
    };
    // DEL, CR and LF break a line in the station file. U+2192 has no Windows-1252 byte. "x\ny"
    // checks that a paste with a line break inside is refused whole, not partly inserted.
    const QString refused[] = {QString(QChar(0x7F)), QStringLiteral("\r"), QStringLiteral("\n"),
                               QStringLiteral("\u2192"), QStringLiteral("x\ny")};
    for (const auto& [what, edit] : editors) {
        ASSERT_NE(edit, nullptr) << what;
        // The start text holds ü, which Windows-1252 does have, so a check that just stripped
        // non-ASCII text would also fail here.
        edit->setText(QStringLiteral("S\u00FCd"));
        // Moves the cursor to the end without selecting, so typed or pasted text would be appended
        // rather than replace "Süd".
        edit->end(false);
        for (const QString& text : refused) {
            // One keystroke each; "x\ny" is a paste.
            if (text.size() == 1) Type(edit, text);
            EXPECT_EQ(edit->text(), QStringLiteral("S\u00FCd")) << what << " typed " << text.toStdString();
            QApplication::clipboard()->setText(text);
            edit->paste();
            EXPECT_EQ(edit->text(), QStringLiteral("S\u00FCd")) << what << " pasted " << text.toStdString();
        }
        // The euro sign is outside Latin-1 but inside Windows-1252, so this proves the filter is
        // not a Latin-1 filter. The space and "!" show that normal input still arrives by both
        // routes.
        Type(edit, QStringLiteral(" \u20AC"));
        QApplication::clipboard()->setText(QStringLiteral("!"));
        edit->paste();
        EXPECT_EQ(edit->text(), QStringLiteral("S\u00FCd \u20AC!")) << what;
    }
    // The delegate's editor was made by hand, not by the view, so the test deletes it itself.
    delete cellEditor;
}

TEST_F(InputAndWarnings, ALongLineIsListedAndWritten) {
    Open();
    // Default values fill e-mail row 1. The 240-character subject then goes into column 6 of that
    // row.
    form_->EMailDefaultLine(1);
    const QString subject(240, QLatin1Char('b'));
    form_->Grid(T::EMail)->SetCell(6, 1, subject);
    // An implicit save stays silent.
    ASSERT_TRUE(form_->SaveClick(false));
    // The queued answers are used in order: first the save file dialog, then one message box. A
    // save that asks for a path gives one Warning message.
    prompts_.SaveFile(Q(path_)).Message();
    ASSERT_TRUE(form_->SaveClick(true));
    ASSERT_EQ(prompts_.Messages().size(), 1u);
    // Calls()[1] because call 0 is the save file dialog.
    EXPECT_EQ(prompts_.Calls()[1].messageKind, MessageKind::Warning);
    // The joined C1 line is 314 bytes: 240 for the subject plus 74 for the row's other fields.
    // That is over the 255 bytes the station reads.
    EXPECT_EQ(prompts_.Messages()[0].toStdString(),
              "Zeilen \u00FCber 255 Bytes (die Station liest nur 255 Bytes einer Zeile):\n[EMail-Connections] C1: 314");
    // The warning does not shorten anything: the whole 314-byte line is still written.
    EXPECT_EQ(StationFile::Load(path_)->Read("EMail-Connections", "C1", "").size(), 314u);
}

TEST_F(InputAndWarnings, LocalIdsThatCannotWorkAreListedAtSaveWithASender) {
    // A TCP or serial row with Local ID n also uses n + 1, so an ID is judged by the pair it
    // takes.
    const std::string heading =
        "Local IDs, die nicht funktionieren k\u00F6nnen (eine TCP- oder serielle Zeile belegt zwei Ids: ihre Local ID n "
        "und n + 1):\n";
    const std::string invalid = "Local ID keine Zahl in 1-255 (E-Mail 1-256), die Station \u00FCberspringt die Zeile";
    // Builds the message for an ID whose pair touches 225-244. For example, 224 takes 224 and 225,
    // so it reaches into the range; 245 takes 245 and 246 and gives no warning.
    const auto reserved = [](const std::string& ids) {
        return "Local ID " + ids + " reicht in den Bereich 225-244 der S7-Serververbindungen und Kopplungen";
    };
    struct Case {
        const char* tcp;    // TCP row 1 Local ID; empty: no TCP row
        const char* email;  // e-mail row 1 Local ID; empty: no e-mail row
        const char* serial; // serial row 1 Local ID; empty: no serial row
        std::string expected;  // empty: no warning
    } cases[] = {
        {"0", "", "", heading + "TCP/IP 1: " + invalid},
        {"-1", "", "", heading + "TCP/IP 1: " + invalid},
        {"abc", "", "", heading + "TCP/IP 1: " + invalid},
        {"255", "", "", ""},
        {"256", "", "", heading + "TCP/IP 1: " + invalid},
        {"", "256", "", ""},
        {"", "257", "", heading + "EMAIL CLIENT 1: " + invalid},
        {"224", "", "", heading + "TCP/IP 1: " + reserved("224 (Ids 224 und 225)")},
        {"225", "", "", heading + "TCP/IP 1: " + reserved("225 (Ids 225 und 226)")},
        {"244", "", "", heading + "TCP/IP 1: " + reserved("244 (Ids 244 und 245)")},
        {"245", "", "", ""},
        {"5", "", "6", "overlap"},
        {"1", "1", "", "overlap"},
    };
    Open();
    // Every case reuses one open station. ClearGrids empties the tables so rows from the previous
    // case cannot cause an overlap.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tcp) + "/" + c.email + "/" + c.serial);
        form_->ClearGrids();
        if (*c.tcp != '\0') {
            form_->TcpDefaultLine(1);
            form_->Grid(T::Tcp)->SetCell(3, 1, c.tcp);
        }
        if (*c.email != '\0') {
            form_->EMailDefaultLine(1);
            form_->Grid(T::EMail)->SetCell(2, 1, c.email);
        }
        if (*c.serial != '\0') {
            form_->SerDefaultLine(1);
            form_->Grid(T::Serial)->SetCell(2, 1, c.serial);
        }
        // Clearing the log means Messages() shows only what this save produced.
        prompts_.ClearCalls();
        prompts_.SaveFile(Q(path_));
        // A message box answer is queued only when a warning is expected.
        if (!c.expected.empty()) prompts_.Message();
        ASSERT_TRUE(form_->SaveClick(true));
        const auto messages = prompts_.Messages();
        if (c.expected.empty()) {
            EXPECT_TRUE(messages.empty());
        } else if (c.expected == "overlap") {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].startsWith(Qs(heading)));
            EXPECT_TRUE(messages[0].contains(" \u00FCberschneidet sich mit ")) << messages[0].toStdString();
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].toStdString(), c.expected);
        }
        // The line is written all the same.
        if (*c.tcp != '\0') {
            // AnzahlTcp = 1 shows the TCP row was saved even when its Local ID got a warning or is
            // out of range.
            EXPECT_EQ(StationFile::Load(path_)->Read("Lokal", "AnzahlTcp", ""), "1");
        }
    }
}

}  // namespace
}  // namespace vanrix::qox::testing
