// hopline-term --dial: a system looked up by name in the directory (the
// files the gateway reads, sim/gateway/directory.h), and hopline run to
// place the call to its city and number.
#pragma once
#include "term/term_options.h"

// Reads hopline.ini (as hopline reads it, with the directory, listcity and
// speed lines beside) and the directory, then lists it, or runs hopline
// for the one system the name matches. Gives -1 when the call stands and
// the terminal may take it over, or else the exit status.
int dial_by_name(const term_options& options);
