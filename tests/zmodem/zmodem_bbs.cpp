#include "tests/zmodem/zmodem_bbs.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tests/run_program.h"

std::string every_byte() {
    std::string bytes;
    for (int round = 0; round < 4; round++)
        for (int b = 0; b < 256; b++) bytes.push_back((char)b);
    return bytes;
}

// On q the BBS says goodbye and waits a second before it hangs up, as BBS
// software does: telnetd may drop what its pty still holds when the shell
// ends at once.
std::string write_zmodem_bbs(const std::string& dir) {
    mkdir((dir + "/inbox").c_str(), 0755);
    write_file(dir + "/offer", every_byte());
    // What a hostile BBS sends: a dotfile, a path, a setuid world-writable file.
    mkdir((dir + "/evil").c_str(), 0755);
    mkdir((dir + "/evil/.ssh").c_str(), 0755);
    write_file(dir + "/evil/.bash_profile", "echo owned\n");
    write_file(dir + "/evil/.ssh/authorized_keys", "ssh-ed25519 AAAA evil\n");
    write_file(dir + "/evil/plain.txt", "plain\n");
    chmod((dir + "/evil/plain.txt").c_str(), 04777);
    std::string path = dir + "/zbbs.sh";
    write_file(path,
               "#!/bin/sh\n"
               "printf 'Welcome to the Z BBS\\r\\n\\311\\315\\315\\273 \\262\\333\\r\\n'\n"
               "printf 'Name? '\n"
               "read name\n"
               "printf 'Hello, %s.\\r\\n' \"$name\"\n"
               "while :; do\n"
               "  printf 'Command? '\n"
               "  read command || exit 0\n"
               "  case \"$command\" in\n"
               "    d) /usr/bin/sz -q '" +
                   dir +
                   "/offer' ;;\n"
                   "    e) (cd '" +
                   dir +
                   "/evil' && /usr/bin/sz -q -f plain.txt .bash_profile .ssh/authorized_keys) ;;\n"
                   "    u) (cd '" +
                   dir +
                   "/inbox' && /usr/bin/rz -q -b); printf 'Upload ended.\\r\\n' ;;\n"
                   "    q) printf 'Goodbye.\\r\\n'; sleep 1; exit 0 ;;\n"
                   "    *) printf 'You said %s.\\r\\n' \"$command\" ;;\n"
                   "  esac\n"
                   "done\n");
    chmod(path.c_str(), 0755);
    return path;
}

bool lrzsz_available() { return access("/usr/bin/sz", X_OK) == 0 && access("/usr/bin/rz", X_OK) == 0; }
