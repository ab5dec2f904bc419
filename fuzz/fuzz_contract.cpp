// The capability contract: JSON text read and parsed into cubes.
#include <stdexcept>

#include "agent/sandbox/cube_schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const pavlune::CubeContract contract = pavlune::CubeContract::parse(
            pavlune::parseJson(std::string_view(reinterpret_cast<const char*>(data), size)));
        (void)contract.names();
    } catch (const std::exception&) {
        // A malformed contract is refused with an error; that is the expected outcome.
    }
    return 0;
}
