#include "cli/velkorin_cli.hpp"

int main(int argc, char** argv) {
    velkorin::VelkorinCli::main(argc, argv);
}
