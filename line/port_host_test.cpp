#include <gtest/gtest.h>

#include <cstring>

#include "line/port_tty.h"
#include "support/settings.h"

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
        reset_process_blocks();
        std::strcpy(settings.device, c.device);
        char path[256];
        host_device_path(c.index, path, sizeof path);
        EXPECT_STREQ(path, c.path) << c.index << " " << c.device;
    }
}

}  // namespace
