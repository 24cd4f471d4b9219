// chat(8) beside hopline, on the same modemline test line with the same
// simulated modem and network: chat's standard input and output are the
// line, set raw at 2400 bps with HUPCL off as a terminal program would find
// it, and the line raises DTR as a serial port's open does, since chat
// drives no modem lines. No shell between: modemline sets the line up and
// execs chat, so every figure read from the process is chat's.
#include "bench/bench.h"

call_setup chat_setup(const std::vector<std::string>& script, const std::vector<std::string>& world) {
    call_setup s;
    s.world = world;
    s.line_options = {"--dtr", "1", "--stdio-line", "2400"};
    s.program = {chat_program};
    s.program.insert(s.program.end(), script.begin(), script.end());
    return s;
}
