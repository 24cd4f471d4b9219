// The local modem's own commands: dialing the access number, hanging up and
// the reset after it.
#pragma once

int dial_access(const char* access_number);
void hang_up();
void reset_modem();
