#include <string>
#include <vector>

#include "tests/front_fixture.h"

namespace {

struct option_case {
    std::vector<std::string> arguments;
    int force;
    int verbosity;
    int command_echo;
    int network_speed;
    int line_speed;
    int connect_tries;
    int dial_tries;
    const char* city;
    const char* number;
};

const option_case option_cases[] = {
    {{"GAATL", "5550123"}, 0, 0, 0, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-fb2400", "GAATL", "5550123"}, 1, 0, 0, 2, 2, 5, 5, "GAATL", "5550123"},
    {{"-b300", "GAATL", "5550123"}, 0, 0, 0, 0, 0, 5, 5, "GAATL", "5550123"},
    {{"-b1200", "GAATL", "5550123"}, 0, 0, 0, 1, 1, 5, 5, "GAATL", "5550123"},
    {{"-xf", "GAATL", "5550123"}, 0, 0, 0, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-r3f", "GAATL", "5550123"}, 0, 0, 0, 1, 0, 3, 5, "GAATL", "5550123"},
    {{"-x", "GAATL", "5550123"}, 0, 9, 1, 1, 0, 5, 5, "GAATL", "5550123"},
    // The verbosity's 8 signed bits, -128 to 127, and what decimal values
    // make of the rest of the group.
    {{"-x127", "GAATL", "5550123"}, 0, 127, 1, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-x-128", "GAATL", "5550123"}, 0, -128, 0, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-x-1", "GAATL", "5550123"}, 0, -1, 0, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-x+7abc", "GAATL", "5550123"}, 0, 7, 1, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-x000000000000000000002", "GAATL", "5550123"}, 0, 2, 0, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-x5", "GAATL", "5550123"}, 0, 5, 0, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-x6", "GAATL", "5550123"}, 0, 6, 1, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-x 3", "GAATL", "5550123"}, 0, 3, 0, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-r0", "-l-1", "GAATL", "5550123"}, 0, 0, 0, 1, 0, 0, -1, "GAATL", "5550123"},
    {{"-rabc", "-l+7x", "GAATL", "5550123"}, 0, 0, 0, 1, 0, 0, 7, "GAATL", "5550123"},
    {{"-r70000", "-l-32769", "GAATL", "5550123"}, 0, 0, 0, 1, 0, 4464, 32767, "GAATL", "5550123"},
    {{"-r\t 12", "GAATL", "5550123"}, 0, 0, 0, 1, 0, 12, 5, "GAATL", "5550123"},
    {{"-r2", "-r9", "-b300", "-b2400", "GAATL", "5550123"}, 0, 0, 0, 2, 2, 9, 5, "GAATL", "5550123"},
    {{"-f", "-x0", "GAATL", "5550123"}, 1, 0, 0, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"-", "GAATL", "5550123"}, 0, 0, 0, 1, 0, 5, 5, "GAATL", "5550123"},
    {{"GAATL", "-f", "5550123"}, 0, 0, 0, 1, 0, 5, 5, "GAATL", "-f"},
    {{"-ff", "NYNYO", "5551212", "extra", "more"}, 1, 0, 0, 1, 0, 5, 5, "NYNYO", "5551212"},
};

class option_groups : public front_fixture, public testing::WithParamInterface<option_case> {};

TEST_P(option_groups, fill_the_run_options) {
    const option_case& expected = GetParam();
    load(expected.arguments);
    EXPECT_EQ(run_options.force, expected.force);
    EXPECT_EQ(run_options.verbosity, expected.verbosity);
    EXPECT_EQ(run_options.command_echo, expected.command_echo);
    EXPECT_EQ(run_options.network_speed, expected.network_speed);
    EXPECT_EQ(settings.line_speed, expected.line_speed);
    EXPECT_EQ(run_options.connect_tries, expected.connect_tries);
    EXPECT_EQ(run_options.dial_tries, expected.dial_tries);
    EXPECT_STREQ(run_options.city, expected.city);
    EXPECT_STREQ(run_options.number, expected.number);
}

INSTANTIATE_TEST_SUITE_P(table, option_groups, testing::ValuesIn(option_cases));

struct refusal_case {
    std::vector<std::string> arguments;
    const char* message;  // a regular expression over standard error
};

const refusal_case refusal_cases[] = {
    {{"-b", "1200", "GAATL", "5550123"}, "hopline: -b requires a baud rate\\.\n"},
    {{"-b01200", "GAATL", "5550123"}, "hopline: -b may be 300, 1200, or 2400 only\\.\n"},
    {{"-bf", "GAATL", "5550123"}, "hopline: -b may be 300, 1200, or 2400 only\\.\n"},
    {{"-b9600", "GAATL", "5550123"}, "hopline: -b may be 300, 1200, or 2400 only\\.\n"},
    {{"-fb", "GAATL", "5550123"}, "hopline: -b requires a baud rate\\.\n"},
    {{"-l", "GAATL", "5550123"}, "hopline: -l needs a number\\.\n"},
    {{"-r", "GAATL", "5550123"}, "hopline: -r needs a number\\.\n"},
    {{"-B2400", "GAATL", "5550123"}, "hopline: \nbad switch <B>\n"},
    {{"-F", "GAATL", "5550123"}, "hopline: \nbad switch <F>\n"},
    {{"-fX", "GAATL", "5550123"}, "hopline: \nbad switch <X>\n"},
    {{"-R3", "GAATL", "5550123"}, "hopline: \nbad switch <R>\n"},
    {{"-L3", "GAATL", "5550123"}, "hopline: \nbad switch <L>\n"},
    {{"-?"}, "hopline: \nbad switch <\\?>\n"},
    // A verbosity beyond 8 signed bits is a bad switch, not another level.
    {{"-x128", "GAATL", "5550123"}, "hopline: \nbad switch <x>\n"},
    {{"-x200", "GAATL", "5550123"}, "hopline: \nbad switch <x>\n"},
    {{"-x256", "GAATL", "5550123"}, "hopline: \nbad switch <x>\n"},
    {{"-x-129", "GAATL", "5550123"}, "hopline: \nbad switch <x>\n"},
    {{"-x65536", "GAATL", "5550123"}, "hopline: \nbad switch <x>\n"},
    {{"-fx99999999999", "GAATL", "5550123"}, "hopline: \nbad switch <x>\n"},
    // An option error stops before the arguments are looked at.
    {{"-q"}, "bad switch <q>"},
};

class option_refusals : public front_fixture, public testing::WithParamInterface<refusal_case> {};

TEST_P(option_refusals, end_with_status_2) {
    EXPECT_EXIT(load(GetParam().arguments), testing::ExitedWithCode(2), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(table, option_refusals, testing::ValuesIn(refusal_cases));

TEST_F(front_fixture, few_arguments_give_the_usage_with_status_1) {
    EXPECT_EXIT(load({"GAATL"}), testing::ExitedWithCode(1), "<city_mnemonic> <system_number>");
    EXPECT_EXIT(load({"-f", "-x"}), testing::ExitedWithCode(1), "where: -b<bps>");
}

TEST_F(front_fixture, few_arguments_never_look_for_the_settings_file) {
    remove_tree(dir + "/hopline.ini");
    EXPECT_EXIT(load({"GAATL"}), testing::ExitedWithCode(1), "");
}

TEST_F(front_fixture, a_force_flag_is_never_cleared) {
    load({"-f", "-x3", "-b300", "GAATL", "1"});
    EXPECT_EQ(run_options.force, 1);
}

struct decimal_case {
    const char* text;
    int value;
};

const decimal_case decimal_cases[] = {
    {"", 0},
    {"abc", 0},
    {"12", 12},
    {"  \t12", 12},
    {"\n12", 0},
    {"+5", 5},
    {"-5", -5},
    {"--5", 0},
    {"12ab3", 12},
    {"32767", 32767},
    {"32768", -32768},
    {"65536", 0},
    {"-32768", -32768},
    {"99999999999", (int16_t)(uint16_t)(99999999999ull % 65536)},
    {"- 5", 0},
};

TEST(decimal_value, reads_like_the_command_line_and_settings_file) {
    for (const decimal_case& c : decimal_cases) EXPECT_EQ(decimal_value(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
