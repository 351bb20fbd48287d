// The online buttons against a scripted maintenance service on loopback:
// connect and errors, the button states, uploads that replace nothing
// before they are complete, downloads with their warnings, clear, and the
// connection-status display.
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "configurator/core/tests/scripted_server.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/info_form.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;
using script::Reply;
using script::ScriptedServer;
using script::Step;
using T = ConnectionTable;

std::string Record(int32_t kind, int32_t id, int32_t status) {
    std::string bytes(12, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    store_le32(p, static_cast<uint32_t>(kind));
    store_le32(p + 4, static_cast<uint32_t>(id));
    store_le32(p + 8, static_cast<uint32_t>(status));
    return bytes;
}

std::string IdentRecord(const std::string& name) {
    std::string record(334, '\0');
    record.replace(0, name.size(), name);
    record.replace(64, 7, "V 1.0.0");
    const char mac[] = {'\x00', '\x1B', '\xAC', '\x10', '\x20', '\xFF'};
    record.replace(320, 6, mac, 6);
    const char ip[] = {'\xC0', '\xA8', '\x00', '\x07', '\xFF', '\xFF', '\xFF', '\x00'};
    record.replace(326, 8, ip, 8);
    return record;
}

class OnlineUi : public GuiTest {
protected:
    void Open(uint16_t port, StationType type = StationType::K2, const std::string& bytes = {}) {
        MainFormOptions options;
        options.port = port;
        // Upper bounds only: no test waits for them to pass.
        options.timeouts = {std::chrono::milliseconds(3000), std::chrono::milliseconds(3000),
                            std::chrono::milliseconds(6000)};
        MakeForm(options);
        OpenStation(type, bytes);
    }
    // The server is made once the window stands: its accept waits only so long.
    ScriptedServer& Serve(std::vector<Step> script) {
        server_ = std::make_unique<ScriptedServer>(std::move(script));
        form_->SetOnlinePort(server_->port());
        return *server_;
    }
    void Connect(const char* address = "127.0.0.1") {
        Find<THistoryBox>("RemoteAdrBox")->setEditText(address);
        Find<QAction>("Connect")->setChecked(true);
        form_->ConnectClick(true);
    }
    std::vector<bool> Buttons() const {
        std::vector<bool> states;
        for (const char* action : {"Status", "Info", "Upload", "Download", "Clr"}) {
            states.push_back(Find<QAction>(action)->isEnabled());
        }
        return states;
    }
    QString MessageColour() const {
        return Find<QLabel>("StationMessage")->palette().color(QPalette::Window).name();
    }

    std::unique_ptr<ScriptedServer> server_;
};

TEST_F(OnlineUi, OperationsRefuseWithoutAConnection) {
    Open(1);
    // Six Message answers are queued: one for each of the five refused buttons and one for the
    // refused connection-status display.
    for (int i = 0; i < 6; ++i) prompts_.Message();
    form_->StatusClick();
    form_->InfoClick();
    form_->UploadClick();
    form_->DownloadClick();
    form_->ClrClick();
    Find<QAction>("StatusVerbindungen")->setChecked(true);
    form_->StatusVerbindungenClick(true);
    // A refused display does not stay checked. The handler unchecks the action that the test
    // checked just before.
    EXPECT_FALSE(Find<QAction>("StatusVerbindungen")->isChecked());
    // Every recorded prompt, not just the last one, must be the same error, so no refused action
    // may answer in any other way.
    for (const PromptCall& call : prompts_.Calls()) {
        EXPECT_EQ(call.messageKind, MessageKind::Error);
        EXPECT_EQ(call.text, "Keine Verbindung !");
    }
}

TEST_F(OnlineUi, ConnectShowsTheAddressOnGreenAndEnablesTheOperations) {
    Open(1);
    // The server reads one 10-byte request and sends one reply. The same single exchange serves
    // the Status click further down, because connecting uses none of it.
    Serve({Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 2, 0xFFFF))});
    // The address is typed with spaces around it. The expected line shows it without them.
    Connect(" 127.0.0.1 ");
    EXPECT_TRUE(form_->IsConnected());
    EXPECT_EQ(Find<QLabel>("StationMessage")->text(), "Verbindung ist aufgebaut mit 127.0.0.1");
    EXPECT_EQ(MessageColour(), "#00c800");
    EXPECT_EQ(Buttons(), std::vector<bool>(5, true));
    EXPECT_TRUE(Find<QAction>("StatusVerbindungen")->isEnabled());
    // The address box stays locked as long as the window is online.
    EXPECT_FALSE(Find<THistoryBox>("RemoteAdrBox")->isEnabled());

    // The state display ignores the result field.
    form_->StatusClick();
    EXPECT_EQ(Find<QLabel>("StationMessage")->text(), "CP im Run Betrieb");

    Find<QAction>("Connect")->setChecked(false);
    form_->ConnectClick(false);
    EXPECT_FALSE(form_->IsConnected());
    // Releasing Connect reverses every change the connect made: all five buttons off, the box
    // editable, the line empty.
    EXPECT_EQ(Buttons(), std::vector<bool>(5, false));
    EXPECT_TRUE(Find<THistoryBox>("RemoteAdrBox")->isEnabled());
    EXPECT_TRUE(Find<QLabel>("StationMessage")->text().isEmpty());
}

TEST_F(OnlineUi, AnErrorEndsTheOnlineStateAsReleasingConnectDoes) {
    Open(1);
    // The reply is cut after its sixth byte and the connection is then closed, so the form never
    // receives a complete reply to its Status request.
    Serve({Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 2, 0, "", 20).substr(0, 6)), Step::Close()});
    Connect();
    form_->StatusClick();
    EXPECT_FALSE(form_->IsConnected());
    EXPECT_EQ(Find<QLabel>("StationMessage")->text(), "Connection timed out");
    EXPECT_EQ(MessageColour(), "#ff0000");
    // The error unchecks Connect just as a release would, but Connect stays enabled so a new
    // attempt is possible.
    EXPECT_FALSE(Find<QAction>("Connect")->isChecked());
    EXPECT_TRUE(Find<QAction>("Connect")->isEnabled());
    EXPECT_EQ(Buttons(), std::vector<bool>(5, false));
    EXPECT_FALSE(Find<QAction>("StatusVerbindungen")->isChecked());
    EXPECT_TRUE(Find<THistoryBox>("RemoteAdrBox")->isEnabled());
}

// The station ends a connection that stays idle while the engineer edits:
// Status connects anew without a word; once the station is gone, the line
// says that it cannot be reached, and why.
TEST_F(OnlineUi, AStationThatClosedTheIdleConnectionIsReachedAgain) {
    Open(1);
    // The first connection answers one request and is then reset. The second connection answers
    // one request, after which the server stops listening and resets, so a third connection
    // attempt is refused.
    ScriptedServer& server = Serve({Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 2, 0)), Step::Reset(),
                                    Step::Accept(), Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 3, 0)),
                                    Step::Unlisten(), Step::Reset()});
    Connect();
    form_->StatusClick();
    EXPECT_EQ(Find<QLabel>("StationMessage")->text(), "CP im Run Betrieb");

    // Waiting for three played steps ensures the reset has happened before the next click, so that
    // click finds the connection gone.
    ASSERT_TRUE(server.WaitUntilPlayed(3));
    form_->StatusClick();
    EXPECT_TRUE(form_->IsConnected());
    EXPECT_EQ(Find<QLabel>("StationMessage")->text(), "CP im Software Stop");
    EXPECT_EQ(MessageColour(), "#00c800");
    // Accepted counts the connections the server took. A count of 2 shows that the second Status
    // built a new connection.
    EXPECT_EQ(server.Accepted(), 2);

    // All eight steps, including Unlisten, must be played before the last click, so that its
    // reconnect is refused and not accepted.
    ASSERT_TRUE(server.WaitUntilPlayed(8));
    form_->StatusClick();
    EXPECT_FALSE(form_->IsConnected());
    EXPECT_EQ(Find<QLabel>("StationMessage")->text(), "Station nicht erreichbar: Connection refused");
    EXPECT_EQ(MessageColour(), "#ff0000");
    EXPECT_EQ(Buttons(), std::vector<bool>(5, false));
    EXPECT_TRUE(Find<THistoryBox>("RemoteAdrBox")->isEnabled());
    // The refused attempt was never accepted, so the count stays at 2.
    EXPECT_EQ(server.Accepted(), 2);
}

// Once the station has closed the idle connection, the line says so on
// neutral grey while the window stays online; the next action connects
// anew and the line is green again, and the new connection is watched too.
TEST_F(OnlineUi, TheLineSaysWhenTheStationClosedTheIdleConnection) {
    const char* idle = "Verbindung ruht (127.0.0.1): wird bei der n\u00E4chsten Aktion neu aufgebaut";
    // An abrupt reset and an orderly close must both lead to the same grey idle line.
    const std::pair<const char*, Step> closes[] = {{"aborted", Step::Reset()}, {"closed", Step::Close()}};
    for (const auto& [what, close] : closes) {
        SCOPED_TRACE(what);
        Open(1);
        // The second reply serves the Clr click below. The same kind of close then ends the second
        // connection too.
        ScriptedServer& server = Serve({Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 2, 0)), close, Step::Accept(),
                                        Step::Receive(10), Step::Send(Reply(0x61, 1, 3, 0, 0)), close});
        Connect();
        form_->StatusClick();
        ASSERT_TRUE(server.WaitUntilPlayed(3));
        // The line changes only once the form notices the close, so the test runs the event loop
        // for up to 5 s. On failure, the streamed text shows what the line held instead.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Find<QLabel>("StationMessage")->text() == idle; }, 5000))
            << Find<QLabel>("StationMessage")->text().toStdString();
        EXPECT_EQ(MessageColour(), "#c0c0c0");
        // While idle, the window still counts as connected, so Connect stays checked and the
        // buttons stay enabled.
        EXPECT_TRUE(form_->IsConnected());
        EXPECT_TRUE(Find<QAction>("Connect")->isChecked());
        EXPECT_EQ(Buttons(), std::vector<bool>(5, true));

        prompts_.ClearCalls();
        // Ask(true) answers the clear question and Message takes the result, which shows that the
        // reconnect happened without any extra prompt.
        prompts_.Ask(true).Message();
        form_->ClrClick();
        EXPECT_EQ(prompts_.Messages(), std::vector<QString>{"Datenbasis gel\u00F6scht"});
        EXPECT_EQ(Find<QLabel>("StationMessage")->text(), "Verbindung ist aufgebaut mit 127.0.0.1");
        EXPECT_EQ(MessageColour(), "#00c800");
        // The clear was sent over the second accepted connection, and the line turned green again.
        EXPECT_EQ(server.Accepted(), 2);

        // Seven played steps means the second connection has been closed as well, and the grey
        // line must appear for it too.
        ASSERT_TRUE(server.WaitUntilPlayed(7));
        EXPECT_TRUE(QTest::qWaitFor([&] { return Find<QLabel>("StationMessage")->text() == idle; }, 5000))
            << Find<QLabel>("StationMessage")->text().toStdString();
        Find<QAction>("Connect")->setChecked(false);
        form_->ConnectClick(false);
        // The server and then the form are destroyed, so the next pass starts with a new window
        // and a new port.
        server_.reset();
        form_.reset();
    }
}

// The line is drawn anew at a language switch, whatever it shows.
TEST_F(OnlineUi, TheLineFollowsALanguageSwitch) {
    Open(1);
    // After one Status exchange the connection is reset and the server stops listening. The
    // "unreachable" case relies on that refused reconnect.
    ScriptedServer& server =
        Serve({Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 2, 0)), Step::Reset(), Step::Unlisten()});
    // The cases run in order, and each builds on the state the one before it left behind, so they
    // cannot be reordered.
    const struct {
        const char* what;
        std::function<void()> bring;
        const char* german;
        const char* english;
        const char* colour;
    } cases[] = {
        {"connected", [&] { Connect(); }, "Verbindung ist aufgebaut mit 127.0.0.1", "Connected with 127.0.0.1",
         "#00c800"},
        {"state", [&] { form_->StatusClick(); }, "CP im Run Betrieb", "CP in run operation", "#00c800"},
        {"idle",
         [&] {
             // Four played steps include Unlisten, so the refused reconnect in the next case is
             // certain.
             ASSERT_TRUE(server.WaitUntilPlayed(4));
             ASSERT_TRUE(QTest::qWaitFor([&] { return MessageColour() == "#c0c0c0"; }, 5000));
         },
         "Verbindung ruht (127.0.0.1): wird bei der n\u00E4chsten Aktion neu aufgebaut",
         "Connection idle (127.0.0.1): reconnects at the next action", "#c0c0c0"},
        {"unreachable", [&] { form_->StatusClick(); }, "Station nicht erreichbar: Connection refused",
         "Station cannot be reached: Connection refused", "#ff0000"},
        {"refused address", [&] { Connect("plc.local"); }, "Ip-Adresse ung\u00FCltig", "Ip-Address invalid",
         "#ff0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.bring();
        EXPECT_EQ(Find<QLabel>("StationMessage")->text().toStdString(), c.german);
        // Switching to English and back must change only the text. The colour must stay what the
        // case set.
        Find<QAction>("Englisch")->trigger();
        EXPECT_EQ(Find<QLabel>("StationMessage")->text().toStdString(), c.english);
        EXPECT_EQ(MessageColour(), c.colour);
        Find<QAction>("Deutsch")->trigger();
        EXPECT_EQ(Find<QLabel>("StationMessage")->text().toStdString(), c.german);
        EXPECT_EQ(MessageColour(), c.colour);
    }
}

// No server is started: both addresses must be refused by the form itself before any connection is
// made.
TEST_F(OnlineUi, AddressesThatCannotWorkAreRefusedBeforeConnecting) {
    const struct {
        const char* address;
        const char* text;
    } cases[] = {{"plc.local", "Ip-Adresse ung\u00FCltig"}, {"0.0.0.0", "Cannot assign request address"}};
    Open(1);
    for (const auto& c : cases) {
        Connect(c.address);
        EXPECT_EQ(Find<QLabel>("StationMessage")->text(), c.text);
        EXPECT_EQ(MessageColour(), "#ff0000");
        EXPECT_FALSE(form_->IsConnected());
    }
}

TEST_F(OnlineUi, InfoShowsTheStationAndTheLocalComputer) {
    Open(1);
    // The name literal is split after the \xFC escape because a following "f" would otherwise be
    // read as a further hex digit of that escape.
    Serve({Step::Receive(10), Step::Send(Reply(0x62, 2, 1, 0, 0, IdentRecord("Pr\xFC" "fstand")))});
    Connect();
    // Exec runs this check while the info dialog is open. Column 1, rows 1 to 4 hold the name, the
    // six bytes at offset 320, and the two halves of the eight bytes at offset 326.
    prompts_.Exec([](QDialog& dialog) {
        auto& info = static_cast<TInfoForm&>(dialog);
        EXPECT_EQ(TInfoForm::CellText(info.IdentGrid, 1, 1), "Pr\u00FCfstand");
        EXPECT_EQ(TInfoForm::CellText(info.IdentGrid, 1, 2), "001BAC1020FF");
        EXPECT_EQ(TInfoForm::CellText(info.IdentGrid, 1, 3), "192.168.0.7");
        EXPECT_EQ(TInfoForm::CellText(info.IdentGrid, 1, 4), "255.255.255.0");
        EXPECT_EQ(info.Version->toPlainText(), "V 1.0.0");
        // The local computer's rows depend on the machine running the test, so only that they are
        // filled is checked.
        EXPECT_FALSE(TInfoForm::CellText(info.LocalGrid, 1, 2).isEmpty());
        EXPECT_FALSE(TInfoForm::CellText(info.LocalGrid, 1, 3).isEmpty());
    });
    form_->InfoClick();
    EXPECT_EQ(prompts_.Calls().back().caption, "TInfoForm");
}

std::string K2File(const std::string& name) {
    StationFile file = NewStationFile(StationType::K2);
    file.Write("Station", "Name", name);
    return file.Bytes();
}

TEST_F(OnlineUi, UploadsReplaceNothingBeforeTheyAreComplete) {
    const std::string good = K2File("Oben");
    const struct {
        const char* what;
        std::string reply;
        bool blocked;  // a non-empty directory in the file's place
        const char* message;
    } cases[] = {
        {"empty", Reply(0x61, 1, 1, 0, 0), false, "Datei ist nicht vorhanden !"},
        {"no ident", Reply(0x61, 1, 1, 0, 0, "[Station]\r\nName=x\r\n"), false, "Datei ist nicht vorhanden !"},
        {"error result", Reply(0x61, 1, 1, 0, 0xFFFE), false, "CP-Fehler in der Datenbasis"},
        {"write failure", Reply(0x61, 1, 1, 0, 0, good), true, "Fehler bei Datei schreiben  IOResult= "},
        {"success", Reply(0x61, 1, 1, 0, 0, good), false, "Upload: "},
    };
    // Each case gets its own window, server and project folder. The folder is removed at the end
    // of the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(1);
        Serve({Step::Receive(10), Step::Send(c.reply)});
        const fs::path target = project_ / "back.prj";
        if (c.blocked) {
            // A directory with content in the file's place makes writing the uploaded file fail.
            fs::create_directories(target / "inside");
            prompts_.SaveFile(Q(target)).Ask(true).Message();
        } else {
            // Without a block, the target already holds an older station ("Alt") shown in the
            // window, so the test can prove that a failed upload left it unchanged.
            WriteBytes(target, K2File("Alt"));
            OpenFolder(project_);
            SelectStation(path_);
            prompts_.SaveFile(Q(target)).Ask(true).Message();
        }
        // A blocked target has no file to compare, so nothing is read in that case.
        const std::string before = c.blocked ? std::string() : ReadBytes(target);
        Connect();
        form_->UploadClick();
        ASSERT_FALSE(prompts_.Messages().empty());
        // Only the start of the message is compared, because the texts can go on with a byte count
        // or an IOResult value.
        EXPECT_TRUE(prompts_.Messages().back().startsWith(c.message)) << prompts_.Messages().back().toStdString();
        const std::string what = c.what;
        if (what == "success") {
            // A successful upload reports the size of the received file, good.size(), followed by
            // " Bytes".
            EXPECT_EQ(prompts_.Messages().back(), "Upload: " + QString::number(good.size()) + " Bytes");
            EXPECT_EQ(prompts_.Calls().back().caption, "Remote");
            EXPECT_EQ(ReadBytes(target), good);
            // After success the window switches to the new file, shows its station name "Oben" and
            // selects it in the tree.
            EXPECT_EQ(form_->CurrentPath(), target);
            EXPECT_EQ(Find<QLineEdit>("Name")->text(), "Oben");
            EXPECT_TRUE(Item(target)->isSelected());
        } else if (!c.blocked) {
            EXPECT_EQ(ReadBytes(target), before);
            // Every failure except the error-result case is also expected under the caption
            // "Upload-Fehler".
            if (what != "error result") { EXPECT_EQ(prompts_.Calls().back().caption, "Upload-Fehler"); }
        }
        // The form is destroyed before its project folder is removed.
        form_.reset();
        fs::remove_all(project_);
    }
}

TEST_F(OnlineUi, DownloadSendsTheSavedFileAfterItsWarnings) {
    Open(0);
    // A 240-character cell in an e-mail line and a TCP line edited to "225" are what the download
    // later warns about, after its overwrite question.
    form_->EMailDefaultLine(1);
    form_->Grid(T::EMail)->SetCell(6, 1, QString(240, QLatin1Char('b')));
    form_->TcpDefaultLine(1);
    form_->Grid(T::Tcp)->SetCell(3, 1, "225");
    // The edits are saved to path_ first, and the second window opens those saved bytes.
    ASSERT_TRUE(form_->SaveClick(false));
    const std::string bytes = ReadBytes(path_);
    form_.reset();
    // The same station again, in a window of its own.
    Open(1, StationType::K2, bytes);
    // The server expects a 10-byte header followed by the whole file, and nothing more.
    ScriptedServer& server = Serve({Step::Receive(10 + bytes.size()), Step::Send(Reply(0x61, 1, 2, 0, 0))});
    Connect();
    // Ask(true) confirms the overwrite. The three Message answers take the two warnings and the
    // completion note, in that order.
    prompts_.Ask(true).Message().Message().Message();
    form_->DownloadClick();
    // Exactly four prompts are expected, so any extra warning or question would fail the test.
    ASSERT_EQ(prompts_.Calls().size(), 4u);
    EXPECT_EQ(prompts_.Calls()[0].caption, "\u00DCberschreiben");
    EXPECT_EQ(prompts_.Calls()[0].text, "Remote \u00FCberschreiben ?");
    EXPECT_TRUE(prompts_.Calls()[1].text.startsWith("Local IDs"));
    EXPECT_TRUE(prompts_.Calls()[2].text.startsWith("Zeilen \u00FCber 255 Bytes"));
    EXPECT_EQ(prompts_.Calls()[3].text, "Download abgeschlossen");
    EXPECT_EQ(prompts_.Calls()[3].caption, "Remote");
    Find<QAction>("Connect")->setChecked(false);
    form_->ConnectClick(false);
    // Received is read after disconnecting, once the server holds everything the form sent.
    const std::string received = server.Received();
    // The implicit save before the download moves sections, never changes the size.
    ASSERT_EQ(received.size(), 10 + bytes.size());
    // The payload is the file as it stands on disk after the implicit save.
    EXPECT_EQ(received.substr(10), ReadBytes(path_));
    // The request header starts with bytes 0x61, 0x01 and 0x02, the same first three values the
    // scripted reply is built from.
    EXPECT_EQ(received.substr(0, 3), "\x61\x01\x02");
}

TEST_F(OnlineUi, ClearAsksAndReportsItsResult) {
    Open(1);
    Serve({Step::Receive(10), Step::Send(Reply(0x61, 1, 3, 0, 0)), Step::Receive(10),
           Step::Send(Reply(0x61, 1, 3, 0, 0xFFFB))});
    Connect();
    // The first clear is declined, so no request is sent. The script's first exchange therefore
    // serves the second click.
    prompts_.Ask(false);
    form_->ClrClick();
    prompts_.Ask(true).Message().Ask(true).Message();
    form_->ClrClick();
    form_->ClrClick();
    const auto messages = prompts_.Messages();
    // A declined clear reports nothing, so only the two accepted clears produce messages.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Datenbasis gel\u00F6scht");
    EXPECT_EQ(messages[1], "CP-Flashfehler");
    // The first prompt of all is the clear question.
    EXPECT_EQ(prompts_.Calls()[0].text, "Daten im Remote-Partner l\u00F6schen ?");
}

TEST_F(OnlineUi, TheConnectionStatusDisplayFillsColumnZero) {
    // Five 12-byte records and a three-byte tail shorter than a record. The expected cells show
    // -1, 3 and 0, the statuses of the first three records, whose ids match the ids set below. The
    // 9 and the 4 of the other two records do not appear.
    const std::string records = Record(13, 5, -1) + Record(40, 7, 3) + Record(50, 2, 0) + Record(31, 5, 9) +
                                Record(13, 99, 4) + std::string("\x0D\x00\x00", 3);
    Open(1);
    // The ident exchange comes first so the station name can be compared. Two more exchanges fill
    // the display, and the fourth reply, with 0xFFFF in the result field, ends it at the timer
    // tick.
    Serve({Step::Receive(10), Step::Send(Reply(0x62, 2, 1, 0, 0, IdentRecord("Presse"))),
                           Step::Receive(10), Step::Send(Reply(0x62, 6, 2, 0, 0)), Step::Receive(10),
                           Step::Send(Reply(0x62, 1, 1, 0, 0, records)), Step::Receive(10),
                           Step::Send(Reply(0x62, 1, 1, 0, 0xFFFF))});
    // The name matches the ident record "Presse", which lets the display start. The next test uses
    // a different name.
    Find<QLineEdit>("Name")->setText("Presse");
    form_->TcpDefaultLine(1);
    form_->Grid(T::Tcp)->SetCell(3, 1, "5");
    form_->SerDefaultLine(1);
    form_->Grid(T::Serial)->SetCell(2, 1, "7");
    form_->EMailDefaultLine(1);
    form_->Grid(T::EMail)->SetCell(2, 1, "2");
    // Column 0 of the TCP line is emptied first, so the "-1" below can only have been written by
    // the display.
    form_->Grid(T::Tcp)->SetCell(0, 1, "");
    Connect();
    Find<QAction>("StatusVerbindungen")->setChecked(true);
    form_->StatusVerbindungenClick(true);
    EXPECT_TRUE(Find<QAction>("StatusVerbindungen")->isChecked());
    EXPECT_TRUE(Find<QTimer>("StatusTimer")->isActive());
    // The display polls once every 1000 ms.
    EXPECT_EQ(Find<QTimer>("StatusTimer")->interval(), 1000);
    for (const T table : {T::Tcp, T::Serial, T::EMail}) {
        EXPECT_EQ(form_->Grid(table)->Cell(0, 0), "Status");
        // While running, the display widens column 0 to 70 and titles it "Status" in every table.
        EXPECT_EQ(form_->GridView(table)->columnWidth(0), 70);
    }
    // Each status is written after five leading spaces, so -1 becomes "     -1".
    EXPECT_EQ(form_->Grid(T::Tcp)->Cell(0, 1), "     -1");
    EXPECT_EQ(form_->Grid(T::Serial)->Cell(0, 1), "     3");
    EXPECT_EQ(form_->Grid(T::EMail)->Cell(0, 1), "     0");
    // While the display runs, all five buttons and Connect are locked.
    EXPECT_EQ(Buttons(), std::vector<bool>(5, false));
    EXPECT_FALSE(Find<QAction>("Connect")->isEnabled());

    // A non-zero status result ends the display in all three tables.
    prompts_.Message();
    // The tick is called directly instead of waiting on the timer. It uses the fourth exchange,
    // whose 0xFFFF result brings "CP-Systemfehler".
    form_->StatusTimerTick();
    EXPECT_EQ(prompts_.Messages().back(), "CP-Systemfehler");
    EXPECT_FALSE(Find<QAction>("StatusVerbindungen")->isChecked());
    EXPECT_FALSE(Find<QTimer>("StatusTimer")->isActive());
    for (const T table : {T::Tcp, T::Serial, T::EMail}) {
        EXPECT_EQ(form_->Grid(table)->Cell(0, 0), "");
        // Ending the display blanks the column title and narrows column 0 back to 20.
        EXPECT_EQ(form_->GridView(table)->columnWidth(0), 20);
    }
    EXPECT_EQ(Buttons(), std::vector<bool>(5, true));
    EXPECT_TRUE(Find<QAction>("Connect")->isEnabled());
}

TEST_F(OnlineUi, AnotherStationNameLeavesTheDisplayOff) {
    Open(1);
    // The station answers with the name "Andere", which differs from the "Presse" typed below.
    Serve({Step::Receive(10), Step::Send(Reply(0x62, 2, 1, 0, 0, IdentRecord("Andere")))});
    Find<QLineEdit>("Name")->setText("Presse");
    Connect();
    prompts_.Message();
    Find<QAction>("StatusVerbindungen")->setChecked(true);
    form_->StatusVerbindungenClick(true);
    EXPECT_EQ(prompts_.Messages().back(), "Verbindungen inkonsistent");
    EXPECT_FALSE(Find<QAction>("StatusVerbindungen")->isChecked());
    EXPECT_FALSE(Find<QTimer>("StatusTimer")->isActive());
    // The refused display writes nothing into the tables.
    EXPECT_EQ(form_->Grid(T::Tcp)->Cell(0, 0), "");
}

// Bad values are marked where they stand, kept by a save, and stop a
// download with the list of them; their good neighbours pass.
TEST_F(OnlineUi, BadValuesAreMarkedSavedAndRefuseTheDownload) {
    Open(0);
    // 0x7F separates the values inside one cell, as it does in the station file's lines.
    const QString o(QChar(0x7F));
    form_->Grid(T::Tcp)->SetRowCount(3);
    form_->TcpDefaultLine(1);
    form_->TcpDefaultLine(2);
    TextGrid* tcp = form_->Grid(T::Tcp);
    tcp->SetCell(8, 1, "65536");      // its neighbour 65535 in row 2 passes
    tcp->SetCell(8, 2, "65535");
    tcp->SetCell(9, 1, "256.1.1.1");  // and 255.1.1.1
    tcp->SetCell(9, 2, "255.1.1.1");
    // Among the 0x7F-separated values, the expected list names "abc", "99999999999" and "-5" as
    // bad, while 0, 10 and 200 pass.
    tcp->SetCell(10, 1, "abc" + o + "0" + o + "0" + o + "99999999999" + o + "-5" + o + "10" + o + "200" + o);
    Find<THistoryBox>("IPAdrBox")->setEditText("999.1.1.1");
    Find<THistoryBox>("SubnetBox")->setEditText("255.0.255.0");
    Find<THistoryBox>("GatewayBox")->setEditText("255.255.255.0");
    // Grid row 1, column 8 is model index (0, 8). Its tooltip names the line and the column, and
    // its background marks it.
    EXPECT_EQ(tcp->data(tcp->index(0, 8), Qt::ToolTipRole).toString().toStdString(),
              "TCP/IP 1, Fremder Port: \"65536\", erwartet einen Port 0-65535");
    EXPECT_TRUE(tcp->data(tcp->index(0, 8), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(tcp->data(tcp->index(1, 8), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(tcp->data(tcp->index(1, 9), Qt::BackgroundRole).isValid());
    // A mask whose ones are not contiguous is marked, and its tooltip ends with the explanation.
    EXPECT_TRUE(Find<THistoryBox>("SubnetBox")->toolTip().endsWith("zusammenh\u00E4ngend)"));
    EXPECT_FALSE(Find<THistoryBox>("GatewayBox")->toolTip().contains("erwartet"));

    // Work in progress is saved as it is.
    ASSERT_TRUE(form_->SaveClick(false));
    // The save keeps the bad mask and the bad port exactly as typed.
    EXPECT_EQ(StationFile::Load(path_)->Read("Station", "IpMask", ""), "255.0.255.0");
    EXPECT_NE(StationFile::Load(path_)->Read("TCP-Connections", "C1", "").find("65536"), std::string::npos);

    // An empty script only accepts the connection. The download must be refused before any request
    // is sent.
    Serve({});
    Connect();
    prompts_.Message();
    form_->DownloadClick();
    // The list is the only prompt: there is no overwrite question before it.
    ASSERT_EQ(prompts_.Messages().size(), 1u);
    // The station's addresses come first, then the bad TCP cells in column order. The valid
    // gateway is not listed.
    EXPECT_EQ(prompts_.Messages()[0].toStdString(),
              "Download abgelehnt: Werte, die die Station nicht lesen kann:\n"
              "Stationsadresse: \"999.1.1.1\", erwartet eine IPv4-Adresse (vier Zahlen 0-255)\n"
              "Subnet: \"255.0.255.0\", erwartet eine Subnetzmaske (vier Zahlen 0-255, die Einsen zusammenh\u00E4ngend)\n"
              "TCP/IP 1, Fremder Port: \"65536\", erwartet einen Port 0-65535\n"
              "TCP/IP 1, Fremde IP-Adr: \"256.1.1.1\", erwartet eine IPv4-Adresse (vier Zahlen 0-255) oder, mit DNS, "
              "einen Hostnamen\n"
              "TCP/IP 1, Zeit: \"abc\", erwartet eine Zahl 0-2147483647\n"
              "TCP/IP 1, Keepalive: \"99999999999\", erwartet eine Zahl 0-2147483647\n"
              "TCP/IP 1, Wiederholungen: \"-5\", erwartet eine Zahl 0-2147483647");
    Find<QAction>("Connect")->setChecked(false);
    form_->ConnectClick(false);
}

// The lines "D" writes into each table pass every check: the download
// asks, sends and reports, and warns about nothing.
TEST_F(OnlineUi, DefaultLinesDownloadWithoutAWarning) {
    Open(0);
    for (const T table : {T::Tcp, T::Serial, T::EMail}) {
        // Each table gets two lines below the title row, and each is filled by the "D" action on
        // its current cell.
        form_->Grid(table)->SetRowCount(3);
        ShowTab(table);
        for (const int row : {1, 2}) {
            // Grid row 1 is model row 0, hence row - 1.
            Find<QTableView>(table == T::Tcp ? "TcpGrid" : table == T::Serial ? "SerGrid" : "EMailGrid")
                ->setCurrentIndex(form_->Grid(table)->index(row - 1, 1));
            form_->DefaultLineClick();
        }
    }
    ASSERT_TRUE(form_->SaveClick(false));
    const std::string bytes = ReadBytes(path_);
    Serve({Step::Receive(10 + bytes.size()), Step::Send(Reply(0x61, 1, 2, 0, 0))});
    Connect();
    // Only the overwrite question and the completion are answered. Any warning would add a message
    // and break the comparison below.
    prompts_.Ask(true).Message();
    form_->DownloadClick();
    EXPECT_EQ(prompts_.Messages(), std::vector<QString>{"Download abgeschlossen"});
    Find<QAction>("Connect")->setChecked(false);
    form_->ConnectClick(false);
}

// A station too large to download is refused before anything else: no
// question, and none of its thousands of Local ID warnings first.
TEST_F(OnlineUi, ATooLargeStationIsRefusedBeforeAnyList) {
    std::string bytes = "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlTcp=3000\r\n[TCP-Connections]\r\n";
    for (int i = 1; i <= 3000; ++i) {
        // The literals are split after each \x7F because a following digit would otherwise become
        // part of the hex escape.
        bytes += "C" + std::to_string(i) +
                 "=TCP\x7FName\x7F" "5\x7FPassive\x7FSend/Receive\x7FSOCKET\x7F" "0\x7F" "0\x7F" "0.0.0.0\x7F"
                 "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F" "0\x7F\r\n";
    }
    Open(0, StationType::K2, bytes);
    Serve({});
    Connect();
    // As loaded, the file goes as it is; changed, as its save will write it.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        // Changing a cell makes the size check measure the file as a save would write it, not the
        // loaded bytes.
        if (changed) form_->Grid(T::Tcp)->SetCell(2, 1, "Leitrechner");
        prompts_.ClearCalls();
        prompts_.Message();
        form_->DownloadClick();
        ASSERT_EQ(prompts_.Calls().size(), 1u);
        EXPECT_EQ(prompts_.Calls()[0].messageKind, MessageKind::Error);
        const QString text = prompts_.Calls()[0].text;
        EXPECT_TRUE(text.startsWith("Datei zu gro\u00DF: ")) << text.toStdString();
        // The message states the limit of 65525 bytes.
        EXPECT_TRUE(text.endsWith(" Bytes, h\u00F6chstens 65525 Bytes")) << text.toStdString();
        if (!changed) {
            // Unchanged, the reported size is exactly the size of the loaded file.
            EXPECT_TRUE(text.contains(QString::number(bytes.size()))) << text.toStdString();
        }
    }
    // A refused download saves nothing, so the file on disk still holds the loaded bytes.
    EXPECT_EQ(ReadBytes(path_), bytes);
    Find<QAction>("Connect")->setChecked(false);
    form_->ConnectClick(false);
}

// The maintenance port of the ini file, VANRIX_MAINT_PORT over it, and an
// address box holding "address:port" over both.
TEST_F(OnlineUi, AStationOnAnotherMaintenancePortIsReached) {
    // Pass 0 takes the port from the ini file, pass 1 from the environment over an ini port of
    // 7777, and pass 2 from "address:port" over that same ini port.
    for (const int way : {0, 1, 2}) {
        SCOPED_TRACE(way);
        // The server starts first because here its port reaches the form through the settings, not
        // through Serve.
        ScriptedServer server({Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 4, 0))});
        const std::string port = std::to_string(server.port());
        // In passes 1 and 2 the ini file names 7777 and not the server's port, so connecting
        // proves the other source took precedence.
        WriteBytes(Settings(), way == 0 ? "[Online]\r\nPort=" + port + "\r\n" : "[Online]\r\nPort=7777\r\n");
        if (way == 1) qputenv("VANRIX_MAINT_PORT", QByteArray::fromStdString(port));
        MakeForm();  // the port from the ini file and the environment
        // The variable is removed right after the form has read it, so later passes and tests do
        // not see it.
        qunsetenv("VANRIX_MAINT_PORT");
        Find<THistoryBox>("RemoteAdrBox")->setEditText(way == 2 ? QString::fromStdString("127.0.0.1:" + port)
                                                                : QStringLiteral("127.0.0.1"));
        // Enter in the address connects.
        QTest::keyClick(Find<THistoryBox>("RemoteAdrBox")->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(form_->IsConnected());
        form_->StatusClick();
        EXPECT_EQ(Find<QLabel>("StationMessage")->text(), "CP im Hardware Stop");
        Find<QAction>("Connect")->setChecked(false);
        form_->ConnectClick(false);
        // The form goes before this pass's server, which ends with the loop body.
        form_.reset();
    }
}

}  // namespace
}  // namespace vanrix::qox::testing
