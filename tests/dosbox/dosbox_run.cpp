/*
 * Collects a test's DOS commands as batch lines, runs them in one DOSBox boot on a temporary host
 * directory mounted as C:, and reads the results back as files. A session goes from dosbox_start
 * through the calls that queue lines to dosbox_boot, and only then do the output, error and status
 * readers have anything to find; dosbox_finish comes last. The label given to a queued run is what
 * ties it to its result files. The network half is separate: it forks the simulator, learns its
 * port from the line it prints, and later stops it and returns its log.
 */
#include "tests/dosbox/dosbox_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/text.h"
#include "tests/run_program.h"

namespace {

const char* const programs[] = {"hopline",  "errto",   "vecchk", "settime", "breakin",
                                "clockchk", "comread", "fossil", "textchk"};

std::string program_path(const std::string& name) { return std::string(HOPLINE_DOS_PROGRAMS) + "/" + name + ".com"; }

std::string upper(std::string text) {
    for (char& c : text) c = upper_ascii(c);
    return text;
}

// Batch files want CR LF.
std::string dos_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// The status as the DOS shell can tell it: IF ERRORLEVEL n is true for n
// and every status above, so the last SET that holds is the status itself.
std::string status_batch() {
    std::vector<std::string> lines = {"@ECHO OFF", "SET RC="};
    // With an exit status of 3 the tests for 0, 1, 2 and 3 hold, so RC is set four times and stays
    // at 3. The order must be ascending, or a lower number would win.
    for (int n = 0; n < 256; n++)
        lines.push_back("IF ERRORLEVEL " + std::to_string(n) + " SET RC=" + std::to_string(n));
    // %1 is the label passed by CALL. No space stands before the > because ECHO would write it to
    // the file.
    lines.push_back("ECHO %RC%> C:\\R%1.TXT");
    return dos_text(lines);
}

// DOSBox's settings are the ones shipped with hopline.com (dist/dos), so
// that what a user starts from is what the tests run: COM1 is the soft
// modem, the processor a 386.
const char dosbox_conf_path[] = HOPLINE_DOS_KIT "/dosbox.conf";

}  // namespace

int dosbox_available() { return dosbox_missing().empty(); }

std::string dosbox_missing() {
    if (std::string(DOSBOX_PROGRAM).empty() || access(DOSBOX_PROGRAM, X_OK) != 0) return "dosbox is not installed";
    for (const char* name : programs)
        if (access(program_path(name).c_str(), R_OK) != 0) return program_path(name) + " is not built";
    return "";
}

dosbox_session dosbox_start() {
    dosbox_session s;
    s.drive = make_temp_dir();
    s.finished = 0;
    // Names go in upper case, hopline as HOPLINE.COM, and dosbox_file folds its names the same
    // way, so lookups also match on a case-sensitive host. A failed copy throws.
    for (const char* name : programs)
        std::filesystem::copy_file(program_path(name), s.drive + "/" + upper(name) + ".COM");
    write_file(s.drive + "/STATUS.BAT", status_batch());
    return s;
}

void dosbox_finish(dosbox_session* s) {
    if (std::getenv("HOPLINE_KEEP_DOSBOX") == nullptr) remove_tree(s->drive);
}

void dosbox_line(dosbox_session* s, const std::string& line) { s->lines.push_back(line); }

void dosbox_run_hopline(dosbox_session* s, const std::string& label, const std::string& args, const std::string& dir) {
    if (!dir.empty()) s->lines.push_back("CD \\" + dir);
    s->lines.push_back("C:\\ERRTO.COM C:\\E" + label + ".TXT C:\\HOPLINE.COM " + args + " > C:\\O" + label + ".TXT");
    // Must directly follow the run, since another program would replace the ERRORLEVEL it reads.
    // Without CALL, the outer batch would not resume after STATUS.BAT.
    s->lines.push_back("CALL C:\\STATUS.BAT " + label);
    if (!dir.empty()) s->lines.push_back("CD \\");
}

void dosbox_check_machine(dosbox_session* s, const std::string& label) {
    s->lines.push_back("C:\\VECCHK.COM > C:\\V" + label + ".TXT");
}

int dosbox_boot(dosbox_session* s, int seconds) {
    std::vector<std::string> lines = {"@ECHO OFF"};
    lines.insert(lines.end(), s->lines.begin(), s->lines.end());
    // The marker comes after every queued line, so its presence shows that the batch got through
    // them all.
    lines.push_back("ECHO end> C:\\FINISHED.TXT");
    lines.push_back("EXIT");
    write_file(s->drive + "/TEST.BAT", dos_text(lines));
    std::string home = s->drive + "/.home";
    std::filesystem::create_directory(home);
    write_file(home + "/dosbox.conf", read_file(dosbox_conf_path));
    // With 60 seconds, timeout sends TERM at 60 and KILL at 65 if DOSBox is still there. The dummy
    // SDL drivers let it run without a display or sound device.
    program_result r = run_program({"/usr/bin/timeout", "-k", "5", std::to_string(seconds), DOSBOX_PROGRAM, "-conf",
                                    home + "/dosbox.conf", "-c", "mount c " + s->drive, "-c", "c:", "-c", "TEST.BAT"},
                                   home, {"HOME=" + home, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    s->log = r.out + r.err;
    s->finished = dosbox_file(*s, "FINISHED.TXT").rfind("end", 0) == 0;
    return s->finished;
}

std::string dosbox_file(const dosbox_session& s, const std::string& name) {
    return read_file(s.drive + "/" + upper(name));
}

std::string dosbox_out(const dosbox_session& s, const std::string& label) {
    return dosbox_file(s, "O" + label + ".TXT");
}

std::string dosbox_err(const dosbox_session& s, const std::string& label) {
    return dosbox_file(s, "E" + label + ".TXT");
}

int dosbox_status(const dosbox_session& s, const std::string& label) {
    std::string text = dosbox_file(s, "R" + label + ".TXT");
    // No digit at the start means no status was recorded, which -1 keeps apart from a real 0. For
    // "3\r\n" atoi stops at the CR and gives 3.
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    return std::atoi(text.c_str());
}

int network_sim_available() {
    return !std::string(HOPLINE_SIM_PROGRAM).empty() && access(HOPLINE_SIM_PROGRAM, X_OK) == 0;
}

network_sim network_sim_start(const std::vector<std::string>& options, const std::string& log_path) {
    network_sim sim = {-1, 0, log_path};
    int out[2];
    if (pipe(out) != 0) return sim;
    // Port 0 lets the system pick a free port, so the real number has to be read from the
    // simulator's output below.
    std::vector<std::string> argv = {HOPLINE_SIM_PROGRAM, "--tcp", "--port", "0", "--log", log_path};
    argv.insert(argv.end(), options.begin(), options.end());
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held this write end, the read loop would never see end of file if the child
    // died before printing a newline.
    close(out[1]);
    sim.pid = child;
    // "hopline-sim listening on 127.0.0.1:PORT"
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) said += c;
    close(out[0]);
    size_t colon = said.rfind(':');
    if (said.find("listening on 127.0.0.1:") != std::string::npos && colon != std::string::npos)
        sim.port = std::atoi(said.c_str() + colon + 1);
    return sim;
}

std::string network_sim_stop(network_sim* sim) {
    // A pid of -1 must not reach kill, which would signal every process it may. Waiting before the
    // log is read means the simulator has ended and writes no more to it.
    if (sim->pid > 0) {
        kill(sim->pid, SIGTERM);
        int status;
        waitpid(sim->pid, &status, 0);
        sim->pid = -1;
    }
    return read_file(sim->log_path);
}
