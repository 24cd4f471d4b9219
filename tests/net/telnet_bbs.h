// A real telnet BBS for the tests: Debian's inetutils telnetd, started for
// each connection on a loopback port as inetd starts it (the accepted
// socket as its standard input, output and error), with a script of ours
// in place of login.
#pragma once
#include <sys/types.h>

#include <string>

struct telnet_bbs {
    pid_t pid = -1;  // the acceptor, leader of its process group
    int port = 0;
};

const char telnetd_program[] = "/usr/sbin/telnetd";
// Nonzero when telnetd is installed.
int telnetd_available();
// The BBS on a free loopback port, running `script` for each caller; port
// 0 when it could not start.
telnet_bbs start_telnet_bbs(const std::string& script);
// Ends the acceptor and every telnetd it started.
void stop_telnet_bbs(telnet_bbs& bbs);

// The script the tests log in to: asks for a name and a password on one
// line, greets the name and says "Logged in." for the password lovelace.
std::string write_bbs_script(const std::string& dir);
