// Test servers running in the same process as the client tell the virtual
// socket wait when they may still send. While one may, a wait holds on in
// real time for what it sends; once none may, a quiet socket lets the
// virtual clock jump to the wait's deadline at once.
#pragma once

// From now until the matching virtual_peer_idle, an answer may yet come.
void virtual_peer_busy();
// Everything this server sent lies in the client's socket (or the client
// has seen it hang up); from now on it only listens.
void virtual_peer_idle();
