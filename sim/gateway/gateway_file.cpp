// Reading the gateway's own files, and their fields in messages.
#include "sim/gateway/gateway_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Tested before each byte is added, so a final escape can overrun it: 59 plain characters and one
// escaped byte show as 63.
const size_t longest_field_shown = 60;

std::string too_large(const char* path) { return std::string(path) + " is larger than 1 MiB"; }

}  // namespace

// Returns a descriptor the caller then owns, or -1 with error set and nothing left open. status is
// taken from the descriptor, so it describes the opened file even if the path is replaced
// meanwhile.
int gateway_file_open(const char* path, const char* what, struct stat& status, std::string& error) {
    // Non-blocking, so that opening a FIFO with no writer returns at once;
    // only then is the file looked at.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot read ") + what + " " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = std::string(path) + " is not a regular file";
        close(fd);
        return -1;
    }
    if (status.st_size > gateway_file_limit) {
        error = too_large(path);
        close(fd);
        return -1;
    }
    return fd;
}

// Closes fd on success and failure alike, so the caller must not use it afterwards. When it
// returns 0, contents may still hold what was read so far.
int gateway_file_read(int fd, const char* path, const char* what, std::string& contents, std::string& error) {
    contents.clear();
    char chunk[4096];
    int ok = 1;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read ") + what + " " + path + ": " + std::strerror(errno);
            ok = 0;
            break;
        }
        // End of file; an empty file succeeds with empty contents.
        if (n == 0) break;
        contents.append(chunk, (size_t)n);
        // A file that grows while it is read is held to the same limit.
        if (contents.size() > gateway_file_limit) {
            error = too_large(path);
            ok = 0;
            break;
        }
    }
    close(fd);
    // Writes through volatile are kept, where a plain clear of a dying buffer could be optimised
    // away. The copy in contents remains.
    volatile char* wiped = chunk;
    for (size_t i = 0; i < sizeof chunk; i++) wiped[i] = 0;
    return ok;
}

std::string gateway_file_field(const std::string& field) {
    std::string shown;
    size_t i = 0;
    for (; i < field.size() && shown.size() < longest_field_shown; i++) {
        // Unsigned, since a negative char would print as a long run of f digits.
        uint8_t b = (uint8_t)field[i];
        if (b >= 32 && b < 127) {
            shown.push_back((char)b);
        } else {
            char piece[8];
            std::snprintf(piece, sizeof piece, "\\x%02x", b);
            shown += piece;
        }
    }
    // Bytes are left over only when the limit stopped the loop: 100 letters show 60, then "...
    // (100 bytes)".
    if (i < field.size()) shown += "... (" + std::to_string(field.size()) + " bytes)";
    return shown;
}

std::string gateway_file_control_byte(const std::string& line) {
    for (size_t i = 0; i < line.size(); i++) {
        uint8_t b = (uint8_t)line[i];
        // Bytes from 128 up pass, so UTF-8 text is accepted.
        if ((b < 32 && b != '\t' && b != '\r') || b == 127) {
            char text[64];
            std::snprintf(text, sizeof text, "a control byte (0x%02x) at column %d", b, (int)i + 1);
            return text;
        }
    }
    // Empty means no such byte was found.
    return "";
}
