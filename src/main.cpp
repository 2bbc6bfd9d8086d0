/*
 * Passes the command line to run_main and returns its result as the exit code.
 */
#include "shell/startup.h"

int main(int argc, char **argv)
{
    return pictrove::run_main(argc, argv);
}
