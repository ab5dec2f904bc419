/*
 * Builds the built-in workflow templates as JSON. Where a template has two steps, the save_as name
 * of the first is the marker in the prompt of the second ("files" with {{files}}, "context" with
 * {{context}}), so the two must be renamed together.
 */
#include "harness/workflow/workflow_templates.h"

namespace pavlune::workflow {

namespace {

Json step(const char* name, const char* type, const char* input, const char* saveAs = nullptr) {
    Json out = {{"name", name}, {"type", type}, {"input", input}};
    // Without a name the key is left out altogether, not written as null.
    if (saveAs)
        out["save_as"] = saveAs;
    return out;
}

Json workflowTemplate(const char* id, const char* name, const char* description, Json steps) {
    return Json{{"id", id}, {"name", name}, {"description", description}, {"steps", std::move(steps)}};
}

}  // namespace

Json templates() {
    // Built anew on each call, so a caller may change its copy.
    return Json::array({
        workflowTemplate("tpl-daily-review", "每日工作复盘", "读取当天工作区变更并输出结构化复盘",
                         Json::array({step("昨日产物", "shell", "ls -lt sandbox | head -20", "files"),
                                      step("复盘", "prompt",
                                           "基于下面的工作区文件清单，输出今日完成、阻塞与明日计划：\n{{files}}")})),
        workflowTemplate("tpl-kb-ingest", "批量知识入库检查", "对输入主题做知识库检索并总结引用",
                         Json::array({step("检索", "knowledge", "{{input}}", "context"),
                                      step("总结", "prompt",
                                           "只依据以下知识库命中内容，总结要点并标注来源：\n{{context}}")})),
        workflowTemplate("tpl-batch-review", "批量文本处理", "把每条输入统一处理为结构化结果",
                         Json::array({step("处理", "prompt", "请处理这条输入并给出结论：{{input}}")})),
    });
}

}  // namespace pavlune::workflow
