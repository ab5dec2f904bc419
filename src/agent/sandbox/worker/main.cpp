// The sandbox worker: a process of its own for each sandbox operation, so that the application can
// end it at once, mid-computation, without harming itself. It reads one request as a JSON line on
// standard input, writes exactly one reply as a JSON line on standard output and exits.
#include <iostream>
#include <string>

#include "agent/sandbox/sandbox_cubes.h"

int main() {
    std::string line;
    std::getline(std::cin, line);
    const pavlune::Json request = pavlune::Json::parse(line, nullptr, false);
    std::cout << pavlune::dumpLenient(pavlune::SandboxCubes::reply(request)) << '\n' << std::flush;
    return 0;
}
