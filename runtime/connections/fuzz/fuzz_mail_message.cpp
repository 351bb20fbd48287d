// The mail composer over any subject, body and attachment: the message is
// 7-bit with CRLF line ends only, no line passes 998 characters or starts
// with '.', and decoding the body and the attachment gives back their bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/connections/mail_message.h"

namespace {

// Only digits and uppercase A-F are accepted; any other character, lowercase included, aborts, so
// the composer's hex escapes must be uppercase. For example, 'C' gives 12.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    std::abort();
}

// Undoes quoted-printable: "=\r\n" is a soft break and yields nothing, "=XX" yields one byte, and
// a bare CR or LF aborts because every line break in the body must arrive encoded.
std::vector<uint8_t> FromQuotedPrintable(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            if (text.compare(i, 3, "=\r\n") == 0) {
                i += 2;
                continue;
            }
            // An '=' needs two characters after it, so text ending in "=4" aborts here.
            if (i + 2 >= text.size()) std::abort();
            // For example, "=4C" gives 4 << 4 | 12 = 0x4C.
            out.push_back(static_cast<uint8_t>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2])));
            i += 2;
            continue;
        }
        if (text[i] == '\r' || text[i] == '\n') std::abort();
        out.push_back(static_cast<uint8_t>(text[i]));
    }
    return out;
}

// Each digit adds 6 bits, and a byte is emitted whenever 8 or more bits are pending; line breaks
// and '=' padding are skipped, and any other foreign character aborts.
std::vector<uint8_t> FromBase64(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '=') continue;
        const size_t v = digits.find(c);
        if (v == std::string::npos) std::abort();
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // Trace of "QQ==": the first Q (16) leaves count at 6; the second makes bits 1040 and
            // count 12, so count drops to 4 and 1040 >> 4 = 65 ('A') is emitted.
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    // Subject, body and attachment, split at the first two 0xFF bytes.
    std::vector<std::vector<uint8_t>> parts(3);
    // Ends as the number of separators taken, at most 2; any later 0xFF bytes stay in the
    // attachment.
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && part < 2) {
            ++part;
            continue;
        }
        parts[part].push_back(data[i]);
    }
    MailContent mail;
    mail.from = "plc@plant.example";
    mail.to = {"a@plant.example"};
    mail.subject.assign(parts[0].begin(), parts[0].end());
    mail.domain = "plant.example";
    mail.body = parts[1];
    // The attachment exists only when both separators were seen, and its name reuses the subject's
    // bytes.
    if (part == 2) mail.attachment = MailAttachment{std::string(parts[0].begin(), parts[0].end()), parts[2]};
    const std::string m = ComposeMessage(mail);

    size_t lineLength = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(m[i]);
        if (c >= 0x80) std::abort();
        if (c == '\n') std::abort();
        if (c == '\r') {
            if (i + 1 >= m.size() || m[i + 1] != '\n') std::abort();
            if (lineLength > 998) std::abort();
            lineLength = 0;
            ++i;
            // Here i sits on the LF, so m[i + 1] is the first character of the next line.
            if (i + 1 < m.size() && m[i + 1] == '.') std::abort();
            continue;
        }
        ++lineLength;
    }

    // The body's encoded text: after the first blank line of its part.
    const std::string qp = QuotedPrintable(mail.body);
    // A following attachment part makes the encoded body end in CRLF; with no attachment it must
    // end in a soft break "=\r\n".
    if (m.find("\r\n\r\n" + qp + (mail.attachment ? "\r\n" : "=\r\n")) == std::string::npos) std::abort();
    if (FromQuotedPrintable(qp) != mail.body) std::abort();
    if (mail.attachment) {
        const std::string b64 = Base64Lines(mail.attachment->bytes);
        if (m.find(b64) == std::string::npos) std::abort();
        if (FromBase64(b64) != mail.attachment->bytes) std::abort();
    }
    return 0;
}
