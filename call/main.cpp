#include "call/entry.h"

int main(int argc, char** argv) { return hopline_entry(argc, argv); }
