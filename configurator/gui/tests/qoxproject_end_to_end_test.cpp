// qoxproject against the real runtime: the command-line test host runs it in
// a temporary data directory with every port on a free port, QTest drives
// the window in-process, and the maintenance service's own Python client is
// the independent witness. Real time, generous bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include <chrono>
#include <cstdio>

#include "configurator/gui/grid_delegate.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/info_form.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"

// Comes before the include, since a macro takes effect only on the lines after it.
#define VANRIX_TESTHOST_PATH VANRIX_TESTHOST
#include "tools/tests/host_process.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vanrix::testing::FreePort;
using T = ConnectionTable;

// Runs the witness script against the given maintenance port and returns its standard output, one
// entry per line with trailing newlines removed. Standard error is not captured. A failed popen
// gives an empty vector, which the caller's check for six lines reports as a failure. A line
// longer than 1023 characters would arrive as several entries.
std::vector<std::string> Witness(int port) {
    const std::string command = std::string("python3 '") + VANRIX_SOURCE_DIR +
                                "/configurator/gui/tests/witness_ident.py' '" + VANRIX_SOURCE_DIR + "/tools/tests' " +
                                std::to_string(port);
    std::vector<std::string> lines;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text = line;
            while (!text.empty() && text.back() == '\n') text.pop_back();
            lines.push_back(text);
        }
        ::pclose(pipe);
    }
    return lines;
}

// Upper-case hex of raw bytes, so the version text can be compared with the witness's hex: the two
// bytes "AB" become "4142".
QString Hex(const std::string& bytes) {
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex().toUpper());
}

QString Dotted(const std::string& hex) {
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(hex));
    QStringList parts;
    for (const char b : bytes) parts.append(QString::number(static_cast<uint8_t>(b)));
    return parts.join('.');
}

// Row 0 of each grid is its header, so collection starts at row 1, and RowCells drops column 0.
// The four tables are walked in a fixed order, so two snapshots compare element by element.
std::vector<QStringList> AllCells(const TMainForm& form) {
    std::vector<QStringList> cells;
    for (const T table : {T::Tcp, T::Tp4, T::Serial, T::EMail}) {
        for (int r = 1; r < form.Grid(table)->RowCount(); ++r) cells.push_back(form.Grid(table)->RowCells(r));
    }
    return cells;
}

// Each helper first sets the action's check state the way a click would, then calls the form's
// handler itself with the same value.
class EndToEnd : public GuiTest {
protected:
    void Connect(const char* address = "127.0.0.1") {
        Find<THistoryBox>("RemoteAdrBox")->setEditText(address);
        Find<QAction>("Connect")->setChecked(true);
        form_->ConnectClick(true);
    }
    void Release() {
        Find<QAction>("Connect")->setChecked(false);
        form_->ConnectClick(false);
    }
    void PressStatusDisplay(bool down) {
        Find<QAction>("StatusVerbindungen")->setChecked(down);
        form_->StatusVerbindungenClick(down);
    }
    // The status label's background as #rrggbb. The test expects green #00c800 when connected and
    // red #ff0000 after a failure.
    QString Colour() const { return Find<QLabel>("StationMessage")->palette().color(QPalette::Window).name(); }
};

TEST_F(EndToEnd, ConnectDownloadInfoStatusUploadClearAndFailures) {
    const fs::path data = Dir() / "data";
    fs::create_directories(data);
    const int port = FreePort();
    vanrix::testing::HostProcess host({{"VANRIX_DATA_DIR", data.string()},
                                       {"VANRIX_MAINT_PORT", std::to_string(port)},
                                       {"VANRIX_S7_PORT", std::to_string(FreePort())},
                                       {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())},
                                       {"VANRIX_REALTIME", "0"},
                                       {"LD_LIBRARY_PATH", VANRIX_RUNTIME_DIR}});
    // Blocks up to 30 s until the host reports that startup returned, so the maintenance port is
    // listening before the form connects.
    host.ReadUntil("host: fncStartup returned ", 30000);

    MainFormOptions options;
    options.port = static_cast<uint16_t>(port);
    MakeForm(options);
    const QLabel* message = Find<QLabel>("StationMessage");
    const fs::path project = MakeProject();
    OpenFolder(project);

    // 1. Connect.
    const std::vector<std::string> witness = Witness(port);
    // Six lines are needed. Index 1 is compared as hex with the version text, 2 with the second
    // identity cell, 3 and 4 as dotted numbers, and 5 as the registered-connection count.
    ASSERT_EQ(witness.size(), 6u) << "the Python witness could not read the identification";
    // The S7 server's five connections (ids 225 to 234) are the registered
    // connections the status display shows; a runtime built without them
    // lists none.
    const bool registered = witness[5] != "0";
    Connect();
    ASSERT_TRUE(form_->IsConnected()) << message->text().toStdString();
    EXPECT_EQ(message->text(), "Verbindung ist aufgebaut mit 127.0.0.1");
    EXPECT_EQ(Colour(), "#00c800");
    form_->StatusClick();
    EXPECT_EQ(message->text(), "CP im Idle Betrieb");

    // 2. Download of a K2 station made through the window.
    const fs::path press7 = project / "press7.prj";
    // Queued before KalvosNeuClick, which asks for a file name through the prompts; the answer
    // makes the new station press7.prj in the project folder.
    prompts_.SaveFile(Q(press7));
    form_->KalvosNeuClick();
    SelectStation(press7);
    Find<QLineEdit>("Name")->setText(QString::fromUtf8("Pr\xC3\xBC" "fstand 7"));
    TextGrid* tcp = form_->Grid(T::Tcp);
    // Five rows are the header plus four data lines, filled as rows 1 to 4. Each TcpDefaultLine(n)
    // fills line n, so the cell overrides for that line must come after it.
    tcp->SetRowCount(5);
    form_->TcpDefaultLine(1);
    tcp->SetCell(3, 1, "225");
    form_->TcpDefaultLine(2);
    tcp->SetCell(3, 2, "5");
    // A passive FETCH/WRITE line on a free port and a UDP line, whose
    // status step 4 follows.
    const int fetchPort = FreePort();
    form_->TcpDefaultLine(3);
    tcp->SetCell(3, 3, "7");
    tcp->SetCell(5, 3, "Fetch/Write S7");
    tcp->SetCell(7, 3, QString::number(fetchPort));
    form_->TcpDefaultLine(4);
    tcp->SetCell(1, 4, "UDP");
    tcp->SetCell(3, 4, "9");
    tcp->SetCell(7, 4, QString::number(FreePort()));
    tcp->SetCell(8, 4, QString::number(FreePort()));
    tcp->SetCell(9, 4, "127.0.0.1");
    form_->EMailDefaultLine(1);
    form_->Grid(T::EMail)->SetCell(6, 1, "Level = high");
    // The queued order must match the prompts as they come: a yes to the question, then the
    // local-ID warning and the completion message checked just below.
    prompts_.Ask(true).Message().Message();
    form_->DownloadClick();
    ASSERT_EQ(prompts_.Messages().size(), 2u);
    EXPECT_TRUE(prompts_.Messages()[0].startsWith(QString::fromUtf8("Local IDs, die nicht funktionieren")));
    EXPECT_EQ(prompts_.Messages()[1], "Download abgeschlossen");
    // The runtime's data directory now holds the downloaded station, byte for byte the same as the
    // project file.
    EXPECT_EQ(ReadBytes(data / "STATION@ST.PRJ"), ReadBytes(press7));
    form_->StatusClick();
    EXPECT_EQ(message->text(), "CP im Run Betrieb");

    // 3. Info.
    prompts_.Exec([&](QDialog& dialog) {
        auto& info = static_cast<TInfoForm&>(dialog);
        EXPECT_EQ(TInfoForm::CellText(info.IdentGrid, 1, 1), QString::fromUtf8("Pr\xC3\xBC" "fstand 7"));
        EXPECT_EQ(TInfoForm::CellText(info.IdentGrid, 1, 2), Qs(witness[2]));
        EXPECT_EQ(TInfoForm::CellText(info.IdentGrid, 1, 3), Dotted(witness[3]));
        EXPECT_EQ(TInfoForm::CellText(info.IdentGrid, 1, 4), Dotted(witness[4]));
        EXPECT_EQ(Hex(info.Version->toPlainText().toStdString()), Qs(witness[1]));
    });
    form_->InfoClick();

    // 4. Connection status.
    int polls = 0;
    // Counts the status timer's ticks so the test can later wait for real polls instead of
    // sleeping a fixed time.
    QObject::connect(Find<QTimer>("StatusTimer"), &QTimer::timeout, [&polls] { ++polls; });
    PressStatusDisplay(true);
    ASSERT_TRUE(form_->StatusDisplayOn());
    for (const T table : {T::Tcp, T::Serial, T::EMail}) {
        EXPECT_EQ(form_->Grid(table)->Cell(0, 0), "Status");
        // The status column widens to 70 while the display is on and returns to 20 when it is off.
        EXPECT_EQ(form_->GridView(table)->columnWidth(0), 70);
    }
    if (registered) {
        // The status text is right-aligned to seven characters, so -2 appears as five spaces then
        // "-2".
        EXPECT_TRUE(QTest::qWaitFor([&] { return tcp->Cell(0, 1) == "     -2"; }, 3000))
            << tcp->Cell(0, 1).toStdString();
        EXPECT_EQ(StatusIconIndex(T::Tcp, *tcp, 1, true), 1);
        // The passive line shows -1 until a partner links, then 0, then
        // the jobs it served since the last poll; the UDP line is up.
        EXPECT_TRUE(QTest::qWaitFor([&] { return tcp->Cell(0, 3).trimmed() == "-1"; }, 3000))
            << tcp->Cell(0, 3).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tcp->Cell(0, 4).trimmed() == "0"; }, 3000))
            << tcp->Cell(0, 4).toStdString();
        // A client on the passive line's port plays the partner, which should turn that line's
        // status from -1 to 0.
        const int partner = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in line{};
        line.sin_family = AF_INET;
        line.sin_port = htons(static_cast<uint16_t>(fetchPort));
        line.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(partner, reinterpret_cast<sockaddr*>(&line), sizeof line), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tcp->Cell(0, 3).trimmed() == "0"; }, 5000))
            << tcp->Cell(0, 3).toStdString();
        // A FETCH of MB 10 per try, each answered with its header and byte.
        const auto fetch = [&] {
            const uint8_t request[] = {0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08,
                                       0x02, 0x00, 0x00, 0x0A, 0x00, 0x01, 0xFF, 0x02};
            // On a short send or a closed connection this try just ends, and the surrounding wait
            // sends again on its next poll.
            if (::send(partner, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return;
            uint8_t answer[17];
            // Reads until the full 17-byte answer has arrived, since recv may deliver it in
            // pieces.
            for (size_t got = 0; got < sizeof answer;) {
                const ssize_t n = ::recv(partner, answer + got, sizeof answer - got, 0);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
        };
        // Each poll sends one more FETCH, so the count of jobs served since the last status poll
        // should become positive within 5 s.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                fetch();
                return tcp->Cell(0, 3).trimmed().toInt() > 0;
            },
            5000))
            << tcp->Cell(0, 3).toStdString();
        ::close(partner);
    } else {
        std::printf("note: the runtime lists no registered connection; the status of id 225 is not checked\n");
    }
    // Waits for at least two more timer ticks after the checks above, showing the polling keeps
    // running while the display stays on and the connection stays up.
    const int before = polls;
    EXPECT_TRUE(QTest::qWaitFor([&] { return polls >= before + 2; }, 10000));
    EXPECT_TRUE(form_->StatusDisplayOn());
    EXPECT_TRUE(form_->IsConnected());
    PressStatusDisplay(false);
    for (const T table : {T::Tcp, T::Serial, T::EMail}) {
        EXPECT_EQ(form_->Grid(table)->Cell(0, 0), "");
        EXPECT_EQ(form_->GridView(table)->columnWidth(0), 20);
    }
    // A changed name is enough for the form to refuse the status display with "Verbindungen
    // inkonsistent"; the name is restored right after.
    Find<QLineEdit>("Name")->setText("Anders");
    prompts_.Message();
    PressStatusDisplay(true);
    EXPECT_EQ(prompts_.Messages().back(), "Verbindungen inkonsistent");
    EXPECT_FALSE(form_->StatusDisplayOn());
    Find<QLineEdit>("Name")->setText(QString::fromUtf8("Pr\xC3\xBC" "fstand 7"));

    // 5. Upload.
    const auto cells = AllCells(*form_);
    const fs::path back = project / "back.prj";
    prompts_.SaveFile(Q(back)).Message();
    form_->UploadClick();
    // The reported size is that of press7.prj, because the runtime holds the station downloaded in
    // step 2.
    EXPECT_EQ(prompts_.Messages().back(), "Upload: " + QString::number(fs::file_size(press7)) + " Bytes");
    EXPECT_EQ(ReadBytes(back), ReadBytes(press7));
    ASSERT_NE(Item(back), nullptr);
    EXPECT_TRUE(Item(back)->isSelected());
    EXPECT_EQ(form_->CurrentPath(), back);
    EXPECT_EQ(AllCells(*form_), cells);

    // 6. Clear.
    prompts_.Ask(true).Message();
    form_->ClrClick();
    EXPECT_EQ(prompts_.Messages().back(), QString::fromUtf8("Datenbasis gel\xC3\xB6scht"));
    // Kept so the check after the failed upload can show that back.prj was left untouched.
    const std::string kept = ReadBytes(back);
    prompts_.SaveFile(Q(back)).Ask(true).Message();
    form_->UploadClick();
    EXPECT_EQ(prompts_.Messages().back(), "Datei ist nicht vorhanden !");
    EXPECT_EQ(prompts_.Calls().back().caption, "Upload-Fehler");
    EXPECT_EQ(ReadBytes(back), kept);

    // 7. Failures.
    Release();
    host.Send("quit");
    EXPECT_EQ(host.Wait(20000), 0);
    Connect();
    EXPECT_EQ(message->text(), "Connection refused");
    EXPECT_EQ(Colour(), "#ff0000");

    // A listener that never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 1), 0);
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    form_->SetOnlinePort(ntohs(address.sin_port));
    Connect();
    ASSERT_TRUE(form_->IsConnected());
    const auto start = Clock::now();
    form_->StatusClick();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(message->text(), "Connection timed out");
    // The status request must fail with a timeout after between 4.5 and 8 seconds.
    EXPECT_GE(seconds, 4.5);
    EXPECT_LE(seconds, 8.0);
    ::close(silent);
}

}  // namespace
}  // namespace vanrix::qox::testing
