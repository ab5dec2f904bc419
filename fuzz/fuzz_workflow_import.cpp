// A workflow pasted by the user, on arbitrary bytes: imported, checked as a save would, and each of
// its steps rendered with its own variables, as a prompt and as a shell command.
#include "harness/workflow/workflow_definition.h"
#include "harness/workflow/workflow_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pavlune;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto imported = workflow::importedDefinition(Json{{"json", text}});
    if (!std::holds_alternative<Json>(imported))
        return 0;
    const QDateTime now(QDate(2026, 3, 7), QTime(9, 5));
    auto checked = workflow::checkedDefinition(std::get<Json>(imported), Json(), now.toString(Qt::ISODateWithMs));
    const Json* definition = std::get_if<Json>(&checked);
    if (!definition)
        return 0;
    Json variables = (*definition)["variables"];
    variables["input"] = "$(touch pwned)'\"{{input}}";
    for (const Json& step : (*definition)["steps"]) {
        const QString input = textAt(step, "input");
        (void)workflow::renderLiteral(input, variables);
        (void)workflow::renderShell(input, variables);
    }
    (void)workflow::isDue(*definition, workflow::DueClock(now));
    (void)dumpLenient(*definition);
    return 0;
}
