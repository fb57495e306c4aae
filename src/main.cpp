/*
 * Passes the process arguments straight on to the command-line program.
 */
#include "cli/velkorin_cli.hpp"
#include "platform/entry.hpp"

int velkorin::platform::programMain(int argc, char** argv) {
    velkorin::VelkorinCli::main(argc, argv);
}
