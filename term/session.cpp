// hopline-term's session on the open line: what is typed goes to the line
// (the escape character first takes a command: hang up, quit leaving the
// call up, break, capture, send a file, the list), what comes from the
// line goes to the screen in the chosen character set and to the capture,
// a ZMODEM start from the far end hands the line to rz, and a carrier that
// falls ends the session. --type, --for and standard input's end are the
// non-interactive ends. One loop drives it, resting on the line between
// looks at the keyboard.
#include "term/session.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "line/port.h"
#include "platform/clock.h"
#include "support/settings.h"
#include "support/signals.h"
#include "term/charset.h"
#include "term/download.h"
#include "term/drawing.h"
#include "term/keyboard.h"
#include "term/keys.h"
#include "term/passthrough.h"
#include "term/screen.h"
#include "term/zmodem.h"

namespace {

const int32_t quiet_before_typing_ms = 1000;
// A carrier report may come a moment after the connection (RFC 2217).
const int32_t carrier_grace_ms = 1000;
// A modem hangs up as DTR falls; a line that still has a carrier a second
// later ignores DTR, and the hang-up has failed.
const int32_t hang_up_limit_ms = 1000;
// After a transfer that was cancelled or failed, a far end that starts
// again at once is not followed for this long.
const int32_t zmodem_hold_ms = 30000;
// The longest answer at a prompt: a path.
const size_t answer_capacity = 4096;
const int32_t break_ms = 300;
const int32_t held_header_ms = 500;
const int32_t pass_ms = 10;
// With nothing due, a wait ends only for the line or the keyboard; this
// bounds it for the clock's arithmetic alone.
const int32_t longest_wait_ms = 3600000;
// Looks at what the line still holds once the carrier has fallen.
const int last_looks = 256;
// After the carrier's fall the local modem says NO CARRIER of its own (on a
// network port it still comes through): shown while the line brings bytes,
// until it has been quiet this long, within the limit.
const int32_t last_words_quiet_ms = 300;
const int32_t last_words_limit_ms = 1000;

enum session_end { end_none, end_quit, end_hung_up, end_hang_up_failed, end_carrier_lost, end_line_lost };

struct session_block {
    port* line;
    const term_options* options;
    int carrier;        // as last seen
    int carrier_known;  // the first report has come, or the grace is over
    int32_t started;
    int32_t last_byte;  // when the line last brought something
    int typed;          // --type is done
    std::string until_seen;
    int escaped;  // the prefix came; the next key is a command
    FILE* capture;
    std::string capture_path;
    zmodem_start_watch zmodem;
    session_end end;
    std::string typed_ahead;  // keys that came with a command, for its prompt
    int zmodem_held;          // auto-start is held off
    int32_t zmodem_held_until;
    key_reader keys;  // a key cut between two reads
    passthrough_filter passing;
};

session_block s;

std::string control_name(uint8_t c) {
    char name[8];
    std::snprintf(name, sizeof name, "Ctrl-%c", c + '@');
    return name;
}

void send_text(const char* text) { port_send(s.line, (const uint8_t*)text, (int)std::strlen(text)); }

void send_enter() { send_text(s.options->crlf ? "\r\n" : "\r"); }

// The capture file: made 0600, never through a symlink; an existing
// regular file is appended to. nullptr with errno set when it cannot be.
FILE* open_capture(const char* path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    int looked = fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        int why = looked ? EINVAL : errno;
        close(fd);
        errno = why;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "ab");
    if (file == nullptr) close(fd);
    return file;
}

std::string capture_failure(const std::string& path) {
    return "cannot capture to " + path + ": " + (errno == EINVAL ? "not a regular file" : std::strerror(errno));
}

void start_capture(const std::string& path) {
    FILE* file = open_capture(path.c_str());
    if (file == nullptr) {
        screen_note(capture_failure(path));
        return;
    }
    s.capture = file;
    s.capture_path = path;
    drawing_capture(s.capture_path.c_str());
    screen_note("capture to " + path + " on");
}

// Closes the capture; 0 with errno set when what it held could not all be
// written.
int close_capture() {
    int closed = std::fclose(s.capture);
    s.capture = nullptr;
    drawing_capture(nullptr);
    return closed == 0;
}

void stop_capture() {
    if (close_capture())
        screen_note("capture to " + s.capture_path + " off");
    else
        screen_note("capture to " + s.capture_path + " stopped: " + std::strerror(errno));
}

void capture_bytes(const unsigned char* bytes, size_t count) {
    if (s.capture == nullptr) return;
    if (std::fwrite(bytes, 1, count, s.capture) == count && std::fflush(s.capture) == 0) return;
    int why = errno;
    close_capture();
    screen_note("capture to " + s.capture_path + " stopped: " + std::strerror(why));
}

// What the prompt holds: the answer's bytes and, for each character of the
// locale in it, how many bytes and screen columns it took.
struct prompt_line {
    std::string answer;
    std::vector<uint8_t> sizes, columns;
    std::string partial;  // the start of a character still to be completed
    mbstate_t state;
};

// The answer so far on the status line while the screen is drawn; else
// the change to it echoed as it comes.
void prompt_show(const prompt_line& p, const std::string& change) {
    if (drawing_on())
        drawing_prompt("> " + p.answer);
    else
        screen_write(change);
}

void prompt_end() {
    if (drawing_on())
        drawing_prompt("");
    else
        screen_write("\r\n");
}

void prompt_keep(prompt_line& p, const std::string& character, int width, const std::string& shown) {
    if (p.answer.size() + character.size() > answer_capacity) return;
    p.answer += character;
    p.sizes.push_back((uint8_t)character.size());
    p.columns.push_back((uint8_t)width);
    prompt_show(p, shown);
}

// A typed byte into the answer: a whole character is kept and echoed; a
// byte that begins no character of the locale counts as one, shown as '?'.
void prompt_take(prompt_line& p, unsigned char key) {
    p.partial.push_back((char)key);
    wchar_t wide = 0;
    size_t n = std::mbrtowc(&wide, &p.partial.back(), 1, &p.state);
    if (n == (size_t)-2 && p.partial.size() < MB_LEN_MAX) return;
    std::string character;
    character.swap(p.partial);
    if (n == (size_t)-1 || n == (size_t)-2) {
        std::memset(&p.state, 0, sizeof p.state);
        prompt_keep(p, character.substr(0, 1), 1, "?");
        for (size_t i = 1; i < character.size(); i++) prompt_take(p, (unsigned char)character[i]);
        return;
    }
    if (wide == 0 || std::iswcntrl((wint_t)wide)) return;
    int width = wcwidth(wide);
    prompt_keep(p, character, width >= 0 ? width : 1, character);
}

// Backspace: the last whole character goes, or the start of one.
void prompt_back(prompt_line& p) {
    if (!p.partial.empty()) {
        p.partial.clear();
        std::memset(&p.state, 0, sizeof p.state);
        return;
    }
    if (p.sizes.empty()) return;
    p.answer.resize(p.answer.size() - p.sizes.back());
    std::string back;
    for (int i = 0; i < p.columns.back(); i++) back += "\b \b";
    p.sizes.pop_back();
    p.columns.pop_back();
    prompt_show(p, back);
}

// The next key for a prompt: typed ahead with its command, or from the
// keyboard. 0 when none has come yet, -1 when there will be none.
int prompt_key(unsigned char* key) {
    if (!s.typed_ahead.empty()) {
        *key = (unsigned char)s.typed_ahead[0];
        s.typed_ahead.erase(0, 1);
        return 1;
    }
    return keyboard_read(key, 1);
}

// A line typed at our own prompt; empty when the user gives up (Escape,
// Ctrl-C, or the prefix again). The line waits meanwhile.
std::string ask(const std::string& question) {
    screen_note(question);
    prompt_line p = {};
    prompt_show(p, "> ");
    for (;;) {
        if (first_signal() != 0) return "";
        unsigned char key;
        int n = prompt_key(&key);
        if (n < 0) return "";
        if (n == 0) {
            keyboard_wait(20);
            continue;
        }
        if (key == '\r' || key == '\n') break;
        if (key == 0x1B || key == 0x03 || key == s.options->escape) {
            prompt_end();
            return "";
        }
        if (key == 0x7F || key == 0x08)
            prompt_back(p);
        else if (key >= 0x20)
            prompt_take(p, key);
    }
    prompt_end();
    return p.answer;
}

void report_zmodem(const char* what, const zmodem_result& r) {
    const char* program = std::strcmp(what, "send") == 0 ? "sz" : "rz";
    switch (r.outcome) {
        case zmodem_done: screen_note(std::string("zmodem ") + what + " done"); break;
        case zmodem_failed:
            screen_note(std::string("zmodem ") + what + " failed: " + program + " ended with status " +
                        std::to_string(r.status));
            break;
        case zmodem_missing: screen_note(std::string(program) + " not found on PATH: install lrzsz for ZMODEM"); break;
        case zmodem_not_started:
            screen_note(std::string(program) + " could not be started: " + std::strerror(r.status));
            break;
        case zmodem_cancelled: screen_note(std::string("zmodem ") + what + " cancelled"); break;
        case zmodem_stalled:
            screen_note(std::string("zmodem ") + what + " ended: no progress for " +
                        std::to_string(zmodem_stall_ms / 1000) + " s");
            break;
        case zmodem_line_lost: screen_note(std::string("zmodem ") + what + " ended: the carrier fell"); break;
    }
}

void hang_up();

// After a transfer: one that did not end well holds auto-start off, and an
// escape command given during it is carried out.
void after_transfer(const zmodem_result& r) {
    if (r.outcome != zmodem_done && r.outcome != zmodem_line_lost) {
        s.zmodem_held = 1;
        s.zmodem_held_until = platform_clock_ms() + zmodem_hold_ms;
        screen_note("zmodem auto-start held off for " + std::to_string(zmodem_hold_ms / 1000) + " s; " +
                    control_name(s.options->escape) + " r receives");
    }
    if (r.then == 'h') hang_up();
    if (r.then == 'q') s.end = end_quit;
}

// A ZMODEM start from the far end while auto-start is held off: cancelled
// on the line, so the sender stops.
int zmodem_start_held() {
    if (!s.zmodem_held) return 0;
    if (platform_clock_ms() - s.zmodem_held_until >= 0) {
        s.zmodem_held = 0;
        return 0;
    }
    zmodem_abort(s.line);
    return 1;
}

const char* download_dir() { return s.options->download_dir != nullptr ? s.options->download_dir : "."; }

void take_bytes(const unsigned char* bytes, size_t count);

void receive(const uint8_t* first, size_t count) {
    std::string error;
    std::string folder = download_begin(download_dir(), error);
    if (folder.empty()) {
        zmodem_abort(s.line);
        screen_note(error);
        after_transfer(zmodem_result{zmodem_not_started, 0, 0, 0, 0, {}});
        return;
    }
    std::string prefix = control_name(s.options->escape);
    screen_note(std::string("zmodem receive into ") + download_dir() + "; " + prefix + " x cancels");
    // rz's restricted mode, and what it leaves checked by download_finish.
    zmodem_result r =
        zmodem_run(s.line, {"rz", "-q", "-R", "-E", "-b"}, folder.c_str(), first, count, s.options->escape);
    drawing_redraw();  // rz may have said something of its own
    report_zmodem("receive", r);
    for (const std::string& note : download_finish(folder, download_dir())) screen_note(note);
    take_bytes((const unsigned char*)r.left_over.data(), r.left_over.size());
    after_transfer(r);
}

// ~ and ~/ begin a path in the home folder, as in the shell.
std::string expand_home(const std::string& path) {
    if (path != "~" && path.compare(0, 2, "~/") != 0) return path;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) {
        passwd* user = getpwuid(getuid());
        if (user == nullptr || user->pw_dir == nullptr) return path;
        home = user->pw_dir;
    }
    return home + path.substr(1);
}

void send_file() {
    std::string path = expand_home(ask("send by zmodem, file:"));
    if (path.empty()) return;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::string reason = fd < 0 ? std::strerror(errno) : "not a regular file";
        if (fd >= 0) close(fd);
        screen_note("cannot send " + path + ": " + reason);
        return;
    }
    close(fd);
    screen_note("zmodem send of " + path + "; " + control_name(s.options->escape) + " x cancels");
    zmodem_result r = zmodem_run(s.line, {"sz", "-q", "-b", path}, nullptr, nullptr, 0, s.options->escape);
    drawing_redraw();
    report_zmodem("send", r);
    take_bytes((const unsigned char*)r.left_over.data(), r.left_over.size());
    after_transfer(r);
}

// The line's bytes while the carrier falls are not shown: at most what has
// come, each pass, then a wait for more.
void drain_line() {
    uint8_t block[4096];
    port_take(s.line, block, (int)sizeof block);
}

void hang_up() {
    screen_note("hanging up");
    port_dtr(s.line, 0);
    int32_t deadline = platform_clock_ms() + hang_up_limit_ms;
    int signals = signals_so_far();
    while (port_carrier(s.line) && !port_lost(s.line) && platform_clock_ms() - deadline < 0 &&
           signals_so_far() == signals) {
        drain_line();
        port_idle(s.line, deadline);
    }
    if (port_carrier(s.line) && !port_lost(s.line)) {
        // DTR stays down: the modem may yet hang up.
        screen_note(signals_so_far() != signals ? "hang-up failed: stopped by a signal with the carrier still up"
                                                : "hang-up failed: the carrier is still up a second after DTR fell");
        s.end = end_hang_up_failed;
        return;
    }
    port_dtr(s.line, 1);  // the modem takes commands again; the call is over
    screen_note("call ended");
    s.end = end_hung_up;
}

void send_break() {
    port_break(s.line, 1);
    int32_t until = platform_clock_ms() + break_ms;
    while (platform_clock_ms() - until < 0) platform_sleep_until(until);
    port_break(s.line, 0);
    screen_note("break sent");
}

const char command_list[] =
    "escape commands, after %s:\r\n"
    "  h  hang up and exit          q  quit, leaving the call up\r\n"
    "  s  send a file by ZMODEM     r  receive by ZMODEM\r\n"
    "  b  send a break              c  capture to a file on or off\r\n"
    "  v  look back (scrollback)    ?  this list\r\n"
    "  %s  send %s itself";

void command(uint8_t key) {
    // Letters only: Ctrl-A then Ctrl-H (a backspace on some terminals)
    // must not hang up.
    uint8_t c = key;
    if (key == s.options->escape) {
        port_write(s.line, key);
        return;
    }
    switch (c) {
        case 'h':
        case 'H': hang_up(); break;
        case 'q':
        case 'Q': s.end = end_quit; break;
        case 's':
        case 'S': send_file(); break;
        case 'r':
        case 'R': receive(nullptr, 0); break;
        case 'b':
        case 'B': send_break(); break;
        case 'c':
        case 'C':
            if (s.capture != nullptr) {
                stop_capture();
            } else {
                std::string path = ask("capture to file:");
                if (!path.empty()) start_capture(path);
            }
            break;
        case 'v':
        case 'V':
            if (drawing_on())
                drawing_view_begin();
            else
                screen_note("no scrollback without hopline-term's own screen");
            break;
        case '?': {
            std::string prefix = control_name(s.options->escape);
            char text[512];
            std::snprintf(text, sizeof text, command_list, prefix.c_str(), prefix.c_str(), prefix.c_str());
            screen_note(text);
            break;
        }
        default: {
            char code[16];
            std::snprintf(code, sizeof code, "byte 0x%02X", c);
            std::string shown = c < 0x20 ? control_name(c) : c < 0x7F ? std::string("'") + (char)c + "'" : code;
            screen_note("no escape command " + shown + "; " + control_name(s.options->escape) + " ? lists them");
            break;
        }
    }
}

// Keys for the line as a DOS terminal sends them, while the screen is
// drawn; as typed otherwise.
void send_keys(const unsigned char* keys, int count) {
    if (!drawing_on()) {
        port_send(s.line, keys, count);
        return;
    }
    std::string sent;
    keys_for_bbs(&s.keys, keys, (size_t)count, s.options->backspace_del, sent);
    port_send(s.line, (const uint8_t*)sent.data(), (int)sent.size());
}

void take_keys(const unsigned char* keys, int count) {
    if (count > 0) drawing_key_typed();
    for (int i = 0; i < count && s.end == end_none; i++) {
        unsigned char key = keys[i];
        if (s.escaped) {
            s.escaped = 0;
            s.typed_ahead.assign((const char*)keys + i + 1, (size_t)(count - i - 1));
            command(key);
            // What the command's prompt did not take goes on to the line.
            std::string rest = s.typed_ahead;
            s.typed_ahead.clear();
            if (drawing_viewing()) rest.erase(0, drawing_view_keys((const uint8_t*)rest.data(), rest.size()));
            if (!rest.empty() && s.end == end_none) take_keys((const unsigned char*)rest.data(), (int)rest.size());
            return;
        } else if (key == s.options->escape) {
            s.escaped = 1;
        } else if (key == '\r' || (key == '\n' && !keyboard_is_terminal())) {
            send_enter();
        } else {
            // Up to the next prefix or Enter, in one piece: a key's sequence
            // holds neither.
            int end = i;
            while (end < count && keys[end] != s.options->escape && keys[end] != '\r' &&
                   !(keys[end] == '\n' && !keyboard_is_terminal()))
                end++;
            send_keys(keys + i, end - i);
            i = end - 1;
        }
    }
}

// --until: once the text has come, after the typing when there is any.
void look_for_until(const unsigned char* bytes, size_t count) {
    if (s.options->until == nullptr || (s.options->type != nullptr && !s.typed)) return;
    size_t length = std::strlen(s.options->until);
    for (size_t i = 0; i < count; i++) {
        s.until_seen.push_back((char)bytes[i]);
        if (s.until_seen.size() > length) s.until_seen.erase(0, s.until_seen.size() - length);
        if (s.until_seen == s.options->until) {
            s.end = end_quit;
            return;
        }
    }
}

// The line's bytes for the user: into our own screen, filtered for the
// terminal's with --passthrough, or converted as they came when standard
// output is not a terminal.
void show(const std::string& bytes) {
    if (drawing_on()) {
        drawing_take_line((const uint8_t*)bytes.data(), bytes.size(), platform_clock_ms());
        std::string reply = drawing_take_reply();
        if (!reply.empty()) port_send(s.line, (const uint8_t*)reply.data(), (int)reply.size());
        return;
    }
    std::string shown;
    if (s.options->passthrough) {
        std::string passed;
        passthrough_bytes(&s.passing, (const uint8_t*)bytes.data(), bytes.size(), passed);
        charset_show((const unsigned char*)passed.data(), passed.size(), shown);
        drop_c1_of_utf8(shown);
    } else {
        charset_show((const unsigned char*)bytes.data(), bytes.size(), shown);
    }
    screen_write(shown);
}

// Bytes from the line: to the capture, to the screen converted, and a
// ZMODEM start handed to rz.
void take_bytes(const unsigned char* bytes, size_t count) {
    if (count == 0) return;
    s.last_byte = platform_clock_ms();
    capture_bytes(bytes, count);
    std::string pass;
    size_t at = 0;
    int start = 0;
    while (at < count && !start) {
        start = zmodem_watch_byte(&s.zmodem, bytes[at++], pass);
        if (start && zmodem_start_held()) start = 0;
    }
    show(pass);
    look_for_until(bytes, at);
    if (start) {
        std::string first(zmodem_start_header, zmodem_start_length);
        first.append((const char*)bytes + at, count - at);
        receive((const uint8_t*)first.data(), first.size());
    } else {
        look_for_until(bytes + at, count - at);
    }
}

int take_line() {
    unsigned char bytes[4096];
    size_t count = (size_t)port_take(s.line, bytes, (int)sizeof bytes);
    if (count == 0) {
        if (s.zmodem.matched > 0 && platform_clock_ms() - s.last_byte > held_header_ms) {
            std::string pass;
            zmodem_watch_release(&s.zmodem, pass);
            show(pass);
        }
        return 0;
    }
    take_bytes(bytes, count);
    return 1;
}

void watch_carrier() {
    int carrier = port_carrier(s.line) && !port_lost(s.line);
    int32_t now = platform_clock_ms();
    if (!s.carrier_known) {
        if (carrier || now - s.started >= carrier_grace_ms) {
            s.carrier_known = 1;
            s.carrier = carrier;
            if (!carrier) screen_note("no carrier: no call stands on the line");
        }
        return;
    }
    // On a tty with CLOCAL off the driver hangs the line up as the carrier
    // falls: that is the carrier lost, not the device.
    if (s.carrier && !carrier) {
        s.end = end_carrier_lost;
    } else if (port_lost(s.line)) {
        s.end = end_line_lost;
    } else if (!s.carrier && carrier) {
        screen_note("carrier up");
    }
    s.carrier = carrier;
}

void take_last_words() {
    int32_t limit = platform_clock_ms() + last_words_limit_ms;
    int32_t quiet_since = platform_clock_ms();
    while (!port_lost(s.line) && platform_clock_ms() - limit < 0) {
        if (take_line()) {
            quiet_since = platform_clock_ms();
        } else if (platform_clock_ms() - quiet_since >= last_words_quiet_ms) {
            break;
        } else {
            port_idle(s.line, platform_clock_ms() + pass_ms);
        }
    }
}

// Back from a stop (the shell's fg): the keyboard is raw again; what was
// on the screen may not be, so the session says where the user is.
void redraw_after_stop() {
    if (!keyboard_resumed()) return;
    drawing_resume();
    screen_note("continued: " + control_name(s.options->escape) + " ? lists the commands");
}

// The line and the keyboard in one wait, until the next moment something
// is due: the end of --for, the carrier's grace, the release of a header
// held back, the typing, the screen's next update. Nothing wakes it
// otherwise but a change of the terminal's size.
void wait_for_news(int32_t end_at) {
    int32_t now = platform_clock_ms();
    int32_t wake = now + longest_wait_ms;
    auto sooner = [&wake](int32_t at) {
        if (at - wake < 0) wake = at;
    };
    if (s.options->for_ms > 0) sooner(end_at);
    if (!s.carrier_known) sooner(s.started + carrier_grace_ms);
    if (s.zmodem.matched > 0) sooner(s.last_byte + held_header_ms + 1);
    if (s.options->type != nullptr && !s.typed && !s.options->type_now) sooner(s.last_byte + quiet_before_typing_ms);
    int32_t update;
    if (drawing_due(&update)) sooner(update);
    port_also also[2];
    int count = 0;
    if (keyboard_fd() >= 0) also[count++] = {keyboard_fd(), 0, 0};
    if (drawing_wake_fd() >= 0) also[count++] = {drawing_wake_fd(), 0, 0};
    port_wait(s.line, wake, also, count);
}

void type_when_due() {
    if (s.options->type == nullptr || s.typed) return;
    int32_t now = platform_clock_ms();
    if (!s.options->type_now && now - s.last_byte < quiet_before_typing_ms) return;
    send_text(s.options->type);
    send_enter();
    s.typed = 1;
}

}  // namespace

int run_session(port* line, const term_options* options) {
    s = session_block{};
    s.line = line;
    s.options = options;
    s.started = s.last_byte = platform_clock_ms();
    if (options->capture != nullptr) {
        s.capture = open_capture(options->capture);
        if (s.capture == nullptr) {
            std::fprintf(stderr, "hopline-term: %s\n", capture_failure(options->capture).c_str());
            return 2;
        }
        s.capture_path = options->capture;
    }
    keyboard_begin();
    // The speed is known when it was set here; otherwise it is the line's own.
    long speed = options->speed_index >= 0 ? speed_bps[options->speed_index] : 0;
    drawing_begin(options, options->device != nullptr ? options->device : settings.device, speed, platform_clock_ms());
    if (s.capture != nullptr) drawing_capture(s.capture_path.c_str());
    if (keyboard_is_terminal())
        screen_note("hopline-term: " + control_name(options->escape) + " ? lists the commands, " +
                    control_name(options->escape) + " q quits leaving the call up");
    int32_t end_at = platform_clock_ms() + options->for_ms;
    while (s.end == end_none) {
        int busy = take_line();
        if (s.end != end_none) break;
        watch_carrier();
        if (s.end != end_none) break;
        unsigned char keys[256];
        int typed = keyboard_read(keys, sizeof keys);
        if (typed > 0) {
            int viewed = drawing_viewing() ? (int)drawing_view_keys(keys, (size_t)typed) : 0;
            take_keys(keys + viewed, typed - viewed);
            busy = 1;
        }
        if (s.end != end_none) break;
        redraw_after_stop();
        type_when_due();
        if (first_signal() != 0) {
            screen_note("ended by signal " + std::to_string(first_signal()));
            s.end = end_quit;
            break;
        }
        if (options->for_ms > 0 && platform_clock_ms() - end_at >= 0) s.end = end_quit;
        drawing_update(platform_clock_ms(), 0);
        if (!busy) wait_for_news(end_at);
    }
    // The line's last bytes before the end are shown too: on a quit what
    // has come by now (the rest is the next program's), and when the carrier
    // fell all that came before it, which may be more than one look takes,
    // and then what still comes with the fall.
    session_end end = s.end;
    if (end == end_quit) take_line();
    if (end == end_carrier_lost || end == end_line_lost)
        for (int look = 0; look < last_looks && take_line(); look++) {
        }
    if (end == end_carrier_lost) take_last_words();
    drawing_end();
    int status = 0;
    switch (end) {
        case end_none:
        case end_quit:
            if (port_carrier(s.line) && !port_lost(s.line)) {
                screen_note("carrier up: the call stands");
            } else {
                screen_note(s.carrier_known && !s.carrier ? "no carrier: there was no call"
                                                          : "carrier down: the call is gone");
                status = 1;
            }
            break;
        case end_hung_up: break;
        case end_hang_up_failed: status = 7; break;
        case end_carrier_lost:
            screen_note("carrier lost");
            status = 1;
            break;
        case end_line_lost:
            screen_note("carrier lost: the line went away");
            status = 1;
            break;
    }
    if (s.capture != nullptr && !close_capture())
        screen_note("capture to " + s.capture_path + " stopped: " + std::strerror(errno));
    keyboard_restore();
    return status;
}
