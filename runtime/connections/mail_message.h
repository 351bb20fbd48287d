#pragma once
// One mail as it goes on the wire: address checks for the envelope, the
// subject and body encodings and the message text itself. Everything a
// line or a job brings in is data here; nothing of it can add a recipient,
// a header or end the message early.
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vanrix {

// Printable ASCII without blanks, controls or <>()[]\,;:" and exactly one
// '@' with text on both sides.
bool IsPlainAddress(std::string_view address);

// The recipients of a line, split at ',' and ';' and trimmed of blanks;
// empty pieces are dropped. Nothing when a piece is not plain or none is
// left.
std::optional<std::vector<std::string>> SplitRecipients(std::string_view text);

// A host name as SMTP's EHLO takes it: dot-separated labels of letters,
// digits and '-' (not first or last), 1-63 characters each, 255 in all.
bool IsValidDomain(std::string_view domain);

// The EHLO argument: the domain when valid, else the address literal of
// `ownAddress` (network order).
std::string HeloName(std::string_view domain, uint32_t ownAddress);

// "Subject: ..." without the final CRLF: controls become blanks; a text
// with bytes of 0x80 and above goes as windows-1252 encoded words; folded
// so that no line passes 78 characters where a blank allows it.
std::string SubjectHeader(std::string_view subject);

// Quoted-printable with every byte but printable ASCII encoded (CR and LF
// included, so the bytes come back exactly), lines of at most 76
// characters, never a '.' at the start of a line.
std::string QuotedPrintable(std::span<const uint8_t> bytes);

// Base64 in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(std::span<const uint8_t> bytes);

// The attachment's file name: its first 255 characters, every character
// but letters, digits, '.', '_' and '-' made '_'.
std::string AttachmentFileName(std::string_view name);

struct MailAttachment {
    std::string name;
    std::vector<uint8_t> bytes;
};

struct MailContent {
    std::string from;
    std::vector<std::string> to;
    std::string subject;
    std::string domain;          // the line's Domain, for the Message-ID
    std::vector<uint8_t> body;   // message text, then the job's bytes
    std::optional<MailAttachment> attachment;
    std::time_t date = 0;        // seconds since 1970, UTC
    uint64_t unique = 0;         // makes the Message-ID unique
};

// The whole message: 7-bit, CRLF line ends, lines below 999 characters.
// From and To must have passed IsPlainAddress.
std::string ComposeMessage(const MailContent& mail);

}  // namespace vanrix
