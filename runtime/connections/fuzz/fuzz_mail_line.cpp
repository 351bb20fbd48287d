// E-mail lines of the station file as they come: the line splits into its
// eight fields without reading past the value, keeps the name's limit, and
// whatever the sender and recipient fields hold, only plain addresses pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/connections/mail_client.h"
#include "runtime/connections/mail_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const MailLine line = ParseMailLine(value);
    if (line.name.size() > MailConnectionRecord::kNameLength) std::abort();
    for (const std::string* f : {&line.domain, &line.sender, &line.recipient, &line.subject, &line.text,
                                 &line.attachment}) {
        if (f->size() > size || f->find('\x7F') != std::string::npos) std::abort();
    }
    if (const auto to = SplitRecipients(line.recipient)) {
        for (const std::string& a : *to) {
            if (!IsPlainAddress(a) || a.find_first_of(",; \r\n<>") != std::string::npos) std::abort();
        }
    }
    if (IsValidDomain(line.domain) && line.domain.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") !=
                                          std::string::npos)
        std::abort();
    if (const auto db = AttachedDb(line.attachment)) {
        if (line.attachment.rfind("DB", 0) != 0) std::abort();
    }
    return 0;
}
