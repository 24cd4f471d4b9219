// What the terminal tests do at the ZMODEM BBS (tests/zmodem/zmodem_bbs.h) through
// a hopline-term on a tmux screen: the BBS behind the phone book, the
// escape commands, logging in, a file each way. A step that stops on a
// fatal failure leaves the caller to stop too (ASSERT_NO_FATAL_FAILURE).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/net/telnet_bbs.h"
#include "tests/run_program.h"
#include "tests/tmux/tmux_screen.h"
#include "tests/zmodem/zmodem_bbs.h"

// The BBS on a loopback port, and dir/book naming it GAATL 555-0123.
inline void start_zmodem_bbs_in_book(telnet_bbs& bbs, const std::string& dir) {
    bbs = start_telnet_bbs(write_zmodem_bbs(dir));
    ASSERT_NE(bbs.port, 0);
    write_file(dir + "/book", "GAATL 555-0123 127.0.0.1:" + std::to_string(bbs.port) + "\n");
}

// The text typed, then Enter.
inline void type_line(tmux_screen& t, const std::string& text) {
    t.type(text);
    t.key("Enter");
}

// Ctrl-A, then the command's letter.
inline void escape_command(tmux_screen& t, const std::string& letter) {
    t.key("C-a");
    t.type(letter);
}

// hopline-term's first words, once its terminal is raw.
inline void wait_for_the_banner(tmux_screen& t) {
    ASSERT_TRUE(t.wait_for("[hopline-term: Ctrl-A ? lists the commands")) << t.screen();
}

// From the BBS's greeting to its answer to the name Ada.
inline void log_in_as_ada(tmux_screen& t) {
    ASSERT_TRUE(t.wait_for("Name? ")) << t.screen();
    type_line(t, "Ada");
    ASSERT_TRUE(t.wait_for("Hello, Ada.")) << t.screen();
}

// At the BBS's command prompt: u starts its rz, Ctrl-A s sends the file
// named as typed, and the BBS's dir/inbox/upload.bin holds `upload`.
inline void send_upload_by_zmodem(tmux_screen& t, const std::string& dir, const std::string& typed,
                                  const std::string& upload) {
    type_line(t, "u");
    ASSERT_TRUE(t.wait_for("B0100")) << "the BBS's rz is ready: " << t.screen();
    escape_command(t, "s");
    ASSERT_TRUE(t.wait_for("[send by zmodem, file:]")) << t.screen();
    type_line(t, typed);
    EXPECT_TRUE(t.wait_for("[zmodem send done]", 60000)) << t.screen();
    EXPECT_TRUE(t.wait_for("Upload ended.")) << t.screen();
    EXPECT_TRUE(read_file(dir + "/inbox/upload.bin") == upload)
        << read_file(dir + "/inbox/upload.bin").size() << " bytes";
}

// At the BBS's command prompt: d has its sz offer every_byte(), received
// at once into dir/downloads.
inline void receive_offer_by_zmodem(tmux_screen& t, const std::string& dir) {
    type_line(t, "d");
    EXPECT_TRUE(t.wait_for("[zmodem receive done]", 60000)) << t.screen();
    EXPECT_TRUE(read_file(dir + "/downloads/offer") == every_byte())
        << read_file(dir + "/downloads/offer").size() << " bytes";
}
