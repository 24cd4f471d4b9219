// TCP on 127.0.0.1 for tests and the benchmark.
#pragma once

// A socket listening on an ephemeral loopback port, stored in *port; -1 on
// failure.
int listen_on_loopback(int* port, int backlog = 1);
// A socket connected to the loopback port, with TCP_NODELAY so bytes go out
// one by one as on a serial line; -1 when nothing answers there.
int connect_to_loopback(int port);
