#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target under fuzz/corpus/<target>/.
The seeds are small, valid-looking inputs from which the fuzzer starts."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def seeds(target, items):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name, data in items.items():
        with open(os.path.join(d, "seed-" + name), "wb") as f:
            f.write(data)


complete = b"userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n"
seeds("settings_file", {
    "complete": complete,
    "crlf": complete.replace(b"\n", b"\r\n"),
    "everything": b"  UserId\tguest\nPASSWORD  se cret \naccess 555-1234\ndialprefix ATDT%5%\n"
                  b"modeminit AT&F&C1&D2S7=60%10%\ncomport 2\ndevice rfc2217://127.0.0.1:7000\n"
                  b"; a comment line\nunknown key value\n",
    "edge-keys": b"userid=abc\nuserid = abc\nuserid  \npassword \naccess\ncomport -0\ncomport +32769\n"
                 b"dialprefix ATDT\npassword p\naccess 1",
    "long-values": b"userid " + b"u" * 200 + b"\npassword " + b"p" * 177 + b"\naccess 5\n"
                   b"dialprefix " + b"D" * 59 + b"\nmodeminit " + b"M" * 177 + b"\n",
    "ctrl-z": complete + b"\x1auserid other\n",
    "no-final-newline": complete.rstrip(b"\n"),
    "missing-prefix": b"userid guest\npassword secret\naccess 5551234\n",
})

seeds("command_line", {
    "plain": b"-b2400\x00GAATL\x005550123",
    "grouped": b"-fb2400\x00-x\x00-r3f\x00-l-1\x00GAATL\x005550123\x00extra",
    "verbosity": b"-x200\x00-x300\x00-xf\x00NYNYC\x00555",
    "after-city": b"GAATL\x00-f\x005550123",
    "refusals": b"-b\x001200\x00GAATL\x005550123",
    "bad-switch": b"-B2400\x00GAATL\x005550123",
    "speed-word": b"-b01200\x00GAATL\x005550123",
    "short": b"-f\x00GAATL",
    "lone-dash": b"-\x00-r\x00GAATL\x005550123",
    "long-city": b"-f\x00" + b"C" * 190 + b"\x005550123",
    "help": b"-x3\x00-fh\x00GAATL\x005550123",
    "version": b"-f\x00--version\x00--help",
    "not-help": b"-xh\x00--helps\x00GAATL\x005550123",
})

seeds("send_text", {
    "connect": b"\x00C D/GAATL/24,guest,secret",
    "escapes": b"\x00a\\65\\0b\\b\\d\\r\\s\\\\\\q\\B\\c",
    "digits": b"\x00\\65601\\382\\126x\\99999",
    "tilde": b"\x00pa~sw~~x~",
    "step-one": b"\x00@\r",
    "pending-tilde": b"\x02ctrl\x05",
    "colours": b"\x01" + b"".join((b"[c%02d]" % i).ljust(20, b"\x00") for i in range(16)) + b"~ra~Gb~~c~",
    "full-colours": b"\x01" + b"X" * 320 + b"~p~P~z",
})

seeds("modem_command", {
    "dial": b"\x04ATDT%10%5551234\r",
    "hang-up": b"\x04\r%5%",
    "codes": b"\x04%05%X%5X%%50%%",
    "big-code": b"\x00A%65535%B%3277%C",
    "tilde": b"\x04a~b a~~b~",
    "colours": b"\x05" + b"".join((b"{%d}" % i).ljust(20, b"\x00") for i in range(16)) + b"~yA~Y\r",
})


def stream(text, gap):
    return b"".join(bytes([gap, c]) for c in text)


def wait_input(flags, timeout, expect, body, carrier=None):
    out = bytes([flags]) + struct.pack(">H", timeout) + bytes([len(expect) - 1]) + expect
    if flags & 1:
        out += struct.pack(">I", carrier)[1:]
    return out + body


seeds("wait_for_text", {
    "conn": wait_input(0, 8, b"CONN", stream(b"\r\nD/GAATL/24 CONNECTED\r\n", 2)),
    "prompt": wait_input(2, 5, b"@", stream(b"\r\nHOPNET\r\n313 12A\r\n\r\nTERMINAL=\r\n@", 3)),
    "wer-to": wait_input(0, 20, b"WER TO", stream(b"\r\nDIALING...\r\nANSWER TONE", 140)),
    "eight-bit": wait_input(0, 5, b"OK", stream(bytes(c | 0x80 for c in b"\r\nOK\r\n"), 1)),
    "silence": wait_input(0, 5, b"*", stream(b"HELLO", 71) + bytes([80, ord("*")])),
    "carrier": wait_input(1, 5, b"OK", stream(b"\r\nO", 10), carrier=250),
    "split": wait_input(0, 5, b"CONN", stream(b"CO", 10) + stream(b"NN", 72)),
})

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
agreeing = bytes([IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 44])
carrier_up = bytes([IAC, SB, 44, 107, 0x88, IAC, SE])


def run(b):
    return bytes([len(b)]) + b


raw = b"\x00"  # the server sends the bytes as they are
proper = b"\x01"  # the server speaks the protocol; the script is made of operations
seeds("rfc2217", {
    "agreeing": raw + run(agreeing + carrier_up)
    + b"\x00" + run(b"\r\nCONNECT 2400\r\n" + bytes([IAC, IAC]) + b"\r\x00x")
    + b"\x01\x5c\x03A\x03\xff\x03\r\x04\x05\x15\x06\x16\x07\x02\x08\x10\x00" + run(bytes([IAC, SB, 44, 107, 0, IAC, SE]))
    + b"\x01\x09",
    "refusing": raw + run(bytes([IAC, DONT, 44, IAC, WONT, 0])),
    "silent": raw + run(b""),
    "chatty": raw + run(bytes([IAC, WILL, 1, IAC, DO, 24, IAC, WONT, 0, IAC, WILL, 0, IAC, DONT, 3, IAC, DO, 3]) + carrier_up)
    + b"\x00" + run(bytes([IAC, SB, 44, 101, 0, 0, 9, 96, IAC, SE, IAC, 241, IAC, SB, 1, 2, IAC, IAC, 3, IAC, SE]))
    + b"\x2a\x08\xff\x13\x19",
    "closing": raw + run(agreeing + carrier_up) + b"\x00" + run(b"data") + b"\x09\x01\x2a\x03x",
    # binary, carrier up; data with CR and IAC, a read, a report, chatter, a purge, more data, reads.
    "proper-binary": proper + b"\x01\x01" + b"\x00" + run(b"\r\nCONNECT 2400\r\n\xff\x00") + b"\x1b"
    + b"\x01\x00" + b"\x8a\x05" + b"\x0c" + b"\x00" + run(b"more") + b"\xfb" + b"\x05A\x06\x07\x10",
    "proper-text": proper + b"\x00\x00" + b"\x00" + run(b"a\rb\r\r\x00c") + b"\x01\x80" + b"\x0b"
    + b"\x00" + run(bytes(range(256))[:200]) + b"\x04" + b"\x00" + run(b"after the purge") + b"\xfb\xfb",
    # Over 5 KB of data unread, more than the client's ring, then a purge: nothing may be left.
    "proper-purge-backlog": proper + b"\x01\x01" + b"".join(bytes([0, 255]) + bytes([65 + i]) * 255 for i in range(20))
    + b"\x04",
})

# A piece size, then a peer's stream: negotiation, data with doubled IACs,
# subnegotiations short, full and overlong, commands, a broken one.
seeds("telnet", {
    "negotiation": b"\x01" + bytes([IAC, DO, 0, IAC, WILL, 3, IAC, DO, 0, IAC, DONT, 0, IAC, WILL, 1, IAC, WONT, 1, IAC, DO, 24]),
    "data": b"\x03" + b"hello\r\n" + bytes([IAC, IAC, 0, 13, 0]) + b"bye",
    "subnegotiations": b"\x02" + bytes([IAC, SB, 44, 107, 0x80, IAC, SE, IAC, SB, 24, 1, IAC, IAC, IAC, SE, IAC, SB, IAC, SE]),
    "overlong": b"\x07" + bytes([IAC, SB, 44]) + bytes([IAC]) * 200 + bytes([IAC, SE]) + b"a" + bytes([IAC, SB, 44, 1, 2, IAC, SE]),
    "commands": b"\x00" + bytes([IAC, 241, IAC, 249, IAC, SB, 44, 1, IAC, 246, b"x"[0], IAC]),
})

# A phone book: good lines of each kind, and the bad ones the reader must
# refuse (a port that wraps a count, a control byte, a field far too long).
seeds("phonebook", {
    "good": b"# the book\nGAATL 555-0123 127.0.0.1:2323\n* (555)01.23 [::1]:23 raw\nnynyc 1,555 localhost:65535 telnet\r\n",
    "ports": b"GAATL 1 h:0\nGAATL 1 h:65536\nGAATL 1 h:00023\nGAATL 1 h:24998\x0b07766279631452244243\n"
             b"GAATL 1 h:65536007766279631452244243\nGAATL 1 h:+1\nGAATL 1 h:\n",
    "targets": b"GAATL 1 ::1:23\nGAATL 1 [::1]23\nGAATL 1 [::1:23\nGAATL 1 :23\nGAATL 1 h:23 ssh\nGAATL 1 h:23 raw x\n",
    "long": b"X" * 300 + b" 5550123 127.0.0.1:23\nGAATL " + b"9" * 300 + b" h:1\n",
})

# A subscribers file: good lines, comments, and each kind of bad line.
seeds("subscribers", {
    "good": b"# who may call\nada lovelace\n\n  bob\tbuilder  \r\n",
    "bad": b"ada lovelace\nbob\n",
    "extra": b"ada lovelace extra\n",
    "long": b"ada " + b"p" * 70 + b"\n",
    "none": b"# nobody\n",
})


# The client's stream to hopline-sim's server: an op byte (below 160 a
# piece of the stream follows with its length; 160-239 time passes; 240
# and above the client reads everything), then its bytes.
def piece(b):
    return bytes([0, len(b)]) + b


def wait(ms):
    return bytes([160 + min(ms // 25, 79)])


SB_COM = bytes([IAC, SB, 44])
agree = bytes([IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, WILL, 44])
seeds("sim_server", {
    "call": piece(agree) + wait(1500) + piece(SB_COM + bytes([5, 8, IAC, SE])) + piece(b"ATDT5551234\r") + wait(2000)
    + wait(2000) + piece(b"@\r\r") + wait(1000) + piece(b"C D/GAATL/24,guest,secret\r") + wait(1000) + bytes([240]),
    "speeds": piece(agree) + piece(SB_COM + bytes([1, 0, 0, 0, 1, IAC, SE]))
    + piece(SB_COM + bytes([1, 1, 49, 45, 0, IAC, SE])) + piece(SB_COM + bytes([1, 0, 0, 37, 128, IAC, SE])) + wait(500),
    "polls": piece(agree) + piece(SB_COM + bytes([7, IAC, SE]) + SB_COM + bytes([11, 255, 255, IAC, SE])
                                  + SB_COM + bytes([12, 3, IAC, SE])) + wait(100) + bytes([250]),
    "flood": piece(SB_COM + bytes([IAC]) * 200) + piece(bytes([IAC]) * 200) + wait(100),
})

# Typed at the network's prompt: connect commands written every way the
# network takes them, and edited.
seeds("connect_command", {
    "plain": b"C D/GAATL/24,guest,secret\r",
    "lower": b"c  d/gaatl/12,guest,secret\r",
    "edited": b"C D\x08 D/GAATL/24,guest,secrex\x08t\r   C D/GAATL/3,guest,,\x7fsecret\r",
    "long": b"C D/GAATL/24,guest," + b"\x01" * 80 + b"secret\r" + b"C D/GAATL/24,guest," + b"p" * 250 + b"\r",
    "not": b"HELLO, secret\r\rC GAATL,secret\r",
})

# A BBS's screens: the first byte picks the character set (bits 0-1), 24
# rows (bit 2) and the pieces' size (bits 3-7, less one).
ESC = b"\x1b"
CSI = ESC + b"["
menu = (CSI + b"0;1;44m" + CSI + b"2J" + CSI + b"1;1H\xc9" + b"\xcd" * 78 + b"\xbb"
        + CSI + b"2;1H\xba" + CSI + b"33m Main menu" + CSI + b"2;80H\xba\r\n" + CSI + b"0m"
        + b"\xb0\xb1\xb2\xdb" * 20 + b"Select: " + CSI + b"s" + CSI + b"255;255H" + CSI + b"6n" + CSI + b"u")
seeds("bbs_screen", {
    "menu": b"\x00" + menu,
    "menu-pieces": b"\x18" + menu,
    "scroll": b"\x04" + b"".join(b"line %d\r\n" % i for i in range(60)) + CSI + b"3S" + CSI + b"2T",
    "edit": b"\x08" + b"abcdef" + CSI + b"1;3H" + CSI + b"2@" + CSI + b"P" + CSI + b"3X" + CSI + b"2L" + CSI
            + b"M" + CSI + b"1K" + CSI + b"J" + CSI + b"2K\tx\t\t\t\t\t\t\t\t\ty\x08\x07",
    "modes": b"\x00" + CSI + b"?7l" + b"A" * 85 + CSI + b"?7h" + CSI + b"=4h" + b"B" * 81 + CSI + b"=5h" + CSI
             + b"=4l" + CSI + b"?25l" + CSI + b"?33h" + CSI + b"5;100;91;38;5;3;48;2;1;2;3m" + ESC + b"7" + ESC + b"8",
    "strings": b"\x00" + ESC + b"]52;c;?\x07" + ESC + b"]0;title" + ESC + b"\\" + ESC + b"Pq#0" + ESC + b"\\"
               + ESC + b"_apc" + ESC + b"\\" + ESC + b"^pm" + ESC + b"\\" + ESC + b"Xsos\x01\x80" + ESC + b"\\"
               + ESC + b"]x\x80" + ESC + b"(B" + ESC + b"c",
    "music": b"\x00" + CSI + b"|MFT120O4CDE\x0e" + CSI + b"=1M" + CSI + b"NCDE\x0e" + CSI + b"=2M" + CSI
             + b"MFABC\x0e" + CSI + b"2M" + CSI + b"=0M" + CSI + b"M",
    "utf8": b"\x02" + "─é😀".encode() + b"\xff\xe2\x94A\xe0\x80\xaf\xed\xa0\x80\xc2\x85" + b"\xe2" + CSI + b"1m",
    "latin1": b"\x01" + bytes(range(0x20, 0x100)),
    "raw": b"\x03" + bytes(range(0x00, 0x100)),
    "big-numbers": b"\x00" + CSI + b"99999C" + CSI + b"99999;99999H" + CSI + b"6n" + CSI + b"255n" + CSI
                   + b"1;" * 40 + b"C" + CSI + b"3:4m",
})
