// The program (entry.cpp), for each platform's start-up.
#pragma once

// The whole program after the run-time start-up; returns the exit status.
int hopline_entry(int argc, char** argv);
