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
    int columns = 120, rows = 40;  // the size it starts at

    // Runs the words of argv in a session columns x rows, environment entries
    // ("NAME=value") added; the pane stays once the program has ended.
    bool start(const std::string& in_dir, const std::vector<std::string>& argv,
               const std::vector<std::string>& env = {});
    // Typed as it stands, or tmux key names ("C-a", "Enter").
    void type(const std::string& text);
    void key(const std::string& name);
    // The screen's text, wrapped lines joined, blanks at the lines' ends left out.
    std::string screen();
    // The screen's rows as tmux holds them, SGR sequences before each
    // change of colour, blanks kept.
    std::string screen_with_colours();
    // A format of tmux's (#{cursor_flag} and the like) for the pane.
    std::string pane_format(const std::string& format);
    // The terminal becomes columns x rows (the program gets SIGWINCH).
    void resize(int new_columns, int new_rows);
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
