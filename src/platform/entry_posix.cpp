#include "platform/entry.hpp"

// The arguments arrive as the bytes the caller gave; UTF-8 wherever the locale is.
int main(int argc, char** argv) {
    return velkorin::platform::programMain(argc, argv);
}
