#include "call/settings_file.h"

#include <algorithm>
#include <string>

#include "tests/front_fixture.h"

namespace {

using namespace std::string_literals;

const std::string rest = "password secret\naccess 5551234\ndialprefix ATDT\n";

struct line_case {
    std::string file;
    const char* user_id;
};

// Each file also sets the other three required values, so the user id is
// what the lines under test made of it.
const line_case line_cases[] = {
    {"userid guest\n" + rest, "guest"},
    {"USERID guest\n" + rest, "guest"},
    {"UserId guest\n" + rest, "guest"},
    {"userid=abc\nuserid kept\n" + rest, "kept"},
    {"userid = abc\n" + rest, "= abc"},
    {"userid\tabc\n" + rest, "abc"},
    // Blanks inside a value stay; those after it are not part of it.
    {"  \t userid    abc  def  \n" + rest, "abc  def"},
    {"userid abc \t\n" + rest, "abc"},
    {rest + "userid abc\t ", "abc"},
    {"userid abc\r\n" + rest, "abc"},
    {"userid abc \r\n" + rest, "abc"},
    {"userid abc\r\r\n" + rest, "abc\r"},
    {"userid a\rb\n" + rest, "a\rb"},
    {"userid first\nuserid second\n" + rest, "second"},
    {"userid first\nuserid \n" + rest, "first"},      // one blank and the line feed: skipped
    {"userid first\nuserid\n" + rest, "first"},       // a key alone at the end of its line
    {"userid first\nuseridx abc\n" + rest, "first"},  // keys are whole words
    {"userid first\nuser abc\n" + rest, "first"},
    {"# comment line\nuserid guest\n\n\n" + rest, "guest"},
    {rest + "userid last line without a line feed", "last line without a line feed"},
    {rest + "userid abc\x1Auserid after the end\n", "abc"},
    {rest + "userid abc\n\x1Auserid after the end\n", "abc"},
    {rest + "userid ab\0cd\n"s, "ab"},
    {rest + "userid \xC4\xD6\xDC\n", "\xC4\xD6\xDC"},
};

class settings_lines : public front_fixture, public testing::WithParamInterface<line_case> {};

TEST_P(settings_lines, give_the_user_id) {
    settings_file(GetParam().file);
    load({"GAATL", "5550123"});
    EXPECT_STREQ(settings.user_id, GetParam().user_id);
}

INSTANTIATE_TEST_SUITE_P(table, settings_lines, testing::ValuesIn(line_cases));

TEST_F(front_fixture, two_blanks_after_the_key_set_an_empty_value) {
    settings_file("userid  \n" + rest);
    EXPECT_EXIT(load({"GAATL", "5550123"}), testing::ExitedWithCode(2), "^hopline: no userid\\.\n$");
    settings_file("userid guest\nuserid  \n" + rest);
    EXPECT_EXIT(load({"GAATL", "5550123"}), testing::ExitedWithCode(2), "no userid");
    settings_file("userid  \nuserid guest\n" + rest);
    load({"GAATL", "5550123"});
    EXPECT_STREQ(settings.user_id, "guest");
}

TEST_F(front_fixture, every_key_sets_its_field) {
    settings_file(
        "userid  u1\npassword p w\naccess 555-1234\ndialprefix ATDT%5\ncomport 2\nmodeminit ATZ\n"
        "device /dev/ttyUSB0\nunknown key\n");
    load({"GAATL", "5550123"});
    EXPECT_STREQ(settings.user_id, "u1");
    EXPECT_STREQ(settings.password, "p w");
    EXPECT_STREQ(settings.access_number, "555-1234");
    EXPECT_STREQ(dial_prefix(), "ATDT%5");
    EXPECT_STREQ(dial_suffix(), "\r");
    EXPECT_STREQ(modem_init(), "ATZ\r");
    EXPECT_EQ(settings.port_index, 1);
    EXPECT_STREQ(settings.device, "/dev/ttyUSB0");
    EXPECT_EQ(settings.carrier_wait, 60);
    EXPECT_EQ(settings.dial_prefix_at, 0);
    EXPECT_EQ(settings.dial_suffix_at, 60);
    EXPECT_EQ(settings.modem_init_at, 120);
}

TEST_F(front_fixture, line_feeds_alone_and_with_carriage_returns_read_alike) {
    settings_file("userid u\npassword p\naccess 1\ndialprefix ATDT\nmodeminit AT&F\n");
    load({"GAATL", "5550123"});
    settings_record unix_lines = settings;
    reset_process_blocks();
    settings_file("userid u\r\npassword p\r\naccess 1\r\ndialprefix ATDT\r\nmodeminit AT&F\r\n");
    load({"GAATL", "5550123"});
    EXPECT_EQ(0, memcmp(&unix_lines, &settings, sizeof settings));
}

struct comport_case {
    const char* value;
    int index;
};

TEST_F(front_fixture, comport_is_the_value_minus_one) {
    const comport_case cases[] = {{"1", 0}, {"2", 1}, {"0", -1}, {"abc", -1}, {"-3", -4}, {"+4x", 3}};
    for (const comport_case& c : cases) {
        reset_process_blocks();
        settings_file(std::string(complete_settings) + "comport " + c.value + "\n");
        load({"GAATL", "5550123"});
        EXPECT_EQ(settings.port_index, c.index) << c.value;
    }
}

TEST_F(front_fixture, a_long_line_is_read_in_pieces_of_179) {
    // The first piece sets the user id to its 172 characters after the key;
    // the rest of the line is a line of its own, here another key.
    std::string first = "userid " + std::string(172, 'x');
    settings_file(first + "password pieced\n" + "access 1\ndialprefix ATDT\n");
    load({"GAATL", "5550123"});
    EXPECT_EQ(std::string(settings.user_id), std::string(172, 'x'));
    EXPECT_STREQ(settings.password, "pieced");
}

TEST_F(front_fixture, the_longest_values_fit_their_fields) {
    // A value fills the rest of a 179-character piece after its key.
    auto longest = [](const std::string& key) { return std::string(179 - key.size() - 1, 'v'); };
    settings_file("userid\t" + longest("userid") + "\npassword " + longest("password") + "\naccess " +
                  longest("access") + "\ndialprefix " + std::string(59, 'P') + "\nmodeminit " + longest("modeminit") +
                  "\ndevice " + longest("device") + "\n");
    load({"GAATL", "5550123"});
    EXPECT_EQ(std::string(settings.user_id), longest("userid"));
    EXPECT_EQ(std::string(settings.password), longest("password"));
    EXPECT_EQ(std::string(settings.access_number), longest("access"));
    EXPECT_EQ(std::string(dial_prefix()), std::string(59, 'P'));
    EXPECT_EQ(std::string(modem_init()), longest("modeminit") + "\r");
    EXPECT_EQ(std::string(settings.device), longest("device"));
    EXPECT_STREQ(dial_suffix(), "\r");
}

TEST_F(front_fixture, a_dial_prefix_over_59_characters_is_refused) {
    settings_file(std::string(complete_settings) + "dialprefix " + std::string(60, 'P') + "\n");
    EXPECT_EXIT(load({"GAATL", "5550123"}), testing::ExitedWithCode(2),
                "^hopline: dialprefix is longer than 59 characters\\.\n$");
}

struct check_case {
    std::string file;
    const char* message;
};

const check_case check_cases[] = {
    {"", "no userid"},
    {"password p\naccess 1\ndialprefix ATDT\n", "no userid"},
    {"userid u\naccess 1\ndialprefix ATDT\n", "no password"},
    {"userid u\npassword p\ndialprefix ATDT\n", "no access number"},
    {"userid u\npassword p\naccess 1\n", "no dial-out prefix \\(dialprefix in hopline.ini, such as dialprefix ATDT\\)"},
    {"userid u\npassword p\naccess 1\ndialprefix \n",
     "no dial-out prefix \\(dialprefix in hopline.ini, such as dialprefix ATDT\\)"},
    {"dialprefix ATDT\n", "no userid"},
    {"access 1\n", "no userid"},
    {"\x01\x02\xff\xfe\x00\x1b[2J\n\n\r\r\r\t\t  ", "no userid"},
};

class settings_checks : public front_fixture, public testing::WithParamInterface<check_case> {};

TEST_P(settings_checks, refuse_in_order) {
    settings_file(GetParam().file);
    EXPECT_EXIT(load({"GAATL", "5550123"}), testing::ExitedWithCode(2),
                std::string("^hopline: ") + GetParam().message + "\\.\n$");
}

INSTANTIATE_TEST_SUITE_P(table, settings_checks, testing::ValuesIn(check_cases));

TEST_F(front_fixture, a_file_that_cannot_be_opened_is_refused_with_the_reason) {
    remove_tree(dir + "/hopline.ini");
    ASSERT_EQ(0, mkdir((dir + "/hopline.ini").c_str(), 0700));
    EXPECT_EXIT(load({"GAATL", "5550123"}), testing::ExitedWithCode(2),
                "^hopline: can't open `hopline.ini' \\(hopline.ini: not a regular file\\)\\.\n$");
    remove_tree(dir + "/hopline.ini");
    ASSERT_EQ(0, symlink("/dev/null", (dir + "/hopline.ini").c_str()));
    EXPECT_EXIT(load({"GAATL", "5550123"}), testing::ExitedWithCode(2),
                "^hopline: can't open `hopline.ini' \\(hopline.ini: not a regular file\\)\\.\n$");
}

// The reading that the file reader feeds a byte at a time takes the text
// from memory too, in pieces of any size: every way of cutting a text that
// has CR LF and lone CRs, a line of exactly one piece, a CR right before
// the end and a Ctrl-Z gives what the file gives.
TEST_F(front_fixture, the_text_read_in_pieces_of_any_size_reads_as_the_file) {
    const std::string text = "userid\tguest\r\npassword se\rcret\r\r\naccess " + std::string(172, '5') +
                             "dialprefix ATDT\nmodeminit AT&F\rcomport 2\r\x1A" + "userid after\n";
    settings_file(text);
    load({"-b2400", "GAATL", "5550123"});
    settings_record from_file = settings;
    ASSERT_STREQ(from_file.user_id, "guest");
    ASSERT_STREQ(from_file.password, "se\rcret\r");
    ASSERT_EQ(std::string(dial_prefix()), "ATDT");
    ASSERT_EQ(std::string(settings.access_number), std::string(172, '5'));
    ASSERT_EQ(std::string(modem_init()), "AT&F\rcomport 2\r\r");
    const uint8_t* bytes = (const uint8_t*)text.data();
    for (size_t piece = 1; piece <= text.size(); piece++) {
        reset_process_blocks();
        take_command_line((int)words.size(), argv.data());
        settings_text_begin();
        int going = 1;
        for (size_t at = 0; at < text.size() && going; at += piece)
            going = settings_text_take(bytes + at, std::min(piece, text.size() - at));
        settings_text_end();
        EXPECT_EQ(going, 0) << "Ctrl-Z ends the text, in pieces of " << piece;
        check_settings();
        EXPECT_EQ(0, memcmp(&from_file, &settings, sizeof settings)) << "pieces of " << piece;
    }
}

TEST_F(front_fixture, random_bytes_never_crash_the_reader) {
    unsigned seed = 12345;
    for (int round = 0; round < 200; round++) {
        std::string junk;
        int length = (int)(seed % 2000);
        for (int i = 0; i < length; i++) {
            seed = seed * 1103515245 + 12345;
            char c = (char)(seed >> 16);
            junk.push_back(c == 0x1A ? 'z' : c);  // Ctrl-Z would end the file
        }
        reset_process_blocks();
        settings_file(junk + "\n" + complete_settings);
        load({"GAATL", "5550123"});
        EXPECT_STREQ(settings.user_id, "guest");
    }
}

}  // namespace

namespace {

TEST_F(front_fixture, the_example_settings_file_reads_as_it_says) {
    std::string example = read_file(HOPLINE_SOURCE_DIR "/hopline.ini.example");
    ASSERT_FALSE(example.empty());
    EXPECT_NE(example.find("chmod 600 hopline.ini"), std::string::npos);
    for (const char* key : {"userid", "password", "access", "dialprefix", "modeminit", "comport", "device"})
        EXPECT_TRUE(example.find("\n" + std::string(key) + " ") != std::string::npos ||
                    example.find("\n# " + std::string(key) + " ") != std::string::npos)
            << key << " is neither set nor shown commented out";
    // As it stands it calls hopline-sim --port 7400; comport, which would
    // mean /dev/ttyS0 without the device, is left commented out.
    settings_file(example);
    load({"GAATL", "5550123"});
    EXPECT_STREQ(settings.user_id, "guest");
    EXPECT_STREQ(settings.password, "secret");
    EXPECT_STREQ(settings.access_number, "5551234");
    EXPECT_STREQ(dial_prefix(), "ATDT");
    EXPECT_STREQ(modem_init(), "ATZ\r");
    EXPECT_EQ(settings.port_index, 0);
    EXPECT_STREQ(settings.device, "rfc2217://127.0.0.1:7400");
    EXPECT_NE(example.find("\n# comport "), std::string::npos);
}

}  // namespace
