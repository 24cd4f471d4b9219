#include "term/download.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Other names a received file may take, name.1 up to this.
const int most_renames = 999;

mode_t current_umask() {
    mode_t mask = umask(077);
    umask(mask);
    return mask;
}

// Everything under `name` in `at` goes, symlinks as themselves.
void remove_entry(int at, const char* name) {
    if (unlinkat(at, name, 0) == 0) return;
    int inner = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) return;
    DIR* folder = fdopendir(inner);
    if (folder == nullptr) {
        close(inner);
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    for (const std::string& n : names) remove_entry(dirfd(folder), n.c_str());
    closedir(folder);
    unlinkat(at, name, AT_REMOVEDIR);
}

std::string shown_name(const char* name) {
    std::string shown;
    for (const char* p = name; *p != 0; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 15];
        } else {
            shown += (char)c;
        }
    }
    return shown;
}

// Links the checked file into `into` under its name or the first free
// other name; the name it got, or "" with errno set.
std::string link_free_name(int from, const char* name, int into) {
    for (int n = 0; n <= most_renames; n++) {
        std::string target = n == 0 ? name : std::string(name) + "." + std::to_string(n);
        if (linkat(from, name, into, target.c_str(), 0) == 0) return target;
        if (errno != EEXIST) return "";
    }
    errno = EEXIST;
    return "";
}

// One entry of the private folder: moved out when it is a plain file with
// a plain name, its mode made safe first; the note says what became of it.
std::string take_entry(int from, const char* name, int into, const char* dir, mode_t mode) {
    std::string shown = shown_name(name);
    if (!download_name_is_plain(name)) return "zmodem: refused " + shown + ": not a plain file name";
    int fd = openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        return "zmodem: refused " + shown + ": not a plain file";
    }
    int changed = fchmod(fd, mode);
    close(fd);
    if (changed != 0) return "zmodem: refused " + shown + ": " + std::strerror(errno);
    std::string target = link_free_name(from, name, into);
    if (target.empty()) return "zmodem: cannot keep " + shown + ": " + std::strerror(errno);
    std::string note = "zmodem: received " + std::string(dir) + "/" + shown_name(target.c_str());
    if (target != name) note += " (" + shown + " was there)";
    return note;
}

}  // namespace

int download_name_is_plain(const char* name) {
    if (name[0] == 0 || name[0] == '.') return 0;
    for (const char* p = name; *p != 0; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '/' || c < 0x20 || c == 0x7F) return 0;
    }
    return 1;
}

std::string download_begin(const char* dir, std::string& error) {
    std::string folder = std::string(dir) + "/.hopline-rz-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        error = std::string("cannot receive into ") + dir + ": " + std::strerror(errno);
        return "";
    }
    return folder;
}

std::vector<std::string> download_finish(const std::string& folder, const char* dir) {
    std::vector<std::string> notes;
    // Read, write, no execute, no set-id bits, and no more than the umask lets.
    mode_t mode = 0644 & ~current_umask();
    int into = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int from = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = from >= 0 ? fdopendir(dup(from)) : nullptr;
    if (into < 0 || listing == nullptr) {
        notes.push_back("zmodem: cannot look at what was received: " + std::string(std::strerror(errno)));
    } else {
        std::vector<std::string> names;
        while (dirent* entry = readdir(listing))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            notes.push_back(take_entry(from, name.c_str(), into, dir, mode));
            remove_entry(from, name.c_str());
        }
    }
    if (listing != nullptr) closedir(listing);
    if (from >= 0) close(from);
    if (into >= 0) close(into);
    rmdir(folder.c_str());
    return notes;
}
