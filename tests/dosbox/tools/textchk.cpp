// textchk NAME...: for each name, whether the DOS text file layer opens it
// and the bytes it then reads, in hex: what hopline's settings reader gets.
#include <cstdio>

#include "platform/textfile.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        int opened = textfile_open(argv[i]);
        std::printf("%s open=%d bytes=", argv[i], opened);
        if (opened) {
            for (int c = textfile_getc(); c >= 0; c = textfile_getc()) std::printf("%02X", c);
            textfile_close();
        }
        std::printf("\n");
    }
    return 0;
}
