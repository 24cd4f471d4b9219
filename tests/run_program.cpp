#include "tests/run_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string make_temp_dir() {
    char pattern[] = "/tmp/hopline-test-XXXXXX";
    char* dir = mkdtemp(pattern);
    if (dir == nullptr) std::abort();
    return dir;
}

void remove_tree(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void write_file(const std::string& path, const std::string& contents) {
    {
        std::ofstream file(path, std::ios::binary);
        file << contents;
    }
    // Readable by its owner only, as hopline wants its settings file; a
    // test of anything else sets the mode itself.
    chmod(path.c_str(), 0600);
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
}

pid_t start_program(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env,
                    const std::string& out_path, const std::string& err_path) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return child;
}

program_result run_program(const std::vector<std::string>& argv, const std::string& dir,
                           const std::vector<std::string>& env) {
    std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
    pid_t child = start_program(argv, dir, env, out_path, err_path);
    int raw = 0;
    waitpid(child, &raw, 0);
    program_result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}
