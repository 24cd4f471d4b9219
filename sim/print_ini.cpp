// --print-ini: the hopline.ini that calls this simulator as the command line
// sets it up, so that a first call needs no editing.
#include <cstdio>
#include <string>

#include "sim/hopline_sim.h"
#include "sim/world/sim.h"
#include "support/die.h"

void print_settings_file() {
    if (options.tcp)
        die(2, "--print-ini: plain TCP is dialled by a modem emulator, whose settings are the DOS kit's HOPLINE.INI");
    // Port 0 is another free port at every start: no file could name it.
    if (options.port == 0) die(2, "--print-ini needs --port N, the port the simulator will listen on");
    const sim_setup& s = sim_world_setup;
    std::string first = "rfc2217://" + dialable_address(options.port);
    std::printf("# hopline.ini for hopline-sim on %s (hopline-sim --print-ini).\n", first.c_str());
    std::printf("# It holds the password: keep it readable by you only (chmod 600 hopline.ini).\n");
    if (options.subscribers_path.empty()) {
        std::printf("userid     %s\npassword   %s\n", s.user_id, s.password);
    } else {
        std::printf("# One of the subscribers' user ids and passwords (%s):\n", options.subscribers_path.c_str());
        std::printf("userid     YOURID\npassword   YOURPASS\n");
    }
    std::printf("access     %s\n", s.access_number);
    std::printf("dialprefix ATDT\n");
    std::printf("modeminit  ATZ\n");
    std::printf("device     %s\n", first.c_str());
    if (options.lines > 1) {
        std::printf("# Each line takes one caller; the others are\n");
        for (int i = 1; i < options.lines; i++)
            std::printf("#   device rfc2217://%s\n", dialable_address(options.port + i).c_str());
    }
    std::fflush(stdout);
}
