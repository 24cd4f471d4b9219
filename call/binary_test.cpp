// The built hopline binary needs only the C library at run time: its
// dynamic section names no other library (the C++ runtime above all), and
// no symbol it imports carries a C++ runtime version. Read from the ELF
// file itself.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

struct dynamic_view {
    std::string error;  // why the file could not be read; empty when read
    std::string interpreter;
    std::vector<std::string> needed;
    std::vector<std::string> version_files;  // libraries of the version needs
    std::vector<std::string> versions;       // the versions needed of them
};

// A virtual address inside one of the loaded segments, as a file offset.
bool file_offset(const std::vector<Elf64_Phdr>& segments, uint64_t address, uint64_t* offset) {
    for (const Elf64_Phdr& p : segments) {
        if (p.p_type == PT_LOAD && address >= p.p_vaddr && address < p.p_vaddr + p.p_filesz) {
            *offset = address - p.p_vaddr + p.p_offset;
            return true;
        }
    }
    return false;
}

std::string text_at(const std::string& file, uint64_t offset) {
    if (offset >= file.size()) return "";
    return std::string(file.c_str() + offset, strnlen(file.c_str() + offset, file.size() - offset));
}

template <typename T>
bool read_at(const std::string& file, uint64_t offset, T* out) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

dynamic_view read_dynamic(const std::string& path) {
    dynamic_view view;
    std::string file = read_file(path);
    Elf64_Ehdr header;
    if (!read_at(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        view.error = "not a 64-bit ELF file";
        return view;
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    for (int i = 0; i < header.e_phnum; i++)
        if (!read_at(file, header.e_phoff + (uint64_t)i * header.e_phentsize, &segments[i])) view.error = "short";
    std::vector<Elf64_Dyn> entries;
    for (const Elf64_Phdr& p : segments) {
        if (p.p_type == PT_INTERP) view.interpreter = text_at(file, p.p_offset);
        if (p.p_type != PT_DYNAMIC) continue;
        for (uint64_t at = p.p_offset; at + sizeof(Elf64_Dyn) <= p.p_offset + p.p_filesz; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            if (!read_at(file, at, &entry) || entry.d_tag == DT_NULL) break;
            entries.push_back(entry);
        }
    }
    uint64_t strings = 0, verneed = 0, verneed_count = 0;
    for (const Elf64_Dyn& e : entries) {
        if (e.d_tag == DT_STRTAB && !file_offset(segments, e.d_un.d_ptr, &strings)) view.error = "no string table";
        if (e.d_tag == DT_VERNEED && !file_offset(segments, e.d_un.d_ptr, &verneed)) view.error = "no version needs";
        if (e.d_tag == DT_VERNEEDNUM) verneed_count = e.d_un.d_val;
    }
    if (strings == 0) view.error = "no dynamic string table";
    if (!view.error.empty()) return view;
    for (const Elf64_Dyn& e : entries)
        if (e.d_tag == DT_NEEDED) view.needed.push_back(text_at(file, strings + e.d_un.d_val));
    uint64_t at = verneed;
    for (uint64_t n = 0; n < verneed_count; n++) {
        Elf64_Verneed need;
        if (!read_at(file, at, &need)) break;
        view.version_files.push_back(text_at(file, strings + need.vn_file));
        uint64_t aux_at = at + need.vn_aux;
        for (int k = 0; k < need.vn_cnt; k++) {
            Elf64_Vernaux aux;
            if (!read_at(file, aux_at, &aux)) break;
            view.versions.push_back(text_at(file, strings + aux.vna_name));
            aux_at += aux.vna_next;
        }
        if (need.vn_next == 0) break;
        at += need.vn_next;
    }
    return view;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The C library, its loader and its thread library; a sanitized build also
// loads the sanitizers' runtimes, which bring their own C++ runtime.
bool allowed_library(const std::string& name) {
    if (name == "libc.so.6" || name == "libpthread.so.0" || starts_with(name, "ld-linux")) return true;
#ifdef HOPLINE_SANITIZED
    if (starts_with(name, "libasan.so.") || starts_with(name, "libubsan.so.")) return true;
#endif
    return false;
}

bool cxx_runtime_version(const std::string& version) {
    return starts_with(version, "GLIBCXX") || starts_with(version, "CXXABI");
}

TEST(hopline_binary, needs_the_c_library_only) {
    dynamic_view view = read_dynamic(HOPLINE_BINARY);
    ASSERT_EQ(view.error, "");
    EXPECT_TRUE(starts_with(view.interpreter.substr(view.interpreter.rfind('/') + 1), "ld-linux")) << view.interpreter;
    EXPECT_NE(std::find(view.needed.begin(), view.needed.end(), "libc.so.6"), view.needed.end());
    for (const std::string& name : view.needed) EXPECT_TRUE(allowed_library(name)) << "NEEDED " << name;
    for (const std::string& name : view.version_files) EXPECT_TRUE(allowed_library(name)) << "versions of " << name;
    for (const std::string& version : view.versions) EXPECT_FALSE(cxx_runtime_version(version)) << version;
}

// The same reading of a program that does use the C++ runtime: this test.
TEST(hopline_binary, the_reading_finds_the_cxx_runtime_where_it_is_needed) {
    dynamic_view view = read_dynamic("/proc/self/exe");
    ASSERT_EQ(view.error, "");
    EXPECT_NE(std::find(view.needed.begin(), view.needed.end(), "libstdc++.so.6"), view.needed.end());
    EXPECT_FALSE(allowed_library("libstdc++.so.6"));
    bool cxx_version = false;
    for (const std::string& version : view.versions) cxx_version = cxx_version || cxx_runtime_version(version);
    EXPECT_TRUE(cxx_version);
}

}  // namespace
