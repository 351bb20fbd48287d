/*
 * Builds the text of one outgoing mail from a MailContent. ComposeMessage writes the From, To,
 * Subject, Date, Message-ID and MIME headers, then either one quoted-printable text part or a
 * multipart/mixed body holding the text part and the attachment in base64. The helpers check
 * addresses and domains, fold long header lines at blanks, and encode the subject as plain or
 * Q-encoded words. Every line ends in CRLF.
 */
#include "runtime/connections/mail_message.h"

#include <algorithm>
#include <cstdio>

namespace vanrix {
namespace {

// The mail standards' line limits: 78 for a folded header line, 998 as the hard limit, 76 for a
// quoted-printable line and 75 for one encoded word.
constexpr size_t kFoldAt = 78;
constexpr size_t kMaxLine = 998;
constexpr size_t kQpLine = 76;
constexpr size_t kEncodedWord = 75;
constexpr size_t kMaxFileName = 255;
constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ASCII letters and digits only; bytes of 0x80 and above are never letters here.
bool IsLetterOrDigit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Strips only blanks and tabs, from both ends.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Joins `words` after `head`, folding before a word that would pass the
// line length. A word never holds a blank, so unfolding restores the text.
std::string Fold(std::string head, const std::vector<std::string>& words, std::string_view separator) {
    // Marks where the current line begins inside head, so the first line counts the header name
    // too. The first word is never folded, however long; a later one goes after CRLF and the
    // separator, whose blank opens the continuation line. A line at 70 characters and a
    // 10-character word give 70 + 1 + 10 = 81 > 78, so the word starts a new line.
    size_t lineStart = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (i > 0) {
            const size_t lineLength = head.size() - lineStart;
            if (lineLength + separator.size() + w.size() > kFoldAt) {
                head += "\r\n";
                lineStart = head.size();
            }
            head += separator;
        }
        head += w;
    }
    return head;
}

// Upper-case hex after '=': 0xE4 gives "=E4".
void AppendHex(std::string& out, unsigned char c) {
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Always UTC with a +0000 zone: t = 0 gives "Thu, 1 Jan 1970 00:00:00 +0000".
std::string DateText(std::time_t t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace

// Rejects controls, blanks, DEL, higher bytes and the address specials, and wants exactly one '@'
// with at least one character on each side: "a@b" passes, while "@b", "a@" and "a@b@c" fail. Dots
// and the domain's form are not checked.
bool IsPlainAddress(std::string_view address) {
    static constexpr std::string_view kSpecials = "<>()[]\\,;:\"";
    size_t at = std::string_view::npos;
    for (size_t i = 0; i < address.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (c <= 0x20 || c >= 0x7F || kSpecials.find(static_cast<char>(c)) != std::string_view::npos) return false;
        if (c == '@') {
            if (at != std::string_view::npos) return false;
            at = i;
        }
    }
    return at != std::string_view::npos && at > 0 && at + 1 < address.size();
}

// Comma and semicolon both separate; pieces are trimmed and empty ones skipped, so "a@b,, c@d;"
// gives two addresses. One bad piece fails the whole list, and a list with no address fails too.
std::optional<std::vector<std::string>> SplitRecipients(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const size_t end = text.find_first_of(",;");
        const std::string_view piece = Trim(text.substr(0, end));
        if (!piece.empty()) {
            if (!IsPlainAddress(piece)) return std::nullopt;
            out.emplace_back(piece);
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Labels of 1 to 63 letters, digits or hyphens, neither starting nor ending with a hyphen, at most
// 255 characters in all; "example." fails on its empty last label.
bool IsValidDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > 255) return false;
    size_t start = 0;
    while (true) {
        const size_t dot = domain.find('.', start);
        const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label) {
            if (!IsLetterOrDigit(static_cast<unsigned char>(c)) && c != '-') return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::string HeloName(std::string_view domain, uint32_t ownAddress) {
    if (IsValidDomain(domain)) return std::string(domain);
    const auto* b = reinterpret_cast<const uint8_t*>(&ownAddress);
    char text[24];
    std::snprintf(text, sizeof text, "[%u.%u.%u.%u]", b[0], b[1], b[2], b[3]);
    return text;
}

std::string SubjectHeader(std::string_view subject) {
    std::string clean(subject);
    bool eightBit = false;
    for (char& ch : clean) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Controls and DEL become blanks; any byte from 0x80 up sends the whole subject down the
        // encoded path.
        if (c < 0x20 || c == 0x7F) ch = ' ';
        if (c >= 0x80) eightBit = true;
    }
    std::vector<std::string> words;
    if (!eightBit) {
        // Plain words; runs of blanks stay inside the word that follows them
        // so that the text unfolds to exactly what it was.
        size_t i = 0;
        std::string word;
        while (i < clean.size()) {
            // A blank after a non-blank word ends that word, and the blanks that follow open the
            // next: "a  b" gives "a" and " b", which Fold joins with one blank back into "a  b".
            if (clean[i] == ' ' && !word.empty() && word.back() != ' ') {
                words.push_back(word);
                word.clear();
                ++i;
                while (i < clean.size() && clean[i] == ' ') word += clean[i++];
                continue;
            }
            word += clean[i++];
        }
        words.push_back(word);
        size_t longest = 0;
        for (const std::string& w : words) longest = std::max(longest, w.size());
        // Plain words are used while the longest stays under 978 characters, so its line keeps
        // room for the header name within the 998 limit.
        if (longest < kMaxLine - 20) return Fold("Subject: ", words, " ");
        // A word too long for one line goes encoded, in pieces.
        words.clear();
    }
    // Encoded words of at most 75 characters; blanks between them vanish
    // when decoded, so every byte, blanks included, goes inside them.
    static constexpr std::string_view kOpen = "=?windows-1252?Q?";
    // kOpen is 17 characters and kClose 2, which leaves 56 for the encoded text of each word.
    static constexpr std::string_view kClose = "?=";
    std::string current(kOpen);
    for (const char ch : clean) {
        const unsigned char c = static_cast<unsigned char>(ch);
        std::string piece;
        // Letters, digits and ! * + - / go as they are, a blank goes as '_', and every other byte
        // goes as =XX.
        if (IsLetterOrDigit(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
            piece = std::string(1, ch);
        } else if (c == ' ') {
            piece = "_";
        } else {
            AppendHex(piece, c);
        }
        // A piece never splits: a word is closed before a piece would carry it, with its closing
        // "?=", past 75 characters.
        if (current.size() + piece.size() + kClose.size() > kEncodedWord) {
            words.push_back(current + std::string(kClose));
            current = std::string(kOpen);
        }
        current += piece;
    }
    words.push_back(current + std::string(kClose));
    return Fold("Subject: ", words, " ");
}

// Printable ASCII other than '=' goes literally, and so does a blank that is not the input's last
// byte; everything else, CR and LF included, goes as =XX, so the input's own line ends never
// become hard breaks.
std::string QuotedPrintable(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 + bytes.size() / 24 + 4);
    size_t lineLength = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t c = bytes[i];
        const bool last = i + 1 == bytes.size();
        const bool literal = (c > 0x20 && c < 0x7F && c != '=') || (c == ' ' && !last);
        // A dot at a line's start goes as =2E, so no line begins with a dot that SMTP's
        // end-of-data handling would treat specially.
        const bool dotFirst = c == '.' && lineLength == 0;
        const size_t width = literal && !dotFirst ? 1 : 3;
        // Room for a soft break's '=' after this piece.
        if (lineLength + width > kQpLine - 1) {
            out += "=\r\n";
            lineLength = 0;
        }
        // Checked again with the current lineLength: after a soft break just above, a dot that
        // dotFirst did not see stands at a line's start, and it goes encoded.
        if (literal && !(c == '.' && lineLength == 0)) {
            out += static_cast<char>(c);
            lineLength += 1;
        } else {
            AppendHex(out, c);
            lineLength += 3;
        }
    }
    return out;
}

// Each 3 bytes become 4 characters, so 57 bytes fill a 76-character line. A short last group is
// padded with '=', so the byte 0x4D alone gives "TQ==". A partial last line gets its CRLF too, and
// no bytes give an empty string.
std::string Base64Lines(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57 * 2 + 2);
    size_t lineLength = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kBase64[n >> 18 & 63];
        out += kBase64[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kBase64[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
        lineLength += 4;
        if (lineLength == 76) {
            out += "\r\n";
            lineLength = 0;
        }
    }
    if (lineLength > 0) out += "\r\n";
    return out;
}

std::string AttachmentFileName(std::string_view name) {
    // The line's texts hold up to 255 characters; a longer name would carry
    // its header lines past what a mail server takes.
    std::string out(name.substr(0, kMaxFileName));
    // Any character but ASCII letters, digits, '.', '_' and '-' becomes '_': "DB12 x" gives
    // "DB12_x".
    for (char& ch : out) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!IsLetterOrDigit(c) && c != '.' && c != '_' && c != '-') ch = '_';
    }
    return out;
}

std::string ComposeMessage(const MailContent& mail) {
    std::string m;
    m.reserve(mail.body.size() * 3 + (mail.attachment ? mail.attachment->bytes.size() * 4 / 3 : 0) + 1024);
    m += "From: " + mail.from + "\r\n";
    std::vector<std::string> to;
    // Every address but the last carries its comma, so Fold may break after a comma but never
    // inside an address.
    for (size_t i = 0; i < mail.to.size(); ++i) to.push_back(mail.to[i] + (i + 1 < mail.to.size() ? "," : ""));
    m += Fold("To: ", to, " ") + "\r\n";
    m += SubjectHeader(mail.subject) + "\r\n";
    m += "Date: " + DateText(mail.date) + "\r\n";
    // The Message-ID's left part is the date and the unique number in hex; its right part is the
    // mail's domain when valid, else localhost.
    char id[64];
    std::snprintf(id, sizeof id, "%llx.%llx", static_cast<unsigned long long>(mail.date),
                  static_cast<unsigned long long>(mail.unique));
    m += std::string("Message-ID: <") + id + "@" + (IsValidDomain(mail.domain) ? mail.domain : "localhost") +
         ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    static constexpr std::string_view kTextHeaders =
        "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: quoted-printable\r\n";
    if (!mail.attachment) {
        m += kTextHeaders;
        m += "\r\n";
        m += QuotedPrintable(mail.body);
        // A soft break: the message's last line end is no byte of the body.
        m += "=\r\n";
        return m;
    }
    // "=_" never occurs in quoted-printable or base64 text.
    std::snprintf(id, sizeof id, "=_vanrix_%llx", static_cast<unsigned long long>(mail.unique));
    const std::string boundary = id;
    const std::string file = AttachmentFileName(mail.attachment->name);
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary + "\r\n";
    m += kTextHeaders;
    m += "\r\n";
    m += QuotedPrintable(mail.body);
    // The CRLF before the delimiter belongs to it, so the body's last line end adds no byte to the
    // text part.
    m += "\r\n--" + boundary + "\r\n";
    m += "Content-Type: text/plain; name=\"" + file + "\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "Content-Disposition: attachment; filename=\"" + file + "\"\r\n\r\n";
    // Base64Lines ends any line it writes with CRLF, so the closing delimiter starts a line.
    m += Base64Lines(mail.attachment->bytes);
    m += "--" + boundary + "--\r\n";
    return m;
}

}  // namespace vanrix
