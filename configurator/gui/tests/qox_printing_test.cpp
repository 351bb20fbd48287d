// The listing printed to PDF through the preview's printer: A4 landscape,
// the title band with its address lines, the heading, detail lines equal to
// lines written by hand from the formats, and the page breaks.
#include <QAction>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTabWidget>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "configurator/gui/history_box.h"
#include "configurator/gui/report.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;
using T = ConnectionTable;

// Runs the command through the shell and collects everything it writes to standard output, 4096
// bytes at a time, until end of file. If popen fails the result is an empty string, and the exit
// status is never looked at. SetUp relies on this: `command -v` prints nothing when neither tool
// is found, so an empty result means poppler-utils is not there.
std::string Shell(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
        ::pclose(pipe);
    }
    return output;
}

// Splits pdftotext output into lines, dropping trailing blanks and form feeds so lines can be
// compared exactly. Empty lines are kept, so the lines stay in page order.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\f')) line.pop_back();
        // pdftotext ends a page with a form feed, so the first line of the next page starts with
        // one, which would spoil an exact match.
        if (!line.empty() && line.front() == '\f') line.erase(0, 1);
        lines.push_back(line);
    }
    return lines;
}

// The lines of a page rebuilt from the words' positions: each word placed at
// the character column its left edge gives in its own line's monospace
// width (0.602 em of DejaVu Sans Mono; the size from the word's height).
// pdftotext's own layout mode squeezes runs of blanks.
std::vector<std::string> MonoLines(const std::string& bbox) {
    // One word of the bbox output: its left edge, its height (yMax minus yMin), and its text with
    // the XML entities turned back into characters.
    struct Word {
        double x;
        double height;
        std::string text;
    };
    // Words are grouped into a row by their bottom edge, rounded to a tenth of a point. For
    // example, yMax 100.02 and 100.04 both give key 1000. The map keeps rows in order of
    // increasing yMax, which is top to bottom in pdftotext's coordinates.
    std::map<long, std::vector<Word>> rows;
    size_t at = 0;
    // Each match is a word's opening tag; moving `at` to the closing tag makes the next search
    // start after this word.
    while ((at = bbox.find("<word xMin=\"", at)) != std::string::npos) {
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        // Reads the four coordinates from the attributes; any it cannot read stay 0.
        std::sscanf(bbox.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin, &yMin,
                    &xMax, &yMax);
        // The word's text lies between the end of the opening tag and the following "</word>".
        const size_t open = bbox.find('>', at) + 1;
        const size_t close = bbox.find("</word>", open);
        std::string text = bbox.substr(open, close - open);
        // Turns the entities the bbox output escapes back into plain characters. Without this, a
        // word containing "&" would not line up with the expected text.
        for (const auto& [entity, plain] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&lt;", "<"},
                                           {"&gt;", ">"}, {"&quot;", "\""}}) {
            // Each search after a replacement starts one place past it, so the next occurrence is
            // found.
            for (size_t e = text.find(entity); e != std::string::npos; e = text.find(entity, e + 1)) {
                text.replace(e, entity.size(), plain);
            }
        }
        rows[std::lround(yMax * 10)].push_back({xMin, yMax - yMin, text});
        at = close;
    }
    // Columns are counted from the leftmost word of the whole input, so every row shares the same
    // left margin; when there are no words there are no rows and the 1e9 start value is never
    // used.
    double left = 1e9;
    for (const auto& [y, words] : rows) {
        for (const Word& word : words) left = std::min(left, word.x);
    }
    std::vector<std::string> lines;
    // Each row is sorted by x so words are placed left to right.
    for (auto& [y, words] : rows) {
        std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.x < b.x; });
        // The column width comes from the row's first word. For example, a height of 9.312 gives
        // 0.602 * 9.312 / 1.164 = 0.602 * 8 = 4.816 points per character.
        const double advance = 0.602 * words.front().height / 1.164;
        std::u32string line;
        for (const Word& word : words) {
            // With that width, a word 48.16 points right of the margin gets column 48.16 / 4.816 =
            // 10.
            const auto column = static_cast<size_t>(std::lround((word.x - left) / advance));
            // Converting to UTF-32 makes a column count characters, not UTF-8 bytes; "ü" is one
            // column here but two bytes.
            const std::u32string text = QString::fromStdString(word.text).toStdU32String();
            // Pads with blanks up to the word's column. A word that starts inside the text already
            // placed overwrites that text from its column on.
            if (line.size() < column) line.resize(column, U' ');
            line.replace(std::min(column, line.size()), text.size(), text);
        }
        lines.push_back(QString::fromStdU32String(line).toStdString());
    }
    return lines;
}

// Matches whole lines only, so a line padded differently from `wanted` does not count.
bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Prints the form's listing to a PDF and reads it back with poppler's pdftotext and pdfinfo.
class Printing : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Skipped rather than failed when the poppler tools are not installed.
        if (Shell("command -v pdftotext pdfinfo").empty()) GTEST_SKIP() << "poppler-utils missing (scripts/deps.sh test)";
    }
    // Opens a station of the given type in a new form and fills the name and address fields that
    // the title band prints.
    void Open(StationType type) {
        MakeForm();
        OpenStation(type);
        Find<QLineEdit>("Name")->setText("Presse 7");
        Find<THistoryBox>("IPAdrBox")->setEditText("192.168.0.7");
        Find<THistoryBox>("GatewayBox")->setEditText("192.168.0.1");
        Find<THistoryBox>("SubnetBox")->setEditText("255.255.255.0");
        Find<THistoryBox>("MacAdrBox")->setEditText("001BAC1020FF");
        Find<THistoryBox>("EMailServerAdrBox")->setEditText("192.168.0.25");
    }
    // Print through the preview, its printer writing a PDF.
    fs::path PrintPdf() {
        // The PDF is written inside the fixture's directory.
        const fs::path pdf = Dir() / "listing.pdf";
        // The script handed to prompts_.Exec runs on the dialog that PrintClick below brings up.
        // It points the preview's own printer at the PDF file, paints the listing onto it, and
        // then rejects the preview so PrintClick returns.
        prompts_.Exec([this, pdf](QDialog& dialog) {
            // The cast assumes the dialog that opens is the print preview.
            auto& preview = static_cast<QPrintPreviewDialog&>(dialog);
            QPrinter* printer = preview.printer();
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(Q(pdf));
            form_->QuerForm()->Paint(*printer);
            preview.reject();
        });
        form_->PrintClick();
        return pdf;
    }
    // The title band's lines as pdftotext lays them out, and the detail
    // lines rebuilt from the word positions.
    std::vector<std::string> Text(const fs::path& pdf) {
        // Layout mode keeps the title band readable but squeezes runs of blanks, so the detail
        // lines are rebuilt from word positions and appended. A wanted line can match either form.
        std::vector<std::string> lines = Lines(Shell("pdftotext -layout '" + pdf.string() + "' -"));
        for (std::string& line : MonoLines(Shell("pdftotext -bbox '" + pdf.string() + "' -"))) {
            lines.push_back(std::move(line));
        }
        return lines;
    }

};

TEST_F(Printing, TheTcpListingOfAK2Station) {
    Open(StationType::K2);
    // Row 1 gets the default TCP line, and rows 2 and 3 are filled by hand below; SetRowCount(4)
    // leaves room for those three rows.
    form_->TcpDefaultLine(1);
    TextGrid* tcp = form_->Grid(T::Tcp);
    tcp->SetRowCount(4);
    // Index 0 of each cell array is an empty placeholder, so the array index equals the grid
    // column.
    for (int col = 1; col <= 11; ++col) {
        const char* cells[] = {"", "TCP", "Name-mit-25-Zeichen-abcde", "5", "Active", "Fetch/Write S5", "RFC1006",
                               "102", "2000", "192.168.0.10", "opt", "1A"};
        tcp->SetCell(col, 2, cells[col]);
        // "Süd" holds a two-byte UTF-8 character, so the columns after it show whether padding
        // counts characters. "Passive" is expected to print as "Passiv".
        const char* south[] = {"", "UDP", "S\u00FCd", "7", "Passive", "Put/Get S7", "SOCKET",
                               "1", "2", "10.0.0.1", "opt", "3"};
        tcp->SetCell(col, 3, QString::fromUtf8(south[col]));
    }
    const fs::path pdf = PrintPdf();
    // The last prompt shown must be the print preview, which confirms the PDF came from the
    // preview's printer.
    EXPECT_EQ(prompts_.Calls().back().caption, "PrintPreview");
    const std::string info = Shell("pdfinfo '" + pdf.string() + "'");
    // 842 x 595 points is A4 in landscape; the listing must fit on one page, and the document
    // title must carry "Ethernet-Report".
    EXPECT_NE(info.find("842 x 595 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Ethernet-Report"), std::string::npos) << info;

    const auto lines = Text(pdf);
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    // Each detail line is written out in full with its fixed-width padding; the first one is the
    // default line of row 1.
    for (const std::string& wanted : {
             std::string("QOX Project"),
             std::string("Parameter: Tcp/IP"),
             std::string("Presse 7"),
             std::string("Stationsadresse: 192.168.0.7"),
             std::string("Gateway        : 192.168.0.1"),
             std::string("Subnet         : 255.255.255.0"),
             std::string("TCP        Name                 1        Passiv   Send/Re   SOCKET     0         0         "
                         "0.0.0.0            0"),
             std::string("TCP        Name-mit-25-Zeichen- 5        Active   Fetch/W   RFC1006    102       2000      "
                         "192.168.0.10       1A"),
             std::string("UDP        S\u00FCd                  7        Passiv   Put/Get   SOCKET     1         2         "
                         "10.0.0.1           3"),
             std::string("Seite 1"),
         }) {
        EXPECT_TRUE(Has(lines, wanted)) << wanted << "\n---\n" << all;
    }
    // The server address line belongs to the e-mail table only, so it must not appear on the TCP
    // listing.
    EXPECT_EQ(all.find("Serveradresse"), std::string::npos);
}

// The title band's captions, address lines and page footer come in the
// language of the moment, none in the other.
TEST_F(Printing, TheTitleBandSpeaksTheLanguage) {
    // Each case names the menu action that switches the language, the captions expected for it,
    // the lines that must appear, and the words of the other language that must not.
    const struct {
        const char* menu;
        QStringList captions;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"Deutsch",
         {"Projekt:", "Bearbeiter:", "Thema:"},
         {"Stationsadresse: 192.168.0.7", "Seite 1"},
         {"Project:", "Editor:", "Subject:", "Station address", "Page"}},
        {"Englisch",
         {"Project:", "Editor:", "Subject:"},
         {"Station address: 192.168.0.7", "Page 1"},
         {"Projekt:", "Bearbeiter:", "Thema:", "Stationsadresse", "Seite"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.menu);
        Open(StationType::K2);
        Find<QLineEdit>("Projekt")->setText("Linie 4");
        Find<QLineEdit>("Bearbeiter")->setText("M. Muster");
        Find<QLineEdit>("Thema")->setText("Umbau");
        // The language is switched after the fields are filled and before printing.
        Find<QAction>(c.menu)->trigger();
        const auto lines = Text(PrintPdf());
        EXPECT_EQ(form_->QuerForm()->HeaderCaptions, c.captions);
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        // Captions are searched as substrings, because on a printed line they are followed by
        // their values.
        for (const QString& caption : c.captions) {
            EXPECT_NE(all.find(caption.toStdString()), std::string::npos) << caption.toStdString() << "\n" << all;
        }
        for (const auto& wanted : c.present) EXPECT_TRUE(Has(lines, wanted)) << wanted << "\n" << all;
        for (const auto& unwanted : c.absent) EXPECT_EQ(all.find(unwanted), std::string::npos) << unwanted << "\n" << all;
        // Dropping the form and the project directory lets the next case's Open start from a new
        // form and project.
        form_.reset();
        fs::remove_all(project_);
    }
}

TEST_F(Printing, AddressLinesByTabAndStationType) {
    const struct {
        StationType type;
        T table;
        const char* title;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {StationType::Rimtoll, T::Tcp, "Parameter: Tcp/IP", {}, {"Stationsadresse", "Gateway", "Subnet", "Serveradresse"}},
        {StationType::Rimtoll, T::Tp4, "Parameter: TP4", {"Stationsadresse: 001BAC1020FF"}, {"Gateway", "Serveradresse"}},
        {StationType::K2, T::Serial, "Parameter: SERIAL", {}, {"Stationsadresse", "Gateway", "Serveradresse"}},
        {StationType::K2, T::EMail, "Parameter: EMail-Client",
         {"Stationsadresse: 192.168.0.7", "Gateway        : 192.168.0.1", "Serveradresse  : 192.168.0.25"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Open(c.type);
        ShowTab(c.table);
        const auto lines = Text(PrintPdf());
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        EXPECT_TRUE(Has(lines, c.title)) << all;
        for (const auto& wanted : c.present) EXPECT_TRUE(Has(lines, wanted)) << wanted << "\n" << all;
        for (const auto& unwanted : c.absent) EXPECT_EQ(all.find(unwanted), std::string::npos) << unwanted;
        form_.reset();
        fs::remove_all(project_);
    }
}

TEST_F(Printing, DetailLinesOfTheOtherTables) {
    const struct {
        T table;
        // `fill` puts the case's rows into the already open form before printing.
        std::function<void(TMainForm&)> fill;
        std::vector<std::string> lines;
    } cases[] = {
        {T::Serial,
         [](TMainForm& form) {
             // Row 1 gets a default line, the grid is grown to three rows, and row 2 gets a
             // default line of its own; its expected line shows 3 where row 1 shows 1.
             form.SerDefaultLine(1);
             form.Grid(T::Serial)->SetRowCount(3);
             form.SerDefaultLine(2);
             // The cell holds several values separated by the 0x7F character; the literal is split
             // so that the 8 is not read as part of the hex escape. The values land in the columns
             // that show 57600, 8 and NONE on the default line, and the empty last part leaves
             // blank the column that shows 1.
             form.Grid(T::Serial)->SetCell(5, 2, "9600\x7F" "8\x7F" "EVEN\x7F");
         },
         {"Name                 1     1         ASCII   57600   8      NONE    1    200    500    10000  3      6      "
          "0      5000   0",
          "Name                 3     1         ASCII   9600    8      EVEN         200    500    10000  3      6      "
          "0      5000   0"}},
        {T::EMail, [](TMainForm& form) { form.EMailDefaultLine(1); },
         {"Name                     1       example.com              station@ex engineer@example.com                  "
          "        Text..."}},
    };
    for (const auto& c : cases) {
        Open(StationType::K2);
        ShowTab(c.table);
        c.fill(*form_);
        const auto lines = Text(PrintPdf());
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        for (const auto& wanted : c.lines) EXPECT_TRUE(Has(lines, wanted)) << wanted << "\n" << all;
        form_.reset();
        fs::remove_all(project_);
    }
    // The TP4 table is checked apart from the loop because it needs a Rimtoll station, not a K2.
    Open(StationType::Rimtoll);
    ShowTab(T::Tp4);
    form_->TP4DefaultLine(1);
    const auto lines = Text(PrintPdf());
    EXPECT_TRUE(Has(lines, "TRANS      Name                 0        Active   Fetch      NORMAL   0           0           "
                           "000000000000    10       0"));
}

TEST_F(Printing, OneEmptyRowPrintsOneBlankLine) {
    Open(StationType::K2);
    // With no connection rows in the TCP table, the report must still produce exactly one line,
    // and that line is blank.
    form_->QuerForm()->QRBeforePrint(T::Tcp, form_->CollectView(), "x", {});
    ASSERT_EQ(form_->QuerForm()->Lines.size(), 1);
    EXPECT_EQ(form_->QuerForm()->Lines[0].trimmed(), "");
}

TEST_F(Printing, SixtyRowsTakeTwoPagesWithTheHeadingOnEach) {
    Open(StationType::K2);
    TextGrid* tcp = form_->Grid(T::Tcp);
    // Row 0 is the heading row, so 61 rows hold the 60 data rows filled below. Each row's name is
    // numbered, so the last row can be found on page 2.
    tcp->SetRowCount(61);
    for (int row = 1; row <= 60; ++row) {
        form_->TcpDefaultLine(row);
        tcp->SetCell(2, row, QStringLiteral("Zeile %1").arg(row));
    }
    const fs::path pdf = PrintPdf();
    EXPECT_NE(Shell("pdfinfo '" + pdf.string() + "'").find("Pages:           2\n"), std::string::npos);
    // -f 2 -l 2 limits pdftotext to the second page, so the checks below see only that page.
    const auto page2 = Lines(Shell("pdftotext -layout -f 2 -l 2 '" + pdf.string() + "' -"));
    const auto detail2 = MonoLines(Shell("pdftotext -bbox -f 2 -l 2 '" + pdf.string() + "' -"));
    std::string all;
    for (const auto& line : page2) all += line + "\n";
    // The heading is looked for among the rebuilt lines, since layout mode would squeeze its
    // blanks.
    EXPECT_TRUE(Has(detail2, "Prot.      Name                 LocalID  A/P      Service   Typ        L. Port   F. Port   "
                             "Fremde IP-Adr      DevID"));
    EXPECT_TRUE(Has(page2, "Seite 2")) << all;
    // The title band is printed on the first page only, while the heading and the page footer
    // repeat.
    EXPECT_EQ(all.find("QOX Project"), std::string::npos);
    EXPECT_NE(all.find("Zeile 60"), std::string::npos);
}

// Heading and detail lines share one size, and each title starts where its
// values start (half a character at most apart, which is measuring noise).
TEST_F(Printing, TheHeadingLinesUpWithTheFields) {
    Open(StationType::K2);
    form_->TcpDefaultLine(1);
    form_->Grid(T::Tcp)->SetCell(7, 1, "102");
    form_->Grid(T::Tcp)->SetCell(8, 1, "2000");
    form_->Grid(T::Tcp)->SetCell(11, 1, "1A");
    const fs::path pdf = PrintPdf();
    // The bbox output of every word with its box; only the first occurrence of each word is used
    // below.
    const std::string html = Shell("pdftotext -bbox '" + pdf.string() + "' -");
    struct Box {
        double x = -1;
        double height = 0;
    };
    // Finds the first word whose whole text is `word`, then steps back to that word's opening tag
    // to read its box. If the word is absent, x stays -1, which the ASSERT_GE checks below catch.
    auto boxOf = [&](const std::string& word) {
        const size_t at = html.find(">" + word + "</word>");
        Box box;
        if (at == std::string::npos) return box;
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        std::sscanf(html.c_str() + html.rfind("<word xMin=\"", at), "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                    &xMin, &yMin, &xMax, &yMax);
        return Box{xMin, yMax - yMin};
    };
    // One detail character at size 8 is 8 * 0.602 = 4.816 points wide, so the allowed offset is
    // 2.408 points.
    const double detailChar = 8 * 0.602;
    const struct {
        const char* title;
        const char* value;
    } columns[] = {{"Prot.", "TCP"},    {"A/P", "Passiv"}, {"Service", "Send/Re"}, {"Typ", "SOCKET"},
                   {"Fremde", "0.0.0.0"}, {"DevID", "1A"},  {"L.", "102"}, {"F.", "2000"}};
    for (const auto& c : columns) {
        const Box title = boxOf(c.title);
        const Box value = boxOf(c.value);
        ASSERT_GE(title.x, 0) << c.title << "\n" << html;
        ASSERT_GE(value.x, 0) << c.value << "\n" << html;
        EXPECT_LE(std::abs(title.x - value.x), detailChar / 2) << c.title << " " << title.x << " vs " << value.x;
        // Equal word heights within 0.01 point mean heading and detail lines use the same font
        // size.
        EXPECT_NEAR(title.height, value.height, 0.01) << c.title;
    }
}

}  // namespace
}  // namespace vanrix::qox::testing
