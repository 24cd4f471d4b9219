// Runs a fuzz target over files, without libFuzzer: the seed corpus and the
// inputs of past findings, as a test of the main build. Arguments are files
// or directories of files.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void collect(const std::string& path, std::vector<std::string>* files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) collect(path + "/" + name, files);
}

}  // namespace

int main(int argc, char** argv) {
    FILE* out = stderr;  // a target may quiet the program's own standard error
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) collect(argv[i], &files);
    if (files.empty()) {
        std::fprintf(out, "replay: no inputs\n");
        return 1;
    }
    for (const std::string& file : files) {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr) {
            std::fprintf(out, "replay: cannot read %s\n", file.c_str());
            return 1;
        }
        std::vector<uint8_t> data;
        int c;
        while ((c = std::fgetc(f)) != EOF) data.push_back((uint8_t)c);
        std::fclose(f);
        std::fprintf(out, "replay: %s (%zu bytes)\n", file.c_str(), data.size());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::fprintf(out, "replay: %zu inputs, all held\n", files.size());
    return 0;
}
