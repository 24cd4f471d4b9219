// The process-wide blocks: the settings record and the run options.
#pragma once
#include <cstdint>

#include "platform/local_time.h"  // time_record

// A value from the settings file has at most 177 characters.
enum {
    value_capacity = 178,
    dial_prefix_capacity = 60,   // 59 characters and the terminator
    code_pool_size = 120 + 179,  // prefix at 0, suffix at 60, init at 120
    colour_entries = 16,
    colour_capacity = 20,
};

struct settings_record {
    char user_id[value_capacity];
    char password[value_capacity];
    char access_number[value_capacity];
    char code_pool[code_pool_size];
    uint16_t dial_prefix_at;
    uint16_t dial_suffix_at;
    uint16_t modem_init_at;
    int16_t port_index;
    uint8_t line_speed;
    uint16_t carrier_wait;
    char colour_strings[colour_entries][colour_capacity];
    time_record now;
    // The host's serial device: a path, or rfc2217://host:port. Empty means
    // the device that comport names.
    char device[value_capacity];
};

struct run_options_block {
    uint16_t stage;
    int16_t force;
    int8_t verbosity;
    uint8_t command_echo;
    uint8_t network_speed;
    int16_t connect_tries;
    int16_t dial_tries;
    const char* city;
    const char* number;
    const char* program_name;
};

extern settings_record settings;
extern run_options_block run_options;

// Back to the values the blocks hold at program start (tests run many
// programs in one process).
void reset_process_blocks();

inline const char* dial_prefix() { return settings.code_pool + settings.dial_prefix_at; }
inline const char* dial_suffix() { return settings.code_pool + settings.dial_suffix_at; }
inline const char* modem_init() { return settings.code_pool + settings.modem_init_at; }
