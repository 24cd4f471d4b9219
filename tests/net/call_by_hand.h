// The whole call by hand to hopline-sim's BBS: what is typed, and what is
// waited for before the next, from the local modem's dial to the outdial
// modem's dial of the BBS (its ON LINE; a caller may wait for more). A
// plain-TCP call begins at the network's prompt, step 1.
#pragma once
#include <cstddef>

const char* const call_by_hand_steps[][2] = {
    {"ATDT5551234\r", "CONNECT 2400\r\n"},
    {"@\r", "TERMINAL="},
    {"\r", "@"},
    {"C D/GAATL/24,guest,secret\r", "CONNECTED\r\n"},
    {"ATZ I\r", "OK\r\n"},
    {"\x05\r", "READY\r\n*"},
    {"D5550123\r", "ON LINE\r\n"},
};
const size_t call_by_hand_step_count = sizeof call_by_hand_steps / sizeof call_by_hand_steps[0];
