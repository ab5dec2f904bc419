// An app package pasted by the user, on arbitrary bytes: read, its record fields taken, and each of
// its workflows checked as the install saves it.
#include "harness/workflow/app_package.h"
#include "harness/workflow/workflow_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pavlune;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto read = app_package::readPackage(Json(text));
    const Json* package = std::get_if<Json>(&read);
    if (!package)
        return 0;
    (void)dumpLenient(app_package::packageFields(*package));
    const bool shell = app_package::allowsShell(*package);
    const Json workflows = valueAt(*package, "workflows");
    if (!workflows.is_array())
        return 0;
    for (Json copy : workflows) {
        if (!copy.is_object() || (!shell && app_package::hasShellSteps(copy)))
            continue;
        copy["id"] = "";
        workflow::dropSchedule(copy);
        (void)workflow::checkedDefinition(copy, Json(), QStringLiteral("2026-03-07T09:05:00.000"));
    }
    return 0;
}
