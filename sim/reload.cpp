// SIGHUP: the phone book and the subscribers read again, and the log
// opened again, without a call dropped. The first process reads and checks
// both files, says in the log what it refused (the file before is kept
// then), and tells every world; a world reads them again quietly, its
// names left to be looked up when dialled, so that it never waits. A call
// that stands goes on with the system it dialled; the next dial sees the
// new book.
#include <string>

#include "sim/gateway/gateway.h"
#include "sim/gateway/phonebook.h"
#include "sim/gateway/subscribers.h"
#include "sim/hopline_sim.h"

volatile sig_atomic_t reload_requested = 0;

namespace {

void reopen_log(int64_t now, int in_world) {
    if (options.log_path.empty()) return;
    if (!sim_log_reopen(options.log_path.c_str()) && !in_world)
        sim_log(now, "reload: cannot open the log %s again; it goes on where it was", options.log_path.c_str());
}

}  // namespace

void log_book_warnings(int64_t now) {
    for (const std::string& warning : phonebook_warnings()) {
        sim_log(now, "warning: %s", warning.c_str());
        if (!options.log_path.empty()) std::fprintf(stderr, "hopline-sim: warning: %s\n", warning.c_str());
    }
    for (const std::string& note : phonebook_notes()) {
        sim_log(now, "note: %s", note.c_str());
        if (!options.log_path.empty()) std::fprintf(stderr, "hopline-sim: note: %s\n", note.c_str());
    }
}

std::string phonebook_files_shown() {
    std::string shown;
    for (const std::string& file : options.phonebook_paths) shown += (shown.empty() ? "" : ", ") + file;
    return shown;
}

void reload_files(int in_world) {
    int64_t now = us_since_start();
    reopen_log(now, in_world);
    std::string error;
    if (!options.phonebook_paths.empty()) {
        int read = phonebook_load_files(options.phonebook_paths, options.list_city, !in_world, error);
        if (!in_world) {
            if (read) {
                sim_log(now, "reload: phone book %s read", phonebook_files_shown().c_str());
                for (const std::string& warning : phonebook_warnings()) sim_log(now, "warning: %s", warning.c_str());
                for (const std::string& note : phonebook_notes()) sim_log(now, "note: %s", note.c_str());
            } else {
                sim_log(now, "reload: phone book refused, the one before kept: %s", error.c_str());
            }
        }
    }
    if (!options.subscribers_path.empty()) {
        int read = subscribers_load(options.subscribers_path.c_str(), error);
        if (!in_world) {
            if (read) {
                sim_log(now, "reload: subscribers %s read", options.subscribers_path.c_str());
            } else {
                sim_log(now, "reload: subscribers refused, the ones before kept: %s", error.c_str());
            }
        }
    }
    gateway_hook_world();
}
