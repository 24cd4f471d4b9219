// TCP on 127.0.0.1 for tests and the benchmark.
#pragma once
#include <string>

// A socket listening on an ephemeral loopback port, stored in *port; -1 on
// failure.
int listen_on_loopback(int* port, int backlog = 1);
// A socket bound to an ephemeral loopback port but not listening, the port
// stored in *port: connecting there is refused, and while the socket is open
// no other program can start listening there. -1 on failure.
int hold_loopback_port(int* port);
// A socket connected to the loopback port, with TCP_NODELAY so bytes go out
// one by one as on a serial line; -1 when nothing answers there.
int connect_to_loopback(int port);

// Until the other end has acknowledged everything sent on the socket (its
// end of writing too, after a shutdown): on loopback, until the bytes lie
// in the other end's socket. Ten seconds at most; 1 when they do.
int wait_delivered(int fd);
// Shuts writing, waits until the other end has seen that, and closes: the
// other end finds the connection ended as soon as it looks.
int hang_up(int fd);
// Whether the two sockets are the two ends of one connection.
int ends_of_one_connection(int a, int b);
// The descriptor in this process at the other end of the connection, or -1.
int other_end(int fd);

// Sends all of the text, or as much as the socket takes before it fails.
void send_all(int fd, const std::string& text);
// Reads from the socket until the text has come, the peer closes (then
// *closed is set, when given), or ms of real time have passed.
std::string read_until(int fd, const std::string& text, int* closed = nullptr, int ms = 10000);
