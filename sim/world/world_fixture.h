// The simulated world driven on the virtual clock by a scripted terminal
// side: what the world's own tests and the gateway's outdial tests type and
// read.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/world/sim.h"

// What the outdial modem answers when the remote picks up.
const char dial_answer[] = "\r\nDIALING...\r\nRINGING...\r\nANSWER TONE\r\nON LINE\r\n";

// What the terminal side sends to ask for each network step.
const char* const step_text[6] = {"", "@\r\r", "C D/GAATL/12,guest,secret\r", "ATZ I\r", "\x05\r", "D5550123\r"};

struct world : testing::Test {
    int32_t t = 0;
    std::vector<std::pair<int32_t, int>> arrivals;  // every byte received, with its time

    void SetUp() override {
        sim_reset();
        sim_dte_speed(2400, 0);
        sim_dte_dtr(1, 0);
    }

    // Types the text, one byte every gap ms.
    void type(const std::string& text, int32_t gap = 50) {
        for (char c : text) {
            sim_dte_write((uint8_t)c, t);
            t += gap;
        }
    }

    // Types the text while taking what arrives meanwhile.
    std::string type_listening(const std::string& text, int32_t gap = 50) {
        std::string got;
        for (char c : text) {
            sim_dte_write((uint8_t)c, t);
            got += listen(gap);
        }
        return got;
    }

    // Lets the world run for ms, taking every byte the moment it arrives.
    std::string listen(int32_t ms) {
        int32_t end = t + ms;
        std::string got;
        for (;;) {
            sim_run_until(t);
            while (sim_dte_readable() > 0) {
                int b = sim_dte_read();
                got += (char)b;
                arrivals.push_back({t, b});
            }
            int32_t next = sim_next_event();
            if (next > end) break;
            t = next;
        }
        t = end;
        sim_run_until(t);
        return got;
    }

    // The time at which the carrier first has the given state, looking
    // ahead at most ms.
    int32_t carrier_becomes(int on, int32_t ms) {
        int32_t end = t + ms;
        while (sim_carrier() != on && t < end) {
            int32_t next = sim_next_event();
            t = next < end ? next : end;
            sim_run_until(t);
            while (sim_dte_readable() > 0) sim_dte_read();
        }
        return sim_carrier() == on ? t : -1;
    }

    void dial_in() {
        type("ATDT5551234\r");
        listen(3000);
        ASSERT_EQ(sim_carrier(), 1);
    }

    std::string ask(int step, int32_t ms = 3000) {
        type(step_text[step]);
        return listen(ms);
    }

    // Carrier up and steps 1 to n - 1 done.
    void reach_step(int n) {
        dial_in();
        for (int step = 1; step < n; step++) ask(step);
    }
};
