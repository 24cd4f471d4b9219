// Runs a program as a user would, for tests: its standard output and error,
// and its exit status.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct program_result {
    std::string out;
    std::string err;
    int status;  // exit status, or 128 + signal when a signal ended it
};

// Starts `argv` in directory `dir` with extra environment entries
// ("NAME=value"), the standard input from /dev/null and the standard output
// and error into the files named; the caller waits for it.
pid_t start_program(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env,
                    const std::string& out_path, const std::string& err_path);
// Runs `argv` as start_program does and waits for it.
program_result run_program(const std::vector<std::string>& argv, const std::string& dir,
                           const std::vector<std::string>& env = {});

// A fresh temporary directory, removed with its contents by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& dir);
// Mode 0600, whether the file is new or not.
void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
