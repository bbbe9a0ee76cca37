// The two shared libraries as a host gets them: each exports exactly the extern "C"
// functions its public headers declare, and each of those resolves in the loaded file.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "UpnpStackApi.h"

namespace {

// One row per library under test. The path is used twice: DefinedDynamicSymbols reads it as a
// plain file, and dlopen loads it.
struct Library {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ between rows.
    const char* name;
    const char* path;
    const char* headers;       // folder of the public headers, below the source root
    const char* exportMacro;   // what marks an export there
    const char* knownExport;   // one the headers surely declare, so the scan cannot miss all
};

const Library kLibraries[] = {
    {"Stack", QV_STACK_LIBRARY, "include", "QV_UPNP_EXPORT", "PrepareUpnpStack"},
    {"NetTools", QV_NET_TOOLS_LIBRARY, "nettools/include", "QV_NET_EXPORT", "NetCreateSocket"},
};

// A file that cannot be opened gives an empty string, not an error; DefinedDynamicSymbols then
// reports it as too short for an ELF header.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names the headers declare with the export macro: the identifier before the first
// '(' after each use of the macro (its own #define lines are not uses).
std::set<std::string> DeclaredExports(const Library& library) {
    std::set<std::string> names;
    // The macro must come first on its line, after blanks at most, which is what rules out a
    // #define. The excluded characters keep a match from running past a '(', a ';' or a
    // preprocessor line, while newlines are let through, so a declaration may span lines. From
    // "QV_NET_EXPORT int NetCreateSocket(" group 2 takes NetCreateSocket.
    const std::regex declaration(std::string("(^|\\n)[ \\t]*") + library.exportMacro +
                                 "\\b[^(;#]*?\\b([A-Za-z_][A-Za-z0-9_]*)[ \\t\\n]*\\(");
    // Subfolders are not entered, and a missing folder throws, which fails the test.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(QV_SOURCE_DIR) / library.headers)) {
        if (entry.path().extension() != ".h") continue;
        // The iterator below points into this string, so it has to be a named object that outlives
        // the loop.
        const std::string text = ReadFile(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it)
            names.insert((*it)[2].str());
    }
    return names;
}

// The symbols the file's dynamic symbol table defines for others (global, weak or
// unique binding, any type), read from the ELF file with every offset checked.
bool DefinedDynamicSymbols(const char* path, std::set<std::string>* names, std::string* error) {
    const std::string file = ReadFile(path);
    // Written without offset + size, which could wrap for a damaged header. In a file of 100
    // bytes, offset 90 with size 20 fails because only 10 bytes are left.
    auto fits = [&file](uint64_t offset, uint64_t size) {
        return offset <= file.size() && size <= file.size() - offset;
    };
    Elf64_Ehdr header;
    // The comma operator sets the message first and then returns false; the other failures below
    // do the same.
    if (!fits(0, sizeof header)) return *error = "too short for an ELF header", false;
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return *error = "not a 64-bit ELF file", false;
    // Entries of exactly this size can be copied as one array. The count is widened to 64 bits
    // before the multiplication.
    if (header.e_shentsize != sizeof(Elf64_Shdr) ||
        !fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)))
        return *error = "section headers out of the file", false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    // Copied rather than cast, because an offset in the file need not suit the alignment of the
    // structure.
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));

    bool found = false;
    for (const Elf64_Shdr& table : sections) {
        // The full symbol table, if the file has one, is passed over: the loader resolves names
        // through the dynamic one only.
        if (table.sh_type != SHT_DYNSYM) continue;
        found = true;
        // For a symbol table, sh_link is the index of the section holding its names, so it is
        // checked before it is used as an index.
        if (table.sh_entsize != sizeof(Elf64_Sym) || !fits(table.sh_offset, table.sh_size) ||
            table.sh_link >= sections.size())
            return *error = "bad dynamic symbol table", false;
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (!fits(strings.sh_offset, strings.sh_size)) return *error = "bad dynamic string table", false;
        // Only whole entries are read. With entries of 24 bytes, a table of 50 has them at 0 and
        // 24; a third would end at 72.
        for (uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= table.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + table.sh_offset + offset, sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // An undefined entry is something the library imports, not something it offers.
            if (symbol.st_shndx == SHN_UNDEF) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
            if (symbol.st_name >= strings.sh_size) return *error = "symbol name out of its table", false;
            const char* name = file.data() + strings.sh_offset + symbol.st_name;
            // The length is bounded by what is left of the string table, so a last name without a
            // terminator cannot lead the read out of it.
            names->insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    if (!found) return *error = "no dynamic symbol table", false;
    return true;
}

std::string Listed(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += "\n  " + name;
    return text.empty() ? " (none)" : text;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Library;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const Library& library, std::ostream* out) { *out << library.path; }

class Exports : public ::testing::TestWithParam<Library> {};

TEST_P(Exports, DynamicTableHoldsExactlyTheDeclaredFunctions) {
    const Library& library = GetParam();
    const std::set<std::string> declared = DeclaredExports(library);
    // Stops here if the scan went wrong, since the comparison below would then blame the library
    // for exporting too much.
    ASSERT_TRUE(declared.count(library.knownExport)) << "the header scan found" << Listed(declared);

    std::set<std::string> exported;
    std::string error;
    ASSERT_TRUE(DefinedDynamicSymbols(library.path, &exported, &error)) << library.path << ": " << error;

    // Both differences are collected and checked with EXPECT, so one run shows surplus and absent
    // names together.
    std::set<std::string> extra, missing;
    for (const std::string& name : exported)
        if (!declared.count(name)) extra.insert(name);
    for (const std::string& name : declared)
        if (!exported.count(name)) missing.insert(name);
    EXPECT_TRUE(extra.empty()) << library.path << " exports more than its headers declare:" << Listed(extra);
    EXPECT_TRUE(missing.empty()) << library.path << " does not export:" << Listed(missing);
}

TEST_P(Exports, EveryDeclaredFunctionResolvesInTheLoadedFile) {
    const Library& library = GetParam();
    // RTLD_NOW makes a function the library needs but cannot find fail here instead of at its
    // first call; RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* handle = dlopen(library.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const std::filesystem::path file = std::filesystem::canonical(library.path);
    for (const std::string& name : DeclaredExports(library)) {
        // dlsym on a handle also searches the library's dependencies, so a found address alone
        // does not prove that this file defines the name; dladdr tells which file it lies in.
        void* function = dlsym(handle, name.c_str());
        ASSERT_NE(function, nullptr) << name << ": " << dlerror();
        Dl_info where{};
        ASSERT_NE(dladdr(function, &where), 0) << name;
        // Both paths are made canonical, as the loader may report the same file through a symbolic
        // link.
        EXPECT_EQ(std::filesystem::canonical(where.dli_fname), file) << name << " comes from elsewhere";
    }
    dlclose(handle);
}

INSTANTIATE_TEST_SUITE_P(SharedLibraries, Exports, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<Library>& info) { return std::string(info.param.name); });

// A resolved export is the stack's own entry point, not merely a name: it answers.
TEST(StackExports, InformationFunctionAnswersThroughDlsym) {
    void* handle = dlopen(QV_STACK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The lookup function returns a generic function pointer, which has to be cast to the type
    // belonging to the requested id before it is called.
    auto getApiExt = reinterpret_cast<UpnpApiProc (*)(int32_t)>(dlsym(handle, "UpnpStackGetAPIExt"));
    ASSERT_NE(getApiExt, nullptr);
    auto info = reinterpret_cast<UpnpStackInfoFunc>(getApiExt(UPNP_STACK_INFO_FUNCTION));
    ASSERT_NE(info, nullptr);
    // Zeroed so that the text ends even if the callee writes no terminator: the expected version
    // takes 11 of the 16 bytes.
    char version[16] = {};
    ASSERT_EQ(info(UPNP_STACK_INFO_VERSION, version), 0);
    EXPECT_STREQ(version, "9.8.11.2814");
    dlclose(handle);
}

}  // namespace
