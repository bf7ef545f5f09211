// The host side of the program: the host command line, the choice of front
// end and machine, and the run of the program on them.
#pragma once

// Parses the host options and PILK's own words, sets up the platform, runs
// the program and returns the exit code.
int RunHost(int argc, char** argv);
