// A scripted RFC 2217 server in the fuzzing process itself, met through a
// connection held in memory: the client's socket calls (socket, connect,
// send, recv, shutdown, getsockopt, setsockopt, close) are wrapped at link
// time, and the server stands in for the platform's socket wait, so it acts
// exactly when the client waits for it and the virtual clock moves on when
// it has nothing more to say. The client's socket is a real descriptor, so
// one left open shows. No system call carries the bytes, and no kernel
// timing matters.
#pragma once
#include <cstddef>
#include <cstdint>

// The one address the client may connect to.
extern const char script_server_address[];
// A new connection is expected; these bytes go out the first time the
// client waits to read.
void script_server_expect(const uint8_t* greeting, size_t length);
// The server sends now (nothing when its end is closed).
void script_server_send(const uint8_t* bytes, size_t length);
// The server closes its end: with a reset (what the client has not read is
// lost and its next read fails), or after all it sent.
void script_server_close(int abortive);
// Bytes the client sent over this connection, once it has closed its end
// (or shut down its sending): all it sent.
long script_server_received();
