// The DOS side of the demo (scripts/demo --dos): hopline.com in headless
// DOSBox, with the shipped dosbox.conf and HOPLINE.INI, dials hopline-sim's
// plain-TCP network through DOSBox's soft modem on COM1 and reaches the
// simulated BBS; a terminal program started after it on COM1 then shows
// what the BBS sent. Exits with hopline.com's status (77: DOSBox or the DOS
// programs are not there).
#include <cstdio>
#include <string>

#include "tests/dosbox/dosbox_run.h"
#include "tests/run_program.h"

namespace {

const char call_arguments[] = "-f -x9 -b2400 GAATL 5550123";

// DOS text as the terminal shows it.
std::string unix_text(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] != '\r' || (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r')) shown += text[i];
    return shown;
}

void show(const std::string& text) {
    std::string shown = unix_text(text);
    std::fputs(shown.c_str(), stdout);
    if (!shown.empty() && shown.back() != '\n') std::fputs("\n", stdout);
}

}  // namespace

int main() {
    if (!dosbox_available() || !network_sim_available()) {
        std::fprintf(stderr, "hopline-dos-demo: %s\n",
                     dosbox_available() ? "hopline-sim is not built" : dosbox_missing().c_str());
        return 77;
    }
    dosbox_session s = dosbox_start();
    network_sim sim = network_sim_start({}, s.drive + "/network.log");
    if (sim.port == 0) {
        std::fprintf(stderr, "hopline-dos-demo: hopline-sim did not start\n");
        network_sim_stop(&sim);
        dosbox_finish(&s);
        return 1;
    }
    std::string port = std::to_string(sim.port);
    std::printf("==> hopline-sim --tcp: the network and a BBS on 127.0.0.1:%s\n", port.c_str());

    // The shipped HOPLINE.INI, its access number the port just taken.
    std::string ini = read_file(HOPLINE_DOS_KIT "/HOPLINE.INI");
    size_t at = ini.find("127.0.0.1:7320");
    if (at != std::string::npos) ini.replace(at, 14, "127.0.0.1:" + port);
    write_file(s.drive + "/HOPLINE.INI", ini);
    std::printf("==> C:\\HOPLINE.INI (dist/dos/HOPLINE.INI):\n");
    show(ini);

    dosbox_run_hopline(&s, "CALL", call_arguments);
    dosbox_line(&s, "C:\\COMREAD.COM DOS 30 Command? > C:\\TERMINAL.TXT");
    std::printf("==> in DOSBox (dist/dos/dosbox.conf, headless): HOPLINE %s\n", call_arguments);
    std::fflush(stdout);
    int finished = dosbox_boot(&s, 180);
    std::string log = network_sim_stop(&sim);

    int status = dosbox_status(s, "CALL");
    show(dosbox_err(s, "CALL"));
    show(dosbox_out(s, "CALL"));
    std::printf("==> hopline.com's exit status: %d\n", status);
    std::printf("==> a terminal program on COM1 afterwards types DOS; what reached COM1:\n");
    show(dosbox_file(s, "TERMINAL.TXT"));
    if (!finished) std::printf("==> DOSBox did not finish its batch:\n%s\n", s.log.c_str());
    dosbox_finish(&s);
    return finished && status == 0 ? 0 : 1;
}
