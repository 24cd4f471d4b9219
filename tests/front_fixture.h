// A fresh program in a temporary directory with a complete hopline.ini.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "call/options.h"
#include "support/settings.h"
#include "tests/run_program.h"

const char complete_settings[] =
    "userid guest\n"
    "password secret\n"
    "access 5551234\n"
    "dialprefix ATDT\n";

// Where hopline looks for the user's settings when the current directory
// has none; the tests give each program a home of its own.
const char* const settings_variables[] = {"HOPLINE_INI", "XDG_CONFIG_HOME", "HOME"};

struct front_fixture : testing::Test {
    std::string dir;
    char previous[4096];
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_variables;

    void SetUp() override {
        reset_process_blocks();
        dir = make_temp_dir();
        if (getcwd(previous, sizeof previous) == nullptr) previous[0] = 0;
        if (chdir(dir.c_str()) != 0) FAIL() << "chdir " << dir;
        for (const char* name : settings_variables) {
            const char* value = std::getenv(name);
            saved_variables.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
            unsetenv(name);
        }
        setenv("HOME", (dir + "/home").c_str(), 1);
        settings_file(complete_settings);
    }
    void TearDown() override {
        if (chdir(previous) != 0) ADD_FAILURE() << "chdir back";
        for (const auto& [name, value] : saved_variables) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        remove_tree(dir);
    }
    void settings_file(const std::string& contents) { write_file(dir + "/hopline.ini", contents); }

    // load_settings over "hopline" and the given arguments; the vector
    // lives on in the fixture, as the real argument vector does.
    std::vector<std::string> words;
    std::vector<char*> argv;
    void load(std::vector<std::string> arguments) {
        words = arguments;
        words.insert(words.begin(), "hopline");
        argv.clear();
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        load_settings((int)words.size(), argv.data());
    }
};
