#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/textfile.h"

namespace {

int file = -1;
unsigned char buffer[512];
int buffered = 0;
int position = 0;

char failure[128];
int absent = 0;
int shared = 0;

int refuse(const char* reason) {
    std::snprintf(failure, sizeof failure, "%s", reason);
    textfile_close();
    return 0;
}

}  // namespace

int textfile_open(const char* name) {
    failure[0] = 0;
    absent = shared = 0;
    // Without O_NONBLOCK a FIFO would wait here for a writer.
    file = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        int reason = errno;
        // A link to nothing is still the user's file: named, not passed over.
        struct stat link;
        absent = reason == ENOENT && lstat(name, &link) != 0;
        return refuse(std::strerror(reason));
    }
    struct stat st;
    if (fstat(file, &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    shared = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    buffered = position = 0;
    return 1;
}

const char* textfile_failure() { return failure; }
int textfile_absent() { return absent; }
int textfile_shared() { return shared; }

int textfile_getc() {
    if (file < 0) return -1;
    if (position == buffered) {
        ssize_t got;
        do got = read(file, buffer, sizeof buffer);
        while (got < 0 && errno == EINTR);
        if (got < 0) std::snprintf(failure, sizeof failure, "%s", std::strerror(errno));
        if (got <= 0) return -1;
        buffered = (int)got;
        position = 0;
    }
    return buffer[position++];
}

void textfile_close() {
    if (file >= 0) close(file);
    file = -1;
    buffered = position = 0;
}

// $HOPLINE_INI, else ${XDG_CONFIG_HOME:-$HOME/.config}/hopline/hopline.ini;
// empty variables count as unset, and a relative XDG_CONFIG_HOME is ignored
// as the XDG rules ask.
const char* user_settings_path() {
    const char* named = std::getenv("HOPLINE_INI");
    if (named != nullptr && named[0] != 0) return named;
    // Twice the longest path: a cut-off path is still too long to open.
    static char path[2 * PATH_MAX];
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        std::snprintf(path, sizeof path, "%s/hopline/hopline.ini", config);
        return path;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) return nullptr;
    std::snprintf(path, sizeof path, "%s/.config/hopline/hopline.ini", home);
    return path;
}
