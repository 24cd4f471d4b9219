// The network's subscribers (hopline-sim --subscribers FILE): "userid
// password" lines, "#" comments; a line holding a control byte is refused.
// The file holds passwords, so one that others may read or write is
// refused. A connect command is checked against
// every entry in the same time whatever it holds, and no password ever
// leaves this file.
#pragma once
#include <string>

// Reads the file in place of the one before: 1, or 0 with what is wrong
// in `error` (which never quotes a password), the one before kept.
int subscribers_load(const char* path, std::string& error);
// The same from the file's contents, `name` standing for the file in `error`.
int subscribers_take(const std::string& contents, const char* name, std::string& error);
void subscribers_clear();
int subscribers_in_use();
// Nonzero when the user id and password are a subscriber's; an empty
// password never is.
int subscribers_accept(const char* user_id, const char* password);
