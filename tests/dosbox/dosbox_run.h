// Runs DOS programs in DOSBox for the tests: a host directory becomes drive
// C:, a batch file of the test's lines runs there, and what the programs
// wrote (their standard output and error, their exit statuses) is read back
// from the directory afterwards.
#pragma once
#include <string>
#include <vector>

struct dosbox_session {
    std::string drive;  // the host directory mounted as C:
    std::vector<std::string> lines;
    std::string log;  // DOSBox's own output
    int finished;     // the batch ran to its end
};

// Nonzero when DOSBox and the DOS programs are there to test with.
int dosbox_available();
// Why not, for the skip message.
std::string dosbox_missing();

// A fresh drive C: holding hopline.com and the helper programs.
dosbox_session dosbox_start();
// Removes the drive (kept when HOPLINE_KEEP_DOSBOX is set, for a look).
void dosbox_finish(dosbox_session* s);

// The batch: plain lines, and runs of hopline.com whose standard output,
// standard error and exit status land in O<label>.TXT, E<label>.TXT and
// R<label>.TXT on C:. `dir` is a directory of C: to run in ("" for the
// root); `args` the command tail.
void dosbox_line(dosbox_session* s, const std::string& line);
void dosbox_run_hopline(dosbox_session* s, const std::string& label, const std::string& args,
                        const std::string& dir = "");
// vecchk's report into V<label>.TXT.
void dosbox_check_machine(dosbox_session* s, const std::string& label);

// Boots DOSBox with the batch, COM1 being its soft modem, and waits for it
// (at most `seconds`). Returns nonzero when the batch ran to its end.
int dosbox_boot(dosbox_session* s, int seconds);

// What a run left: the file's bytes, and the status (-1 when none).
std::string dosbox_file(const dosbox_session& s, const std::string& name);
std::string dosbox_out(const dosbox_session& s, const std::string& label);
std::string dosbox_err(const dosbox_session& s, const std::string& label);
int dosbox_status(const dosbox_session& s, const std::string& label);

// hopline-sim's plain-TCP network side on a free loopback port, for the
// soft modem to dial (ATDT127.0.0.1:<port>); its log of the line goes to a
// file.
struct network_sim {
    int pid;
    int port;  // 0 when it did not start
    std::string log_path;
};

// Nonzero when hopline-sim was built.
int network_sim_available();
network_sim network_sim_start(const std::vector<std::string>& options, const std::string& log_path);
// Stops it and returns its log.
std::string network_sim_stop(network_sim* sim);
