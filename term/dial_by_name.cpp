/*
 * Places a call to a system known by name. dial_by_name reads the settings and the directory
 * files, narrows the entries to one with matches_of, builds hopline's command line and has
 * run_hopline wait for the result. Settings come from the options first, then from hopline.ini,
 * then from a default where there is one. Whatever leaves no single system to call ends in die
 * before hopline is started, and the later steps count on die not returning.
 */
#include "term/dial_by_name.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "call/settings_file.h"
#include "sim/gateway/bbs_lists.h"
#include "sim/gateway/directory.h"
#include "support/die.h"

namespace {

const char program_name[] = "hopline-term";

char directory_lines[4096];
char list_city_lines[512];
char speed_lines[512];
// The order matters: dial_by_name picks these by index, 0 for directory, 1 for listcity and 2 for
// speed.
settings_other_key other_keys[] = {
    {"directory", directory_lines, sizeof directory_lines, 0, 0},
    {"listcity", list_city_lines, sizeof list_city_lines, 0, 0},
    {"speed", speed_lines, sizeof speed_lines, 0, 0},
};

// Each value of a key, blanks at its end aside.
std::vector<std::string> values_of(const settings_other_key& key) {
    std::vector<std::string> values;
    std::string all(key.values, (size_t)key.length);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        std::string value = all.substr(at, end - at);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (!value.empty()) values.push_back(value);
        at = end + 1;
    }
    return values;
}

// Changes ASCII letters only, whatever the locale. The bytes of a UTF-8 letter stay as they are,
// so accented letters match only in the same case.
std::string lower_text(const std::string& text) {
    std::string out;
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c);
    return out;
}

// Bytes from 0x80 on count as letters, or a UTF-8 name would be split in the middle of a
// character. The cast is needed where char is signed.
int is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (unsigned char)c >= 0x80;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added blank ends the last word, so it is stored like the others: "zulu, the relay" gives
    // "zulu", "the" and "relay".
    for (char c : text + " ") {
        if (is_word_char(c)) {
            word.push_back(c);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// The digits of a number as a user writes one ("555-0123"), or "" when the
// text is not a number.
std::string number_digits(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits.push_back(c);
        else if (c != '-' && c != ' ' && c != '(' && c != ')' && c != '.' && c != ',')
            return "";
    }
    return digits;
}

// The systems the name means: its number; else the one whose whole name
// it is; else those whose name begins with it or has it as a word.
std::vector<const phonebook_entry*> matches_of(const std::vector<const phonebook_entry*>& entries,
                                               const std::string& name) {
    std::vector<const phonebook_entry*> found;
    std::string digits = number_digits(name);
    // Text that reads as a number is looked up as a number only, with no second try among the
    // names. "555-0123" becomes 5550123 and has to equal an entry's digits in full.
    if (!digits.empty()) {
        for (const phonebook_entry* e : entries)
            if (e->digits == digits) found.push_back(e);
        return found;
    }
    std::string wanted = lower_text(name);
    for (const phonebook_entry* e : entries)
        if (lower_text(e->name) == wanted) found.push_back(e);
    // A whole name wins over partial ones, so a system called "Zulu" can be reached even when
    // "Zulu Two" is listed too.
    if (!found.empty()) return found;
    for (const phonebook_entry* e : entries) {
        std::string have = lower_text(e->name);
        // With "Z BBS" and "Zulu, the Relay" listed, "z" finds both and "relay" only the second.
        // Several words match only as the beginning of a name, since the loop below compares
        // single words.
        int match = have.compare(0, wanted.size(), wanted) == 0;
        for (const std::string& word : words_of(have))
            if (word == wanted) match = 1;
        if (match) found.push_back(e);
    }
    return found;
}

// hopline beside our own program (an installed pair, a build tree), else
// the first on PATH.
std::string find_hopline() {
    char self[4096];
    // readlink puts no zero at the end, so the path is built from the length it returns.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::vector<std::string> folders;
    if (n > 0) {
        std::string path(self, (size_t)n);
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) folders.push_back(path.substr(0, slash));
    }
    const char* search = std::getenv("PATH");
    std::string rest = search != nullptr ? search : "";
    size_t at = 0;
    // The <= lets an empty last element through: "/bin:" gives /bin and then ".", as an empty
    // element of PATH means the current folder.
    while (search != nullptr && at <= rest.size()) {
        size_t end = rest.find(':', at);
        if (end == std::string::npos) end = rest.size();
        folders.push_back(end == at ? "." : rest.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& folder : folders) {
        std::string candidate = folder + "/hopline";
        struct stat found;
        // A folder can have its execute bit set as well, hence the check for a regular file.
        if (stat(candidate.c_str(), &found) == 0 && S_ISREG(found.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// The child while run_hopline waits for it, or else -1. The signal handler reads it.
volatile pid_t hopline_pid = -1;

void pass_on(int number) {
    // kill with -1 would signal every process we may signal, and with 0 our whole process group.
    if (hopline_pid > 0) kill(hopline_pid, number);
}

// hopline with these words, our standard streams its own; its exit status,
// or 128 and the signal that ended it.
int run_hopline(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // Text still buffered at the fork would be in both processes; flushed now, it also comes out
    // ahead of hopline's own.
    std::fflush(stdout);
    std::fflush(stderr);
    // The terminal's Ctrl-C and Ctrl-\ reach hopline, which hangs up; we
    // wait for it. A signal sent to us alone is passed on.
    struct sigaction ignore = {}, forward = {}, old_int, old_quit, old_term, old_hup;
    ignore.sa_handler = SIG_IGN;
    forward.sa_handler = pass_on;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigaction(SIGTERM, &forward, &old_term);
    sigaction(SIGHUP, &forward, &old_hup);
    pid_t child = fork();
    if (child == 0) {
        // Ignored signals stay ignored across exec, so without this hopline would start deaf to
        // Ctrl-C.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "%s: cannot run %s: %s\n", program_name, argv[0], std::strerror(errno));
        // _exit leaves out the exit handlers and stream flushing that belong to the parent; 127 is
        // the shell's status for a command it cannot find.
        _exit(127);
    }
    int status = 0;
    if (child < 0) {
        std::fprintf(stderr, "%s: cannot start hopline: %s\n", program_name, std::strerror(errno));
        status = 2;
    } else {
        hopline_pid = child;
        int got;
        // The handlers are set without SA_RESTART, so a signal passed on breaks off the wait,
        // which has to be taken up again until hopline has ended.
        while (waitpid(child, &got, 0) < 0 && errno == EINTR) {
        }
        // Once waited for, the process number may be given to another process, which must not get
        // our signals.
        hopline_pid = -1;
        // A hopline ended by SIGTERM, signal 15, gives 143.
        status = WIFEXITED(got) ? WEXITSTATUS(got) : 128 + WTERMSIG(got);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    return status;
}

}  // namespace

int dial_by_name(const term_options& options) {
    // Lends our three keys to the settings reader for this one read; the values stay in our
    // buffers after the pointer is cleared.
    settings_other_keys = other_keys;
    settings_other_key_count = (int)(sizeof other_keys / sizeof other_keys[0]);
    read_settings_file();  // as hopline reads it; a missing file ends here
    settings_other_keys = nullptr;
    settings_other_key_count = 0;
    std::vector<std::string> files;
    // Files from the options replace those of hopline.ini and are taken as given, relative to the
    // current folder.
    for (int i = 0; i < options.directory_count; i++) files.push_back(options.directories[i]);
    if (files.empty()) {
        // A relative file of hopline.ini's is beside the hopline.ini read.
        std::string ini = settings_path() != nullptr ? settings_path() : "";
        std::string folder = ini.rfind('/') != std::string::npos ? ini.substr(0, ini.rfind('/') + 1) : "";
        for (std::string file : values_of(other_keys[0])) {
            size_t colon = file.find(':');
            // A format's name may stand before the file, and the folder goes in after its colon:
            // with /home/u/hopline.ini, FORMAT:lists/a becomes FORMAT:/home/u/lists/a. A colon
            // after anything else is part of the file's name.
            size_t at = colon != std::string::npos && bbs_list_format_named(file.substr(0, colon)) >= 0 ? colon + 1 : 0;
            if (file.compare(at, 1, "/") != 0) file.insert(at, folder);
            files.push_back(file);
        }
    }
    if (other_keys[0].dropped && options.directory_count == 0)
        std::fprintf(stderr, "%s: warning: hopline.ini's directory lines are more than %d bytes; the rest left out\n",
                     program_name, (int)sizeof directory_lines - 1);
    if (files.empty()) {
        die(2, "--dial needs a directory: --directory FILE or a directory line in hopline.ini");
    }
    std::vector<std::string> cities = values_of(other_keys[1]);
    // Of several listcity lines the last one counts; speed below works the same way.
    std::string city = options.list_city != nullptr ? options.list_city
                       : cities.empty()             ? default_list_city
                                                    : cities.back();
    std::string why;
    if (!phonebook_city_is_valid(city, why) || city == "*") {
        die(2, "list city %s: %s", city.c_str(), city == "*" ? "* is for the book's own lines" : why.c_str());
    }
    directory_reading reading;
    if (!directory_read(files, city, reading, why)) {
        die(2, "%s", why.c_str());
    }
    for (const std::string& warning : reading.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", program_name, warning.c_str());
    // These are pointers to entries, and system below is reached through one, so reading has to
    // outlive them.
    std::vector<const phonebook_entry*> sorted = directory_by_name(reading.entries);
    if (options.dial_name == nullptr) {
        std::fputs(directory_table(sorted).c_str(), stdout);
        return 0;
    }
    std::vector<const phonebook_entry*> found = matches_of(sorted, options.dial_name);
    if (found.empty()) {
        die(2, "no system in the directory is called %s", options.dial_name);
    }
    if (found.size() > 1) {
        std::string table = directory_table(found);
        if (!table.empty() && table.back() == '\n') table.pop_back();  // die ends the line
        die(2, "%zu systems match %s; name one of them:\n%s", found.size(), options.dial_name, table.c_str());
    }
    const phonebook_entry& system = *found[0];
    std::vector<std::string> speeds = values_of(other_keys[2]);
    std::string speed = options.dial_speed != nullptr ? options.dial_speed : speeds.empty() ? "2400" : speeds.back();
    if (speed != "300" && speed != "1200" && speed != "2400") {
        die(2, "hopline.ini's speed %s: hopline's -b may be 300, 1200 or 2400", speed.c_str());
    }
    if (system.city == "*") {
        die(2, "%s is in every city: dial it with hopline and a city of your choosing", system.name.c_str());
    }
    std::string hopline = find_hopline();
    if (hopline.empty()) {
        die(2, "hopline is neither beside %s nor on PATH", program_name);
    }
    // Each value is joined to its option letter, and the options come before city and number, as
    // in: hopline -b2400 -f -l1 -x1 TELNET 5550123.
    std::vector<std::string> words = {hopline, "-b" + speed};
    if (options.force) words.push_back("-f");
    if (options.dial_tries != nullptr) words.push_back(std::string("-l") + options.dial_tries);
    if (options.connect_tries != nullptr) words.push_back(std::string("-r") + options.connect_tries);
    // -x1 unless the user says otherwise: hopline's progress, and its reason when it fails.
    words.push_back(std::string("-x") + (options.verbosity != nullptr ? options.verbosity : "1"));
    words.push_back(system.city);
    words.push_back(system.digits);
    std::fprintf(stderr, "%s: calling %s, %s %s (%s), at %s bps\n", program_name, system.name.c_str(),
                 system.city.c_str(), system.digits.c_str(), system.target.c_str(), speed.c_str());
    int status = run_hopline(words);
    // Success becomes -1 because 0 already means that the directory was listed and there is no
    // call to take over.
    if (status == 0) return -1;
    std::fprintf(stderr, "%s: no call to %s: hopline ended with status %d\n", program_name, system.name.c_str(),
                 status);
    return status;
}
