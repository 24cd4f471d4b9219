// hopline-gateway-bench's table of the gateway beside a socat relay.
#pragma once

// Measures both in this run and prints the table.
void gateway_beside_socat();
