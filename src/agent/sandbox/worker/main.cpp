// The sandbox worker: a process of its own, so that the application can end it at once,
// mid-computation, without harming itself. It serves requests one after another: each is one JSON
// line on standard input and gets exactly one reply as a JSON line on standard output. It ends when
// its input closes (the application went away) or when it is killed.
#include <iostream>
#include <string>

#include "agent/sandbox/sandbox_cubes.h"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        const pavlune::Json request = pavlune::parseJsonOrDiscarded(line);
        std::cout << pavlune::dumpLenient(pavlune::SandboxCubes::reply(request)) << '\n' << std::flush;
    }
    return 0;
}
