#include "configurator/core/texts.h"

namespace vanrix::qox {
namespace {
int g_language = kLanguageGerman;
}

int LanguageOffset() { return g_language; }
void SetLanguageOffset(int offset) { g_language = offset == kLanguageEnglish ? kLanguageEnglish : kLanguageGerman; }
std::string_view LangEntry(int) { return {}; }
std::string GetLangText(int number) { return std::string(LangEntry(number + g_language)); }
std::string ErrorText(int) { return {}; }
std::string StateText(int) { return {}; }
std::string ConnectionCounterText(int, int) { return {}; }
std::string TooLargeText(uint64_t, uint64_t) { return {}; }
std::string NotStorableText(int, int) { return {}; }
std::string FieldsCleanedText(int) { return {}; }

}  // namespace vanrix::qox
