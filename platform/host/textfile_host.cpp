#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/textfile.h"

namespace {

int file = -1;
unsigned char buffer[512];
int buffered = 0;
int position = 0;

}  // namespace

int textfile_open(const char* name) {
    file = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (file < 0) return 0;
    struct stat st;
    if (fstat(file, &st) != 0 || S_ISCHR(st.st_mode) || S_ISDIR(st.st_mode)) {
        textfile_close();
        return 0;
    }
    // A FIFO was opened without waiting for a writer; reads may block now.
    fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    buffered = position = 0;
    return 1;
}

int textfile_getc() {
    if (file < 0) return -1;
    if (position == buffered) {
        ssize_t got = read(file, buffer, sizeof buffer);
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
