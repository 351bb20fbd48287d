// The dynamic symbol table of libVanrix.so defines exactly the five exports.
#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The names of the global and weak symbols that the library defines in its
// dynamic symbol table (.dynsym), read straight from the ELF file.
std::vector<std::string> DefinedDynamicSymbols(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // The whole file is read into one string, so the section, symbol and name offsets below index
    // straight into it.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    // A file shorter than an ELF header, or one that is not 64-bit ELF, gives an empty list, which
    // then fails the comparison in the test.
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
    auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        const size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
        // A header past the end of the file stays all zero; its type is then SHT_NULL, so the loop
        // skips it.
        if (at + sizeof sh <= file.size()) std::memcpy(&sh, file.data() + at, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        // The .dynsym section's sh_link names its string table, and each st_name is an offset into
        // that table.
        const Elf64_Shdr strings = section(sh.sh_link);
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
            const int bind = ELF64_ST_BIND(sym.st_info);
            // Imports (SHN_UNDEF) and local symbols are skipped, so only global or weak
            // definitions of the library itself count.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            names.emplace_back(file.c_str() + strings.sh_offset + sym.st_name);
        }
    }
    // Sorting removes any dependence on table order; the expected list is alphabetical to match.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LibrarySymbolsTest, OnlyTheFiveExportsAreDefined) {
    const std::vector<std::string> expected = {"fncGetSystemState", "fncGetVersion", "fncSetSystemState",
                                               "fncShutdown", "fncStartup"};
    EXPECT_EQ(DefinedDynamicSymbols(VANRIX_LIBRARY_PATH), expected);
}

}  // namespace
