// A whole call over the PC drivers, FOSSIL and direct, against the
// simulated world on the virtual clock: the program as the user starts it,
// with hopline.ini in the current directory and -f.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "call/entry.h"
#include "line/modem.h"
#include "line/port.h"
#include "line/port_pc.h"
#include "sim/world/sim.h"
#include "support/clock.h"
#include "support/settings.h"
#include "support/signals.h"
#include "tests/emulated_pc/emu_pc.h"
#include "tests/run_program.h"
#include "tests/virtual/virtual_clock.h"

namespace {

// The PC's one port, opened or not, as the tests drive it.
port* pc() { return &port_state.base; }

port* pc_open(int16_t index) {
    char reason[16];
    return port_open(port_options{nullptr, index, -1, 0, 1}, reason, sizeof reason);
}

// All zero, as at program start: the tests run many programs in one process.
void forget_port_state() { std::memset((void*)&port_state, 0, sizeof port_state); }

struct call_case {
    const char* name;
    int fossil;
    int comport;      // as hopline.ini gives it, 1 = COM1
    int silent_step;  // the world's fault: this step never answers
    int status;
};

const call_case call_cases[] = {
    {"direct COM1", 0, 1, 0, 0},
    {"direct COM2", 0, 2, 0, 0},
    {"FOSSIL", 1, 1, 0, 0},
    {"direct, modem reset unanswered", 0, 1, 3, 3},
    {"FOSSIL, modem reset unanswered", 1, 2, 3, 3},
};

class pc_call : public testing::Test {
   protected:
    std::string dir = make_temp_dir();
    std::string home;

    void SetUp() override {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home = here;
    }
    void TearDown() override {
        EXPECT_EQ(chdir(home.c_str()), 0);
        remove_tree(dir);
    }

    int run(const call_case& c) {
        virtual_clock_reset();
        reset_signals();
        reset_process_blocks();
        reset_modem_layer();
        sim_reset();
        sim_world_setup.silent_step = c.silent_step;
        forget_port_state();
        emu_pc_setup setup;
        setup.fossil_present = c.fossil;
        setup.line_uart = c.comport == 2 ? 0x2F8 : 0x3F8;
        setup.line = emu_line_sim;
        emu_pc_reset(setup);

        write_file(dir + "/hopline.ini", "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\ncomport " +
                                             std::to_string(c.comport) + "\nmodeminit ATZ\n");
        EXPECT_EQ(chdir(dir.c_str()), 0);
        std::vector<std::string> words = {"hopline", "-f", "-b2400", "DCWAS", "5550123"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        return hopline_entry((int)words.size(), argv.data());
    }
};

int events_of(emu_event_kind kind) {
    int n = 0;
    for (const emu_event& e : emu_pc_log()) n += e.kind == kind;
    return n;
}

TEST_F(pc_call, call_runs_to_its_status_and_gives_the_machine_back) {
    for (const call_case& c : call_cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        int status = run(c);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("hopline:"), std::string::npos) << err;
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(emu_pc_line().bps, 2400);
        uint8_t vector = c.comport == 2 ? 0x0B : 0x0C;
        // Whatever the outcome, the interrupt chain is as it was found.
        EXPECT_EQ(emu_pc_mask(), 0xB8);
        far_address now = emu_pc_vector(vector);
        EXPECT_EQ(now.segment, 0xF000);
        EXPECT_EQ(now.offset, 0x1000 + 4 * vector);

        if (c.status == 0) {
            EXPECT_NE(sim_call_stands(), 0);
            EXPECT_NE(sim_carrier(), 0);
            EXPECT_NE(sim_dtr(), 0);  // the call stays up for the terminal program
        } else {
            EXPECT_EQ(sim_carrier(), 0);  // hung up
            EXPECT_NE(sim_dtr(), 0);      // and the modem reset with DTR up again
        }

        if (c.fossil) {
            EXPECT_EQ(emu_pc_fossil().deinitialised, 1);
            EXPECT_EQ(events_of(emu_int14), (int)emu_pc_log().size());  // no port, mask or vector touched
        } else {
            uint16_t base = c.comport == 2 ? 0x2F8 : 0x3F8;
            EXPECT_EQ(emu_pc_uart(base).ier, 0x01);
            EXPECT_EQ(emu_pc_uart(base).mcr, 0x0B);
            EXPECT_GT(events_of(emu_irq), 100);  // the answers came through the ring
        }
    }
}

// Without asking port_rx_ready first, a read waits for as long as the world
// takes to answer: the modem's echo of a command here.
TEST_F(pc_call, read_waits_until_the_world_sends) {
    for (int fossil : {0, 1}) {
        SCOPED_TRACE(fossil);
        virtual_clock_reset();
        reset_signals();
        forget_port_state();
        sim_reset();
        emu_pc_setup setup;
        setup.fossil_present = fossil;
        setup.line = emu_line_sim;
        emu_pc_reset(setup);
        ASSERT_NE(pc_open(0), nullptr);
        port_dtr(pc(), 1);
        port_set_speed(pc(), 1);
        delay_cs(10);
        port_write(pc(), 'A');
        port_write(pc(), 'T');
        port_write(pc(), '\r');
        int32_t sent_at = clock_ms();
        // A read takes what has come; the wait between is the idle's.
        EXPECT_EQ(port_read(pc()), -1);
        while (!port_rx_ready(pc())) port_idle(pc(), clock_ms() + 1000);
        ASSERT_EQ(port_read(pc()), 'A');
        EXPECT_GT(clock_ms(), sent_at);
        port_close(pc());
    }
}

}  // namespace
