// The gateway's own files (the phone book, the subscribers), read whole
// before anything is served: only a regular file of modest size is taken,
// so that a FIFO, a device or a huge file never holds the start up.
#pragma once
#include <sys/stat.h>

#include <string>

enum { gateway_file_limit = 1 << 20 };  // bytes

// The file opened for reading, its status in `status`; -1 with the reason
// in `error` ("cannot read WHAT PATH: ...", "PATH is not a regular file",
// "PATH is larger than 1 MiB").
int gateway_file_open(const char* path, const char* what, struct stat& status, std::string& error);
// The whole of it into `contents`, the descriptor closed: 1, or 0 with the
// reason in `error`.
int gateway_file_read(int fd, const char* path, const char* what, std::string& contents, std::string& error);
// A field of the file for a message: control bytes escaped, cut short when long.
std::string gateway_file_field(const std::string& field);
// A line of the file that holds a control byte (NUL among them; a tab and
// a CR part fields as a blank does) is refused whole: "" when it holds
// none, else what is wrong, naming the byte and never the text.
std::string gateway_file_control_byte(const std::string& line);
