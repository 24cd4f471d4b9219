#include "support/settings.h"

#include <cstring>

#include "support/report.h"

settings_record settings;
run_options_block run_options = {0, 0, 0, 0, 1, 5, 5, nullptr, nullptr, "hopline"};

void reset_process_blocks() {
    std::memset(&settings, 0, sizeof settings);
    run_options = run_options_block{0, 0, 0, 0, 1, 5, 5, nullptr, nullptr, "hopline"};
    reset_report();
}
