// A program on a terminal of its own, as a user sees it: a detached tmux
// session on a private server, keys sent to it and the screen read back.
#pragma once
#include <string>
#include <vector>

struct tmux_screen {
    std::string server;       // the private server's socket name (tmux -L)
    std::string dir;          // where the session starts and its files live
    std::string status_path;  // the program's exit status, once it has ended
    int started = 0;

    // Runs the words of argv in a session 120 x 40, environment entries
    // ("NAME=value") added; the pane stays once the program has ended.
    bool start(const std::string& in_dir, const std::vector<std::string>& argv,
               const std::vector<std::string>& env = {});
    // Typed as it stands, or tmux key names ("C-a", "Enter").
    void type(const std::string& text);
    void key(const std::string& name);
    // The screen's text, wrapped lines joined, blanks at the lines' ends left out.
    std::string screen();
    // Polls the screen until the text shows; false when it has not within ms.
    bool wait_for(const std::string& text, int ms = 15000);
    // The process tmux started for the pane.
    int pane_pid();
    // Until the program has ended: its exit status, -1 when it has not
    // within ms.
    int wait_for_exit(int ms = 20000);
    ~tmux_screen();
};

// tmux is installed.
bool tmux_available();
