#pragma once

#include "harness/core/json.h"

namespace pavlune::workflow {

// The three built-in workflow templates, each {id, name, description, steps}, in the order the
// workflow screen lists them.
Json templates();

}  // namespace pavlune::workflow
