// hopline.com's first instructions on an 8086, a 286 and a 386: the older
// two get the refusal and status 2 from DOS and nothing else, the 386 goes
// on into the program with the flags as DOS left them. Run on our own small
// 8086 interpreter, since DOSBox emulates nothing older than a 386.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/dosbox/cpu86.h"
#include "tests/run_program.h"

namespace {

const std::string programs = HOPLINE_DOS_PROGRAMS;

// Where the 386 code begins, from the link map.
int start_386_address() {
    std::ifstream map(programs + "/dos/hopline.map");
    static const std::regex symbol("^\\s+0x([0-9a-fA-F]+)\\s+start_386\\s*$");
    std::string line;
    std::smatch m;
    while (std::getline(map, line))
        if (std::regex_match(line, m, symbol)) return (int)std::stoul(m[1], nullptr, 16);
    return -1;
}

class CpuCheck : public testing::Test {
   protected:
    void SetUp() override {
        image = read_file(programs + "/hopline.com");
        if (image.empty()) GTEST_SKIP() << "no hopline.com (the MS-DOS build is off)";
        start_386 = start_386_address();
        ASSERT_GT(start_386, 0x100) << "start_386 not in " << programs << "/dos/hopline.map";
    }
    std::string image;
    int start_386 = -1;
    cpu86 cpu;
};

TEST_F(CpuCheck, an_8086_and_a_286_are_refused_with_status_2) {
    for (cpu86_model model : {cpu86_8086, cpu86_286}) {
        SCOPED_TRACE(model == cpu86_8086 ? "8086" : "286");
        cpu86_load_com(&cpu, model, image);
        cpu86_run(&cpu, (uint16_t)start_386, 1000);
        EXPECT_EQ(cpu.stopped, "");
        ASSERT_TRUE(cpu.exited) << "IP " << std::hex << cpu.ip;
        EXPECT_EQ(cpu.output, "hopline needs a 386 or later.\r\n");
        EXPECT_EQ(cpu.exit_status, 2);
        // The message and the exit, and no vector read or set on the way.
        EXPECT_EQ(cpu.output_handle, 2);  // standard error
        EXPECT_EQ(cpu.dos_calls, (std::vector<std::string>{"21/40", "21/4C"}));
    }
}

TEST_F(CpuCheck, a_386_goes_on_with_the_flags_as_dos_left_them) {
    cpu86_load_com(&cpu, cpu86_386, image);
    uint16_t flags_at_start = cpu.flags;
    cpu86_run(&cpu, (uint16_t)start_386, 1000);
    EXPECT_EQ(cpu.stopped, "");
    EXPECT_FALSE(cpu.exited);
    EXPECT_EQ(cpu.ip, start_386);
    EXPECT_TRUE(cpu.dos_calls.empty());
    EXPECT_EQ(cpu.regs[cpu86_sp], 0xFFFE) << "the stack is as it was";
    // IOPL and NT, set for the test, are clear again; so are TF, IF and DF
    // as they were.
    EXPECT_EQ(cpu.flags & 0xFF00, flags_at_start & 0xFF00);
}

}  // namespace
