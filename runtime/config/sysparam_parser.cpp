// The SYSPARAM parser: seven passes over the text, each reading its own
// sections and skipping the others to their ";" line. Key-line sections
// read one key per line; the token-stream sections (INTX:, PRAL:, PRIO:,
// CLP:, Q3Y8) read blank-separated tokens across lines up to a ";" token.
#include "runtime/config/sysparam_parser.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/config/config_values.h"
#include "runtime/config/sysparam.h"
#include "runtime/image/memory_image.h"

namespace vanrix {
namespace {

constexpr size_t kLineLimit = 253;
constexpr std::string_view kMagic = "SYSPARAM";
// Two length bytes, then the first line's eight characters.
constexpr size_t kMinParameterData = 2 + kMagic.size();

using Tokens = std::span<const std::string_view>;

// --- Lines and tokens ----------------------------------------------------------

// The text as S7 STRING elements: maximum length m, current length n, m
// characters, a fill byte after an odd m. An element reaching past the text
// ends it.
class LineReader {
public:
    explicit LineReader(std::span<const uint8_t> text) : text_(text) {}

    bool Next() {
        if (offset_ >= text_.size()) return false;
        const size_t m = text_[offset_];
        const size_t size = m + (m & 1) + 2;
        if (size > text_.size() - offset_) {
            offset_ = text_.size();
            return false;
        }
        const size_t n = std::min({size_t{text_[offset_ + 1]}, m, kLineLimit});
        const auto* chars = reinterpret_cast<const char*>(text_.data() + offset_ + 2);
        // The line is a terminated text: it ends at an embedded NUL.
        line_.assign(chars, std::find(chars, chars + n, '\0'));
        for (char& c : line_)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        offset_ += size;
        return true;
    }
    // To and including the next line that is exactly `wanted`.
    bool SkipTo(std::string_view wanted) {
        while (Next())
            if (line_ == wanted) return true;
        return false;
    }
    const std::string& Line() const { return line_; }

private:
    std::span<const uint8_t> text_;
    size_t offset_ = 0;
    std::string line_;
};

std::vector<std::string_view> Split(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        const size_t end = std::min(line.find(' ', at), line.size());
        tokens.push_back(line.substr(at, end - at));
        at = end;
    }
    return tokens;
}

// Tokens across line ends, for the token-stream sections.
class TokenStream {
public:
    explicit TokenStream(LineReader& lines) : lines_(lines) {}

    std::optional<std::string> Peek() {
        while (next_ >= tokens_.size()) {
            if (!lines_.Next()) return std::nullopt;
            tokens_.clear();
            for (const std::string_view t : Split(lines_.Line())) tokens_.emplace_back(t);
            next_ = 0;
        }
        return tokens_[next_];
    }
    std::optional<std::string> Take() {
        std::optional<std::string> t = Peek();
        if (t) ++next_;
        return t;
    }

private:
    LineReader& lines_;
    std::vector<std::string> tokens_;
    size_t next_ = 0;
};

// --- Keys --------------------------------------------------------------------------

// A key line's key and the tokens after it. The setters below return true
// when `key` is theirs; a missing value leaves the field as it was.
struct KeyLine {
    std::string_view key;
    Tokens values;
};

bool Number(const KeyLine& l, std::string_view key, int32_t& field) {
    if (l.key != key) return false;
    if (!l.values.empty()) field = ConvertNumber(l.values[0]);
    return true;
}

bool Flag(const KeyLine& l, std::string_view key, uint8_t& field) {
    if (l.key != key) return false;
    if (!l.values.empty()) field = ConvertFlag(l.values[0]);
    return true;
}

bool Letter(const KeyLine& l, std::string_view key, uint8_t& field) {
    if (l.key != key) return false;
    if (!l.values.empty()) field = ConvertLetter(l.values[0]);
    return true;
}

template <size_t N>
bool Text(const KeyLine& l, std::string_view key, TextField<N>& field) {
    if (l.key != key) return false;
    if (!l.values.empty()) ConvertText(l.values[0], field);
    return true;
}

bool Retentive(const KeyLine& l, std::string_view key, RetentiveArea area, int32_t& field) {
    if (l.key != key) return false;
    if (!l.values.empty()) field = ConvertRetentiveCount(l.values[0], area);
    return true;
}

bool Address(const KeyLine& l, std::string_view key, uint8_t& set, uint32_t& address) {
    if (l.key != key) return false;
    if (!l.values.empty()) ConvertAddress(l.values[0], set, address, key);
    return true;
}

bool Window(const KeyLine& l, std::string_view key, IoWindow& window) {
    if (l.key != key) return false;
    if (!l.values.empty())
        ConvertWindow(l.values[0], l.values.size() > 1 ? std::optional(l.values[1]) : std::nullopt, window);
    return true;
}

bool Hex(const KeyLine& l, std::string_view key, uint32_t& field) {
    if (l.key != key) return false;
    if (!l.values.empty()) field = ParseHex(l.values[0]);
    return true;
}

bool Clock(const KeyLine& l, std::string_view key, TextField<40>& field) {
    if (l.key != key) return false;
    if (!l.values.empty()) JoinClockTokens(l.values, field);
    return true;
}

// "PREFIX<digits>" with the digits a number below `count`, no leading zero.
std::optional<size_t> Indexed(std::string_view text, std::string_view prefix, std::string_view suffix,
                              size_t count) {
    if (text.size() <= prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix))
        return std::nullopt;
    const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    if (digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    size_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n < count ? std::optional(n) : std::nullopt;
}

bool SetCyclic(CyclicInterruptRecord& r, const KeyLine& l) {
    return Number(l, "PRIO", r.PRIO) || Number(l, "ZYK", r.ZYK) || Number(l, "PHASE", r.PHASE) ||
           Number(l, "PAX", r.PAX);
}

// WD 0 would stop the CPU at the first tick; an out-of-range value is
// ignored and the one before it stays.
bool Watchdog(const KeyLine& l, int32_t& wd) {
    if (l.key != "WD") return false;
    if (l.values.empty()) return true;
    const int32_t value = ConvertNumber(l.values[0]);
    if (value < 1 || value > 65535) {
        LogFormat("SYSPARAM: WD %d outside 1..65535 ignored, %d kept", value, wd);
    } else {
        wd = value;
    }
    return true;
}

bool SetSdp(SdpRecord& r, const KeyLine& l) {
    return Watchdog(l, r.WD) || Number(l, "MZ", r.MZ) || Number(l, "ZK", r.ZK) || Number(l, "TM", r.TM) ||
           Number(l, "RDLY", r.RDLY) || Flag(l, "PROT", r.PROT) || Flag(l, "PIO", r.PIO) ||
           Flag(l, "PII", r.PII) || Number(l, "RPIC", r.RPIC) ||
           Retentive(l, "RT", RetentiveArea::Timers, r.RT) || Retentive(l, "RC", RetentiveArea::Counters, r.RC) ||
           Retentive(l, "RF", RetentiveArea::BitMemory, r.RF) || Number(l, "RX", r.RX) ||
           Number(l, "LCD", r.LCD) || Letter(l, "PO", r.PO) || Letter(l, "SW", r.SW) || Number(l, "RI", r.RI) ||
           Letter(l, "INT", r.INT) || Number(l, "DB", r.DB) || Number(l, "DX", r.DX);
}

bool SetMe(AscRecord& r, const KeyLine& l) {
    if (l.key != "ME") return false;
    if (!l.values.empty()) r.ME[0] = ConvertNumber(l.values[0]);
    if (l.values.size() > 1) r.ME[1] = ConvertNumber(l.values[1]);
    return true;
}

bool SetAsc(AscRecord& r, const KeyLine& l) {
    return Text(l, "SF", r.SF) || Text(l, "EF", r.EF) || Text(l, "KBS", r.KBS) || Text(l, "KBE", r.KBE) ||
           Text(l, "PAR", r.PAR) || Number(l, "MOD", r.MOD) || Number(l, "BDR", r.BDR) ||
           Letter(l, "PRTY", r.PRTY) || Number(l, "DF", r.DF) || Number(l, "WCR", r.WCR) ||
           Number(l, "WLF", r.WLF) || Number(l, "WFF", r.WFF) || Number(l, "DT", r.DT) || SetMe(r, l) ||
           Letter(l, "SLF", r.SLF) || Number(l, "LPP", r.LPP) || Number(l, "LM", r.LM) || Number(l, "PN", r.PN) ||
           Text(l, "HD1", r.HD1) || Text(l, "HD2", r.HD2) || Text(l, "FT1", r.FT1) || Text(l, "FT2", r.FT2);
}

bool SetS2t(StationConfig& c, const KeyLine& l) { return Flag(l, "DEAC", c.DEAC); }
bool SetIntx(StationConfig& c, const KeyLine& l) {
    return Flag(l, "INTA", c.INTA) || Flag(l, "INTE", c.INTE) || Flag(l, "INTF", c.INTF) || Flag(l, "INTG", c.INTG);
}
bool SetPral(StationConfig& c, const KeyLine& l) { return Flag(l, "EB0", c.EB0); }
bool SetPrio(StationConfig& c, const KeyLine& l) { return Number(l, "OB1", c.OB1); }

bool SetClp(ClpRecord& r, const KeyLine& l) {
    return Text(l, "CLK", r.CLK) || Text(l, "STW", r.STW) || Clock(l, "SET", r.SET) || Clock(l, "TIS", r.TIS) ||
           Text(l, "OHS", r.OHS) || Flag(l, "OHE", r.OHE) || Flag(l, "STP", r.STP) || Flag(l, "SAV", r.SAV) ||
           Number(l, "CF", r.CF);
}

bool SetItp(ItpRecord& r, const KeyLine& l) {
    return Address(l, "INET", r.INET_set, r.INET) || Address(l, "MASK", r.MASK_set, r.MASK) ||
           Address(l, "ROUT", r.ROUT_set, r.ROUT) || Flag(l, "HTTP", r.HTTP) || Flag(l, "FTP", r.FTP) ||
           Flag(l, "GUI", r.GUI) || Flag(l, "DHCP", r.DHCP) || Address(l, "DNS", r.DNS_set, r.DNS) ||
           Address(l, "MAIL", r.MAIL_set, r.MAIL) || Text(l, "HOST", r.HOST) || Text(l, "DOM", r.DOM);
}

bool SetXxcpu(XxcpuRecord& r, const KeyLine& l) {
    return Address(l, "INET", r.INET_set, r.INET) || Number(l, "MODE", r.MODE) || Window(l, "I", r.I) ||
           Window(l, "LPII", r.I) || Window(l, "O", r.O) || Window(l, "LPIO", r.O) || Window(l, "PII", r.PII) ||
           Window(l, "RPII", r.PII) || Window(l, "PIO", r.PIO) || Window(l, "RPIO", r.PIO);
}

bool SetQ771(Q771Record& r, const KeyLine& l) {
    for (size_t k = 0; k < r.groups.size(); ++k) {
        Q771Group& g = r.groups[k];
        const std::string n = std::to_string(k + 1);
        if (Number(l, "G" + n, g.G) || Number(l, "U" + n, g.U) || Hex(l, "I" + n, g.I) || Hex(l, "O" + n, g.O))
            return true;
    }
    return false;
}

bool SetQ3y8(Q3Y8Record& r, const KeyLine& l) {
    if (Window(l, "I", r.I) || Window(l, "O", r.O) || Window(l, "PII", r.PII) || Window(l, "PIO", r.PIO) ||
        Number(l, "AIT", r.AIT))
        return true;
    if (const auto k = Indexed(l.key, "AIP", "", r.AI.size())) return Letter(l, l.key, r.AI[*k].AIP);
    if (const auto k = Indexed(l.key, "AIG", "", r.AI.size())) return Number(l, l.key, r.AI[*k].AIG);
    if (const auto k = Indexed(l.key, "AOP", "", r.AOP.size())) return Letter(l, l.key, r.AOP[*k]);
    return false;
}

bool SetBoardWindows(const KeyLine& l, IoWindow& i, IoWindow& o, IoWindow& pii, IoWindow& pio) {
    return Window(l, "I", i) || Window(l, "O", o) || Window(l, "PII", pii) || Window(l, "PIO", pio);
}
bool SetCif(CifRecord& r, const KeyLine& l) {
    return Flag(l, "BF", r.BF) || SetBoardWindows(l, r.I, r.O, r.PII, r.PIO);
}
bool SetVrtmx(VrtmxRecord& r, const KeyLine& l) {
    return Flag(l, "BF", r.BF) || Number(l, "CC", r.CC) || SetBoardWindows(l, r.I, r.O, r.PII, r.PIO);
}

// --- Section readers -----------------------------------------------------------------

template <class R>
using Setter = bool (*)(R&, const KeyLine&);

// Key lines up to a ";" line (present := 1) or an empty line (present := 0;
// the enclosing level skips the rest). The text's end leaves present as it is.
template <class R>
void ReadKeyLines(LineReader& lines, R& record, Setter<R> set, uint8_t& present) {
    while (lines.Next()) {
        const std::vector<std::string_view> tokens = Split(lines.Line());
        if (tokens.empty()) {
            present = 0;
            return;
        }
        if (tokens[0] == ";") {
            present = 1;
            return;
        }
        set(record, {tokens[0], Tokens(tokens).subspan(1)});
    }
}

bool IsClockKey(std::string_view key) { return key == "SET" || key == "TIS"; }

// Tokens up to a ";" token (present := 1; the rest of its line is dropped)
// or the text's end (present := 0). A key takes the next token as its value
// (SET and TIS three, and a fourth "AM" or "PM"; a window key a second one
// unless it is another key); a ";" is never taken as a value. Other tokens
// are ignored.
template <class R>
void ReadTokenStream(LineReader& lines, R& record, Setter<R> set, uint8_t* present) {
    TokenStream stream(lines);
    const auto isKey = [&](std::string_view token) { return set(record, {token, {}}); };
    const auto takeValue = [&](std::vector<std::string>& values) {
        const std::optional<std::string> next = stream.Peek();
        if (!next || *next == ";") return false;
        values.push_back(*stream.Take());
        return true;
    };
    while (const std::optional<std::string> token = stream.Take()) {
        if (*token == ";") {
            if (present) *present = 1;
            return;
        }
        if (!isKey(*token)) continue;
        std::vector<std::string> values;
        if (IsClockKey(*token)) {
            for (int i = 0; i < 3 && takeValue(values); ++i) {
            }
            const std::optional<std::string> fourth = stream.Peek();
            if (values.size() == 3 && fourth && (*fourth == "AM" || *fourth == "PM")) takeValue(values);
        } else if (takeValue(values)) {
            const bool window = *token == "I" || *token == "O" || *token == "PII" || *token == "PIO";
            const std::optional<std::string> next = stream.Peek();
            if (window && next && !isKey(*next)) takeValue(values);
        }
        const std::vector<std::string_view> views(values.begin(), values.end());
        set(record, {*token, views});
    }
    if (present) *present = 0;
}

// "OB:" and "OB<30>:" to "OB<38>:" in the TFB: section.
std::optional<size_t> CyclicObIndex(std::string_view line) {
    if (line == "OB:") return 0;
    const std::optional<size_t> n = Indexed(line, "OB<", ">:", 39);
    if (n && *n >= 30) return *n - 30;
    return std::nullopt;
}

void ReadTfb(LineReader& lines, StationConfig& c) {
    while (lines.Next()) {
        const std::string line = lines.Line();
        if (line == ";") return;
        if (const std::optional<size_t> i = CyclicObIndex(line)) {
            ReadKeyLines(lines, c.cyclic[*i], SetCyclic, c.cyclic[*i].present);
        } else {
            lines.SkipTo(";");
        }
    }
}

// --- Passes --------------------------------------------------------------------------

// A pass's dispatcher runs the reader of a tag line of its own and returns
// true; false leaves the line to be skipped.
bool GeneralSections(const std::string& line, LineReader& lines, StationConfig& c) {
    if (line == "TFB:") {
        ReadTfb(lines, c);
    } else if (line == "SDP:") {
        ReadKeyLines(lines, c.sdp, SetSdp, c.sdp.present);
    } else if (line == "INTX:") {
        ReadTokenStream<StationConfig>(lines, c, SetIntx, nullptr);
    } else if (line == "PRAL:") {
        ReadTokenStream<StationConfig>(lines, c, SetPral, nullptr);
    } else if (line == "PRIO:") {
        ReadTokenStream<StationConfig>(lines, c, SetPrio, nullptr);
    } else if (line == "ASC:") {
        ReadKeyLines(lines, c.asc, SetAsc, c.asc.present);
    } else if (line == "S2T:") {
        ReadKeyLines<StationConfig>(lines, c, SetS2t, c.S2T_present);
    } else if (line == "CLP:") {
        ReadTokenStream(lines, c.clp, SetClp, &c.clp.present);
    } else {
        return false;
    }
    return true;
}

// A key-line section of an indexed record, when `index` names one.
template <class R, size_t N>
bool ReadIndexed(std::optional<size_t> index, LineReader& lines, std::array<R, N>& records, Setter<R> set) {
    if (!index) return false;
    ReadKeyLines(lines, records[*index], set, records[*index].present);
    return true;
}

bool ItpSections(const std::string& line, LineReader& lines, StationConfig& c) {
    const auto i = line == "ITP:" ? std::optional<size_t>(0) : Indexed(line, "ITP<", ">:", kItpCount);
    return ReadIndexed(i, lines, c.itp, SetItp);
}

bool XxcpuSections(const std::string& line, LineReader& lines, StationConfig& c) {
    const auto i = line == "XXCPU:" ? std::optional<size_t>(0) : Indexed(line, "XXCPU.", ":", kXxcpuCount);
    return ReadIndexed(i, lines, c.xxcpu, SetXxcpu);
}

bool Q771Sections(const std::string& line, LineReader& lines, StationConfig& c) {
    return ReadIndexed(Indexed(line, "Q771<", ">:", kQ771Count), lines, c.q771, SetQ771);
}

bool Q3y8Sections(const std::string& line, LineReader& lines, StationConfig& c) {
    const std::optional<size_t> i = Indexed(line, "Q3Y8<", ">:", kQ3Y8Count);
    if (!i) return false;
    ReadTokenStream(lines, c.q3y8[*i], SetQ3y8, &c.q3y8[*i].present);
    return true;
}

bool CifSections(const std::string& line, LineReader& lines, StationConfig& c) {
    std::optional<size_t> i = Indexed(line, "CIF<", ">:", kCifCount);
    if (!i) i = Indexed(line, "UJ4<", ">:", kCifCount);
    return ReadIndexed(i, lines, c.cif, SetCif);
}

bool VrtmxSections(const std::string& line, LineReader& lines, StationConfig& c) {
    return ReadIndexed(Indexed(line, "VRTMX<", ">:", kVrtmxCount), lines, c.vrtmx, SetVrtmx);
}

// One pass: from the "SYSPARAM" line to "END"; other passes' sections and
// anything unknown are skipped to their ";" line. A text that ends before
// "END" is incomplete.
void RunPass(std::span<const uint8_t> text, bool (*dispatch)(const std::string&, LineReader&, StationConfig&),
             StationConfig& c) {
    LineReader lines(text);
    if (!lines.SkipTo(kMagic)) return;
    do {
        const std::string line = lines.Line();
        if (line == kMagic || line == ";") continue;
        if (line == "END") return;
        if (!dispatch(line, lines, c)) lines.SkipTo(";");
    } while (lines.Next());
    c.incomplete = 1;
}

constexpr std::array<bool (*)(const std::string&, LineReader&, StationConfig&), 7> kPasses{
    GeneralSections, ItpSections, XxcpuSections, Q771Sections, Q3y8Sections, CifSections, VrtmxSections,
};

}  // namespace

void ParseParameterText(std::span<const uint8_t> text, bool imageUnusable, StationConfig& config) {
    // An unusable image keeps every default.
    if (imageUnusable) return;
    for (const auto pass : kPasses) RunPass(text, pass, config);
}

void FindParameterBlocks(const MemoryImage& image, ParameterBlocks& out) {
    out = ParameterBlocks{};
    out.flags = image.Flags();
    out.retentivityWord = image.Load(layout::kRetentivityWord);
    const auto startsWithMagic = [](std::span<const uint8_t> data) {
        return data.size() >= kMinParameterData &&
               std::equal(kMagic.begin(), kMagic.end(), data.begin() + 2);
    };
    for (uint32_t n = 0; n < kNoParameterBlock; ++n) {
        const EntryRef e = MemoryImage::Directory(BLOCK_DB, n);
        const uint32_t header = image.LoadEntry(e).header;
        if (header == 0) continue;
        if (const std::optional<ConstBlockView> block = image.Block(e)) {
            if (!startsWithMagic(block->body)) continue;
            out.number = static_cast<int32_t>(n);
            out.text.assign(block->body.begin(), block->body.end());
            break;
        }
        // Not loaded by the checks, yet a parameter text behind it: its
        // header lies about its length, which is the parse's fault.
        const layout::Region region = MemoryImage::HeaderRegion(header);
        const std::span<const uint8_t> room = image.Bytes(header, region.end() - header);
        if (region.size != 0 && room.size() >= layout::kHeaderSize &&
            startsWithMagic(room.subspan(layout::kHeaderSize))) {
            out.number = static_cast<int32_t>(n);
            out.damaged = true;
            break;
        }
    }
    if (const std::optional<ConstBlockView> sdb0 = image.Block(MemoryImage::Directory(BLOCK_SDB, 0))) {
        out.sdb0Loaded = true;
        out.sdb0.assign(sdb0->body.begin(), sdb0->body.end());
    }
}

ParseOutcome SysParam::Parse(const ParameterBlocks& blocks) {
    ParseOutcome outcome;
    outcome.number = blocks.number;
    Build build(*this, blocks.retentivityWord);
    StationConfig& config = build.Record();
    config.parameterBlock = blocks.number;
    if (blocks.damaged) {
        // The values read before the fault (none) stay; SDB 0 is not applied.
        outcome.fault = true;
    } else {
        if (blocks.number != kNoParameterBlock)
            ParseParameterText(blocks.text, (blocks.flags & layout::kFlagImageUnusable) != 0, config);
        if (blocks.sdb0Loaded) ApplySdbRecords(blocks.sdb0);
    }
    outcome.incomplete = config.incomplete;
    build.Publish();
    return outcome;
}

}  // namespace vanrix
