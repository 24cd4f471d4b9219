#include "line/port_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "call/run.h"
#include "line/console_host.h"
#include "line/port.h"
#include "support/settings.h"
#include "tests/run_program.h"

namespace {

struct path_case {
    int16_t index;
    const char* device;
    const char* path;
};

TEST(host_device_path, follows_comport_unless_a_device_is_named) {
    const path_case cases[] = {
        {0, "", "/dev/ttyS0"},
        {1, "", "/dev/ttyS1"},
        {3, "", "/dev/ttyS3"},
        {-1, "", "/dev/ttyS0"},
        {-4, "", "/dev/ttyS0"},
        {1, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {-1, "rfc2217://127.0.0.1:7000", "rfc2217://127.0.0.1:7000"},
    };
    for (const path_case& c : cases) {
        char path[256];
        host_device_path(port_options{c.device, c.index, -1, 0, 1}, path, sizeof path);
        EXPECT_STREQ(path, c.path) << c.index << " " << c.device;
    }
}

// The console tests never open a device: the console's list is a file of
// the test's own, and a device that the check wrongly let through would be
// /dev/null, whose open then fails for another reason.
struct console_fixture : testing::Test {
    std::string dir = make_temp_dir();
    std::string list = dir + "/active";
    const char* kernel_list = console_list_path;
    void SetUp() override {
        reset_process_blocks();
        console_list_path = list.c_str();
    }
    void TearDown() override {
        console_list_path = kernel_list;
        remove_tree(dir);
    }
};

struct console_case {
    const char* list;
    const char* path;
    int console;
};

TEST_F(console_fixture, the_console_and_its_devices_are_known_by_name) {
    const console_case cases[] = {
        {"tty0 ttyS0\n", "/dev/console", 1},
        {"tty0 ttyS0\n", "/dev/tty0", 1},
        {"", "/dev/tty1", 1},
        {"", "/dev/tty63", 1},
        {"tty0 ttyS0\n", "/dev/ttyS0", 1},
        {"ttyS0", "/dev/ttyS0", 1},
        {"tty1\tttyS2\n", "/dev/ttyS2", 1},
        {"tty0 ttyS0\n", "/dev/ttyS1", 0},
        {"", "/dev/ttyS0", 0},
        {"tty0 ttyS0\n", "/dev/ttyUSB0", 0},
        {"tty0 ttyS0\n", "/dev/tty", 0},
        {"tty0 ttyS0\n", "/dev/tty1a", 0},
        {"tty0 ttyS0\n", "/dev/ttyS", 0},
        {"ttyS0", "/dev/ttyS01", 0},
        {"ttyUSB0", "/dev/ttyUSB0", 1},
    };
    for (const console_case& c : cases) {
        write_file(list, c.list);
        EXPECT_EQ(is_system_console(c.path), c.console) << c.path << " with the list '" << c.list << "'";
    }
    console_list_path = "/nonexistent/active";
    EXPECT_EQ(is_system_console("/dev/console"), 1);
    EXPECT_EQ(is_system_console("/dev/ttyS0"), 0);
}

TEST_F(console_fixture, symbolic_links_are_followed_to_the_device) {
    ASSERT_EQ(0, symlink("/dev/console", (dir + "/modem").c_str()));
    ASSERT_EQ(0, symlink("/dev/null", (dir + "/listed").c_str()));
    ASSERT_EQ(0, symlink((dir + "/listed").c_str(), (dir + "/chain").c_str()));
    write_file(list, "null\n");
    EXPECT_EQ(is_system_console((dir + "/modem").c_str()), 1);
    EXPECT_EQ(is_system_console((dir + "/listed").c_str()), 1);
    EXPECT_EQ(is_system_console((dir + "/chain").c_str()), 1);
    write_file(list, "ttyS0\n");
    EXPECT_EQ(is_system_console((dir + "/listed").c_str()), 0);
}

TEST_F(console_fixture, the_port_refuses_a_console_before_opening_it) {
    ASSERT_EQ(0, symlink("/dev/null", (dir + "/modem").c_str()));
    write_file(list, "tty0 null\n");
    std::string device = dir + "/modem";
    port_options options = {device.c_str(), 0, -1, 0, 1};
    char reason[512];
    EXPECT_EQ(port_open(options, reason, sizeof reason), nullptr);
    EXPECT_EQ(std::string(reason),
              " (" + dir + "/modem: the system console; name your modem with device in hopline.ini)");
    // The same device, no longer listed, is opened and refused for what it is.
    write_file(list, "tty0\n");
    EXPECT_EQ(port_open(options, reason, sizeof reason), nullptr);
    EXPECT_EQ(std::string(reason), " (" + dir + "/modem: not a serial line with modem control)");
}

TEST_F(console_fixture, the_call_ends_with_cannot_init_naming_the_console) {
    write_file(list, "tty0 null\n");
    ASSERT_EQ(0, symlink("/dev/null", (dir + "/modem").c_str()));
    std::strcpy(settings.device, (dir + "/modem").c_str());
    std::strcpy(settings.access_number, "5551234");
    call_plan plan = {"C D/GAATL/24,guest,secret", "D5550123"};
    // The path holds the test's directory, which a death test's fresh run
    // makes anew.
    EXPECT_EXIT(run_call(&plan), testing::ExitedWithCode(2),
                "^hopline: Cannot init COM1 \\(/tmp/hopline-test-[^/]+/modem: the system console; name your modem "
                "with device in hopline\\.ini\\)\\.\n$");
}

}  // namespace
