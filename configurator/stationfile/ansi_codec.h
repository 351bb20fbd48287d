#pragma once
// Windows-1252, the code page of station files. The configuration program
// holds its texts as UTF-8 and converts only here, at the file's edge; the
// runtime never transcodes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vanrix::qox {

// UTF-8 to single bytes. nullopt when the text is not well-formed UTF-8 or
// holds a character the code page lacks; `refused_at` then receives the
// byte offset of that character.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8, size_t* refused_at = nullptr);

// Single bytes to UTF-8; every byte has a character, so this never fails.
// The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) stand for the control characters of the same number, as on Windows.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace vanrix::qox
