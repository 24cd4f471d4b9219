// hopline-screen-bench: what the BBS screen costs per byte. Streams of
// 4 MB of the kinds a BBS sends go through bbs_screen_feed in the pieces a
// line read gives, and the CPU time of each is printed with the rate; the
// best of five runs, so other work on the machine counts least. It asserts
// nothing.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "term/bbs_screen.h"

namespace {

const size_t stream_bytes = 4 << 20;

std::string sgr(int a, int b) { return "\x1b[" + std::to_string(a) + ";" + std::to_string(b) + "m"; }

// ANSI art: a colour change every few glyphs, CP437 blocks and shades, rows
// of 80 ended by CR LF, a clear screen now and then.
std::string ansi_art() {
    std::string out;
    unsigned seed = 1;
    while (out.size() < stream_bytes) {
        if (out.size() % 8000 < 100) out += "\x1b[2J";
        for (int column = 0; column < 80;) {
            seed = seed * 1103515245 + 12345;
            out += sgr(30 + (int)(seed >> 16) % 8, 40 + (int)(seed >> 20) % 8);
            int run = 2 + (int)(seed >> 24) % 8;
            for (int i = 0; i < run && column < 80; i++, column++) out.push_back((char)(0xB0 + (seed >> (i + 8)) % 4));
        }
        out += "\r\n";
    }
    return out;
}

// A message base read: plain text lines and CR LF, scrolling all the time.
std::string plain_text() {
    std::string out;
    const std::string line = "The quick brown fox jumps over the lazy dog; the BBS scrolls a message by.";
    while (out.size() < stream_bytes) out += line + "\r\n";
    return out;
}

// A full-screen door: the cursor placed for every few glyphs, lines erased.
std::string door() {
    std::string out;
    int n = 0;
    while (out.size() < stream_bytes) {
        n++;
        out += "\x1b[" + std::to_string(1 + n % 25) + ";" + std::to_string(1 + n * 7 % 70) + "H";
        out += (n % 5 == 0) ? "\x1b[K" : "";
        out += "\x1b[1;33mScore\x1b[0m " + std::to_string(n);
    }
    return out;
}

// UTF-8 box drawing and accents, for --charset utf8.
std::string utf8_text() {
    std::string out;
    while (out.size() < stream_bytes)
        out += "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 caf\xc3\xa9 \xe2\x96\x91\xe2\x96\x92\r\n";
    return out;
}

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct stream {
    const char* name;
    std::string bytes;
    term_charset charset;
    size_t piece;
};

}  // namespace

int main() {
    std::vector<stream> streams = {
        {"ANSI art, 1 KB reads", ansi_art(), charset_cp437, 1024},
        {"ANSI art, 64-byte reads", ansi_art(), charset_cp437, 64},
        {"ANSI art, a byte a read", ansi_art(), charset_cp437, 1},
        {"plain text, scrolling", plain_text(), charset_cp437, 1024},
        {"a full-screen door", door(), charset_cp437, 1024},
        {"UTF-8 text", utf8_text(), charset_utf8, 1024},
    };
    static bbs_screen screen;
    std::printf("%-28s %10s %12s %10s\n", "stream (4 MB)", "MB/s", "CPU ms/4 MB", "ns/byte");
    for (const stream& s : streams) {
        double best = 1e9;
        for (int run = 0; run < 5; run++) {
            bbs_screen_reset(&screen, 25, s.charset);
            const uint8_t* bytes = (const uint8_t*)s.bytes.data();
            double start = cpu_seconds();
            for (size_t at = 0; at < s.bytes.size(); at += s.piece) {
                bbs_screen_feed(&screen, bytes + at, std::min(s.piece, s.bytes.size() - at));
                screen.reply.clear();
            }
            best = std::min(best, cpu_seconds() - start);
        }
        double mb = (double)s.bytes.size() / (1 << 20);
        std::printf("%-28s %10.0f %12.1f %10.2f\n", s.name, mb / best, best * 1000 * 4 / mb,
                    best * 1e9 / (double)s.bytes.size());
    }
    return 0;
}
