#include "tests/net/telnet_bbs.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/net/loopback.h"
#include "tests/run_program.h"

int telnetd_available() { return access(telnetd_program, X_OK) == 0; }

telnet_bbs start_telnet_bbs(const std::string& script) {
    telnet_bbs bbs;
    int port = 0;
    int listener = listen_on_loopback(&port, 16);
    if (listener < 0) return bbs;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGCHLD, SIG_IGN);  // telnetds are reaped by the system
        for (;;) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) {
                if (errno == EINTR) continue;
                _exit(1);
            }
            if (fork() == 0) {
                signal(SIGCHLD, SIG_DFL);
                dup2(fd, 0);
                dup2(fd, 1);
                dup2(fd, 2);
                if (fd > 2) close(fd);
                close(listener);
                execl(telnetd_program, "telnetd", "-h", "-E", script.c_str(), (char*)nullptr);
                _exit(127);
            }
            close(fd);
        }
    }
    close(listener);
    if (pid < 0) return bbs;
    setpgid(pid, pid);
    bbs.pid = pid;
    bbs.port = port;
    return bbs;
}

void stop_telnet_bbs(telnet_bbs& bbs) {
    if (bbs.pid <= 0) return;
    kill(-bbs.pid, SIGTERM);
    waitpid(bbs.pid, nullptr, 0);
    bbs.pid = -1;
}

std::string write_bbs_script(const std::string& dir) {
    std::string path = dir + "/bbs.sh";
    write_file(
        path,
        "#!/bin/sh\n"
        "printf 'Welcome to the Test BBS\\r\\nName and password? '\n"
        "read name password\n"
        "printf 'Hello, %s.\\r\\n' \"$name\"\n"
        "if [ \"$password\" = lovelace ]; then printf 'Logged in.\\r\\n'; else printf 'Wrong password.\\r\\n'; fi\n"
        "printf 'Command? '\n"
        "read command\n");
    chmod(path.c_str(), 0755);
    return path;
}
