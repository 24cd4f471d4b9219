// The tests' BBS for hopline-term: a script for telnetd with CP437 in its
// greeting and lrzsz behind two commands.
#pragma once
#include <string>

// Every byte value four times: what ZMODEM must carry untouched.
std::string every_byte();

// A BBS with CP437 box drawing in its greeting and lrzsz behind two
// commands: d sends the file "offer" by sz, u takes a file by rz into
// "inbox", e sends what a hostile BBS would (plain.txt with mode 4777,
// then .bash_profile and the path .ssh/authorized_keys); q says goodbye and hangs up; anything else is echoed. (The
// receiver's ZFIN, sent again once sz has gone, is a line of its own.)
std::string write_zmodem_bbs(const std::string& dir);

bool lrzsz_available();
