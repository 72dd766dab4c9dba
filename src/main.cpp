/*
 * Passes the command line to pelmora::run; a normal return exits with zero.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) { pelmora::run(argc, argv); }
