// The relay on its own: what a sandbox that passes only Unix-domain sockets starts, with the relay word
// first, in place of the confined command.
#include <iostream>

#include "sandbox/relay.hpp"

int main(int argc, char** argv) {
    using namespace tolvane::sandbox;
    if (auto status = relay_if_asked(argc, argv)) return *status & 0xff;
    std::cerr << RELAY_PREFIX << "usage: " << RELAY_WORD << RELAY_USAGE.substr(6) << '\n';
    return RELAY_FAILED;
}
