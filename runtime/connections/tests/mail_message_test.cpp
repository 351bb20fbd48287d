// Mail composition: the envelope's address rules, EHLO names, and whole
// messages decoded by Python's email package back to the bytes they carry.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "runtime/connections/mail_message.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

// Each case pairs a text with whether IsPlainAddress accepts it. Accepted addresses have one '@'
// with a non-empty part on each side. Brackets, quotes, parentheses, backslash, ',', ';', ':',
// whitespace, CR/LF, DEL and non-ASCII bytes are all rejected, so an address can neither close its
// angle brackets early nor start a second SMTP command line.
TEST(MailMessageTest, OnlyPlainAddressesPass) {
    struct Case {
        const char* text;
        bool plain;
    };
    const Case cases[] = {
        {"a@b", true},           {"plc.line-1@plant.example", true}, {"a+tag@b.c", true},
        {"", false},             {"@b", false},                      {"a@", false},
        {"ab", false},           {"a@b@c", false},                   {"a b@c", false},
        {"a@b> SIZE=1", false},  {"<a@b>", false},                   {"a(b)@c", false},
        {"a[1]@c", false},       {"a\\b@c", false},                  {"a,b@c", false},
        {"a;b@c", false},        {"a:b@c", false},                   {"\"a\"@b", false},
        {"a@b\r\nRCPT TO:<x@y>", false}, {"a\t@b", false},           {"a\x7f@b", false},
        {"\xe4@b", false},
    };
    // Streaming the text into the failure message names the case that failed.
    for (const Case& c : cases) EXPECT_EQ(IsPlainAddress(c.text), c.plain) << '"' << c.text << '"';
}

// SplitRecipients cuts at both ',' and ';', trims blanks and drops empty pieces. " a@b , c@d;e@f "
// gives three addresses. It yields nullopt when no piece remains or when any piece fails
// IsPlainAddress, so one bad address rejects the whole list.
TEST(MailMessageTest, RecipientsSplitAtCommaAndSemicolonAndTrimmed) {
    using List = std::optional<std::vector<std::string>>;
    struct Case {
        const char* text;
        List to;
    };
    const Case cases[] = {
        {"a@b", List{{"a@b"}}},
        {" a@b , c@d;e@f ", List{{"a@b", "c@d", "e@f"}}},
        {"a@b;;, ;c@d", List{{"a@b", "c@d"}}},
        {"", std::nullopt},
        {" , ;", std::nullopt},
        {"a@b, c d@e", std::nullopt},
        {"a@b>, c@d", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitRecipients(c.text), c.to) << '"' << c.text << '"';
}

// HeloName keeps the configured domain only if it is a valid host name. Otherwise it falls back to
// the bracketed address literal of the station's own IPv4 address.
TEST(MailMessageTest, EhloTakesAValidDomainElseTheAddressLiteral) {
    struct Case {
        const char* domain;
        const char* helo;
    };
    const uint32_t own = inet_addr("192.168.0.7");
    // 63 characters is the longest label accepted; label64 is one over and must fall back.
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    const Case cases[] = {
        {"plant.example", "plant.example"},
        {"plc-1", "plc-1"},
        {label63.c_str(), label63.c_str()},
        {label64.c_str(), "[192.168.0.7]"},
        {"", "[192.168.0.7]"},
        {"-plc.example", "[192.168.0.7]"},
        {"plc-.example", "[192.168.0.7]"},
        {"plant..example", "[192.168.0.7]"},
        {"plant.example.", "[192.168.0.7]"},
        {"plant example", "[192.168.0.7]"},
        {"plant_example", "[192.168.0.7]"},
        {"pl\xe4nt", "[192.168.0.7]"},
    };
    for (const Case& c : cases) EXPECT_EQ(HeloName(c.domain, own), c.helo) << '"' << c.domain << '"';
}

// In QuotedPrintable, '=' becomes =3D and CR/LF stay as encoded bytes. A '.' at a line start
// becomes =2E, while the second '.' is kept because it follows encoded CRLF on the same line. The
// trailing space becomes =20 so it survives, while the inner space stays literal. In Base64Lines,
// "Man" gives "TWFu", the lone 'M' is padded to "TQ==", and every line ends with CRLF.
TEST(MailMessageTest, EncodingsByHand) {
    const std::vector<uint8_t> bytes = {'.', 'a', '=', ' ', '\r', '\n', '.', ' '};
    EXPECT_EQ(QuotedPrintable(bytes), "=2Ea=3D =0D=0A.=20");
    EXPECT_EQ(Base64Lines(std::vector<uint8_t>{'M', 'a', 'n', 'M'}), "TWFuTQ==\r\n");
    // Space and '/' each become '_', so ".." can no longer act as a path step.
    EXPECT_EQ(AttachmentFileName("DB 7/../x.txt"), "DB_7_.._x.txt");
    // CR and LF each turn into a space, so "Bcc:" stays inside the subject text rather than
    // starting a header.
    EXPECT_EQ(SubjectHeader("Fault\r\nBcc: x@y"), "Subject: Fault  Bcc: x@y");
}

// Decodes a message with Python's email package into key/value lines.
constexpr const char* kDecoder = R"(import email, re, sys
from email.header import decode_header
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw)
def out(k, v): print(k + '\t' + v)
def header(name):
    return re.sub(r'\r?\n(?=[ \t])', '', m[name] or '')
out('from', header('From'))
out('to', header('To'))
subject = b''
for text, charset in decode_header(header('Subject')):
    subject += text if isinstance(text, bytes) else text.encode('ascii')
out('subject', subject.hex())
out('date', header('Date'))
out('mime', header('MIME-Version'))
out('id', header('Message-ID'))
out('type', m.get_content_type())
defects = len(m.defects)
parts = m.get_payload() if m.is_multipart() else [m]
for i, p in enumerate(parts):
    defects += len(p.defects)
    out('part%d.type' % i, p.get_content_type())
    out('part%d.charset' % i, str(p.get_content_charset()))
    out('part%d.file' % i, str(p.get_filename()))
    out('part%d.disposition' % i, str(p.get_content_disposition()))
    out('part%d.bytes' % i, p.get_payload(decode=True).hex())
out('defects', str(defects))
)";

// Lowercase two digits per byte, the same form as Python's bytes.hex(), so decoded values compare
// as plain strings.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        // High nibble first: 0x2E gives "2e".
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
std::string Hex(const std::string& text) { return Hex(std::vector<uint8_t>(text.begin(), text.end())); }

// Writes the script and the raw message into a fresh temporary directory, runs python3 on them and
// maps each "key<TAB>value" output line. If popen fails the map is empty, so every later
// expectation fails on missing keys.
std::map<std::string, std::string> Decode(const std::string& message) {
    TempDir dir;
    const std::string script = (dir.path() / "decode.py").string();
    const std::string file = (dir.path() / "mail.eml").string();
    std::ofstream(script) << kDecoder;
    // Binary mode keeps the message bytes unchanged for the decoder.
    std::ofstream(file, std::ios::binary) << message;
    std::map<std::string, std::string> out;
    FILE* p = ::popen(("/usr/bin/python3 " + script + " " + file).c_str(), "r");
    if (p == nullptr) return out;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // A non-zero exit, for example from a Python exception, fails the test, but any output already
    // read is still parsed.
    EXPECT_EQ(::pclose(p), 0);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        // Lines without a tab are ignored; a repeated key keeps its last value.
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// What every message must be on the wire.
void ExpectWireSafe(const std::string& m) {
    // Counts the bytes since the last CRLF; 998 is the limit checked before each line break.
    size_t lineLength = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(m[i]);
        // ASSERT in this helper returns only from the helper, so the calling test keeps running
        // after a failure here.
        ASSERT_LT(c, 0x80) << "at " << i;
        if (c == '\r') {
            ASSERT_TRUE(i + 1 < m.size() && m[i + 1] == '\n') << "bare CR at " << i;
            ASSERT_LE(lineLength, 998u);
            lineLength = 0;
            // Skips the LF so it is not reported as bare.
            ++i;
            // The byte after CRLF starts the next line. A leading '.' there could be read as the
            // end of the SMTP DATA section.
            if (i + 1 < m.size()) {
                ASSERT_NE(m[i + 1], '.') << "a line starting with '.' at " << i + 1;
            }
            continue;
        }
        ASSERT_NE(c, '\n') << "bare LF at " << i;
        ++lineLength;
    }
    // Every message must end with CRLF, which also means it is at least two bytes long.
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m.substr(m.size() - 2), "\r\n");
}

// The baseline every composed message starts from. date is Unix seconds, and unique feeds the
// Message-ID.
MailContent Content() {
    MailContent mail;
    mail.from = "plc@plant.example";
    mail.to = {"a@plant.example", "b@plant.example"};
    mail.subject = "Line 3 stopped";
    mail.domain = "plant.example";
    mail.date = 1'796'000'000;
    mail.unique = 42;
    return mail;
}

// The body holds every byte value 0..255 plus CRLF-dot, bare LF, LF-dot and trailing-space
// sequences. Each byte must come back after encoding, and Python must report zero defects.
TEST(MailMessageTest, EveryByteOfBodyAndAttachmentComesBackExactly) {
    MailContent mail = Content();
    std::vector<uint8_t> body = {'T', 'e', 'x', 't', ' '};
    for (int i = 0; i < 256; ++i) body.push_back(static_cast<uint8_t>(i));
    for (uint8_t b : {0x0D, 0x0A, 0x2E, 0x0D, 0x0A, 0x0A, 0x2E, 0x0A, 0x20}) body.push_back(b);
    mail.body = body;
    std::vector<uint8_t> db(32);
    // Values wrap in uint8_t: i = 6 gives 0xF0 + 18 = 0x102, stored as 0x02.
    for (size_t i = 0; i < db.size(); ++i) db[i] = static_cast<uint8_t>(0xF0 + i * 3);
    mail.attachment = MailAttachment{"DB10", db};
    const std::string m = ComposeMessage(mail);
    ExpectWireSafe(m);
    std::map<std::string, std::string> d = Decode(m);
    EXPECT_EQ(d["from"], "plc@plant.example");
    EXPECT_EQ(d["to"], "a@plant.example, b@plant.example");
    EXPECT_EQ(d["subject"], Hex(std::string("Line 3 stopped")));
    EXPECT_EQ(d["date"], "Mon, 30 Nov 2026 00:53:20 +0000");
    EXPECT_EQ(d["mime"], "1.0");
    // The ID is hex date, dot, hex unique, at the domain: 1796000000 = 0x6b0cc900 and 42 = 0x2a.
    EXPECT_EQ(d["id"], "<6b0cc900.2a@plant.example>");
    EXPECT_EQ(d["type"], "multipart/mixed");
    EXPECT_EQ(d["part0.type"], "text/plain");
    EXPECT_EQ(d["part0.charset"], "windows-1252");
    EXPECT_EQ(d["part0.bytes"], Hex(body));
    EXPECT_EQ(d["part1.type"], "text/plain");
    EXPECT_EQ(d["part1.file"], "DB10");
    EXPECT_EQ(d["part1.disposition"], "attachment");
    EXPECT_EQ(d["part1.bytes"], Hex(db));
    EXPECT_EQ(d["defects"], "0");
}

// The name is 1004 characters; only its first 255 are kept, and every header line must still pass
// ExpectWireSafe.
TEST(MailMessageTest, ALongAttachmentNameIsCutToKeepTheHeaderLinesShort) {
    MailContent mail = Content();
    const std::string name = "DB10" + std::string(1000, 'x');
    mail.attachment = MailAttachment{name, {1, 2, 3}};
    EXPECT_EQ(AttachmentFileName(name), name.substr(0, 255));
    const std::string m = ComposeMessage(mail);
    ExpectWireSafe(m);
    std::map<std::string, std::string> d = Decode(m);
    EXPECT_EQ(d["part1.file"], name.substr(0, 255));
    EXPECT_EQ(d["part1.bytes"], "010203");
    EXPECT_EQ(d["defects"], "0");
}

// With no attachment the message is a single text/plain part, with no filename and no part1.
TEST(MailMessageTest, WithoutAttachmentOnePlainPart) {
    MailContent mail = Content();
    mail.body = {'.', '\r', '\n', '.'};
    mail.domain = "not a domain";
    const std::string m = ComposeMessage(mail);
    ExpectWireSafe(m);
    std::map<std::string, std::string> d = Decode(m);
    EXPECT_EQ(d["type"], "text/plain");
    EXPECT_EQ(d["part0.bytes"], "2e0d0a2e");
    EXPECT_EQ(d["part0.file"], "None");
    // The invalid domain makes the Message-ID host fall back to localhost.
    EXPECT_EQ(d["id"], "<6b0cc900.2a@localhost>");
    EXPECT_EQ(d.count("part1.type"), 0u);
    EXPECT_EQ(d["defects"], "0");
}

// Each subject must pass ExpectWireSafe and decode to the expected bytes. This covers control
// bytes, 8-bit windows-1252 text, long lines that need folding and one 1200-character word.
TEST(MailMessageTest, SubjectsDecodeToTheirCleanedBytes) {
    struct Case {
        const char* name;
        std::string subject;
        std::string expected;  // controls as blanks
    };
    const Case cases[] = {
        {"controls", "Alarm\r\nBcc: x@y\t\x01!", "Alarm  Bcc: x@y  !"},
        {"8-bit windows-1252", "St\xf6rung \x80 5 \xb0" "C = ?_x", "St\xf6rung \x80 5 \xb0" "C = ?_x"},
        {"8-bit and a control", "\xe4\n\xfc", "\xe4 \xfc"},
        {"long plain text folds", std::string(40, 'a') + " " + std::string(40, 'b') + "  " + std::string(30, 'c'),
         std::string(40, 'a') + " " + std::string(40, 'b') + "  " + std::string(30, 'c')},
        {"long 8-bit text in several words", std::string(99, '\xe9'), std::string(99, '\xe9')},
        {"a word too long for a line", std::string(1200, 'w'), std::string(1200, 'w')},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailContent mail = Content();
        mail.subject = c.subject;
        const std::string m = ComposeMessage(mail);
        ExpectWireSafe(m);
        std::map<std::string, std::string> d = Decode(m);
        EXPECT_EQ(d["subject"], Hex(c.expected));
        EXPECT_EQ(d["defects"], "0");
    }
}

}  // namespace
}  // namespace vanrix::testing
