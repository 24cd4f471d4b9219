#!/usr/bin/python3
"""python3-serial's RFC 2217 client dialing through hopline-sim.

Opens the URL given, raises DTR, dials the access number, waits for the
carrier, answers the network's first prompt and prints what came back,
with the carrier as pyserial saw it.
"""
import sys
import time

import serial


def read_until(port, text, seconds):
    got = b""
    deadline = time.monotonic() + seconds
    while text not in got and time.monotonic() < deadline:
        got += port.read(64)
    return got


def main():
    port = serial.serial_for_url(sys.argv[1], baudrate=2400, timeout=0.1)
    port.dtr = True
    port.write(b"ATDT5551234\r")
    got = read_until(port, b"CONNECT", 10)
    deadline = time.monotonic() + 5
    while not port.cd and time.monotonic() < deadline:
        got += port.read(64)
    print("carrier after dialing: %s" % port.cd)
    port.write(b"@\r")
    got += read_until(port, b"TERMINAL=", 5)
    port.dtr = False
    deadline = time.monotonic() + 5
    while port.cd and time.monotonic() < deadline:
        time.sleep(0.05)
    print("carrier after dropping DTR: %s" % port.cd)
    port.close()
    print(got.decode("ascii", "replace"))


if __name__ == "__main__":
    sys.exit(main())
