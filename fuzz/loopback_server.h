// A scripted RFC 2217 server on a loopback port, in the fuzzing process
// itself: it stands in for the platform's socket wait (chosen at link time),
// so the server acts exactly when the client waits for it, and the virtual
// clock moves on when it has nothing more to say. Whatever it sends lies in
// the client's socket before it goes on, and a close has reached the client.
#pragma once
#include <cstddef>
#include <cstdint>

// Listens on 127.0.0.1; the port it got.
int loopback_listen();
// A new connection is expected; these bytes go out the first time the
// client waits to read.
void loopback_expect(const uint8_t* greeting, size_t length);
// The server sends now (nothing when there is no connection yet).
void loopback_send(const uint8_t* bytes, size_t length);
// The server closes its end: with a reset, or after all it sent.
void loopback_close(int abortive);
// Bytes the client sent over this connection, once it has closed its end
// (or shut down its sending): all it sent, read to the end.
long loopback_received();
