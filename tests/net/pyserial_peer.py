#!/usr/bin/python3
"""An RFC 2217 server from python3-serial over a make-believe serial port.

The port echoes what it is sent and raises carrier while DTR is up, so a
client sees its own bytes come back and its DTR changes as carrier changes.
It prints "listening PORT" first, then one line per thing the client did
to the port and per modem state it reported, and ends when the client
disconnects.
"""
import socket
import sys
import threading
import time

import serial.rfc2217


class LoopPort:
    def __init__(self, log):
        self.log = log
        self._baudrate = 9600
        self.bytesize = 8
        self.parity = "N"
        self.stopbits = 1
        self.xonxoff = False
        self.rtscts = False
        self.rts = True
        self.cts = False
        self.dsr = False
        self.ri = False
        self._dtr = False
        self._break = False

    @property
    def baudrate(self):
        return self._baudrate

    @baudrate.setter
    def baudrate(self, value):
        self._baudrate = value
        self.log("baud %d" % value)

    @property
    def dtr(self):
        return self._dtr

    @dtr.setter
    def dtr(self, value):
        self._dtr = bool(value)
        self.log("dtr %d" % self._dtr)

    @property
    def cd(self):
        return self._dtr

    @property
    def break_condition(self):
        return self._break

    @break_condition.setter
    def break_condition(self, value):
        self._break = bool(value)
        self.log("break %d" % self._break)

    def reset_input_buffer(self):
        self.log("purge input")

    def reset_output_buffer(self):
        self.log("purge output")


def main():
    lock = threading.Lock()

    def log(text):
        with lock:
            print(text, flush=True)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    log("listening %d" % listener.getsockname()[1])
    listener.settimeout(20)
    connection, _ = listener.accept()
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    class Writer:
        def write(self, data):
            with lock:
                connection.sendall(data)
                # A modem state report goes out in one write of its own; it
                # is logged in the same turn, so the log keeps the order in
                # which the client saw things.
                if data[:4] == b"\xff\xfa\x2c\x6b":
                    print("modemstate %02x" % data[4], flush=True)

    port = LoopPort(log)
    manager = serial.rfc2217.PortManager(port, Writer())
    done = threading.Event()

    def watch_lines():
        while not done.is_set():
            manager.check_modem_lines()
            time.sleep(0.02)

    watcher = threading.Thread(target=watch_lines, daemon=True)
    watcher.start()
    connection.settimeout(30)
    while True:
        try:
            data = connection.recv(1024)
        except (OSError, socket.timeout):
            break
        if not data:
            break
        payload = b"".join(manager.filter(data))
        if payload:
            log("data " + " ".join("%02x" % b for b in payload))
            Writer().write(b"".join(manager.escape(payload)))
    done.set()
    watcher.join()
    connection.close()
    log("closed")


if __name__ == "__main__":
    sys.exit(main())
