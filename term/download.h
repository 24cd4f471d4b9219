// Files a BBS sends by ZMODEM, kept to the download folder: rz receives
// into a private folder of its own inside it, and only plain files with
// plain names come out, with safe modes, never over a file that is there.
#pragma once
#include <string>
#include <vector>

// A new private folder (0700) inside `dir` for rz to receive into; "" with
// `error` set when it cannot be made.
std::string download_begin(const char* dir, std::string& error);

// Moves what rz left in `folder` into `dir` and removes the folder. Each
// file is noted: where it went (renamed name.1, name.2 ... when the name is
// taken), or why it was refused.
std::vector<std::string> download_finish(const std::string& folder, const char* dir);

// Nonzero for a name a received file may have: no '/', no leading dot, no
// control bytes.
int download_name_is_plain(const char* name);
