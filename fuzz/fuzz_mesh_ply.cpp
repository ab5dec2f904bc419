// The PLY reader, through the extension dispatch as imports reach it.
#include "mesh_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return readMeshFile("model.ply", data, size);
}
