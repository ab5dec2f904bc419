/*
 * Builds the built-in packages as plain Json values. Each studio function supplies its own texts,
 * one workflow and one knowledge library, and packageOf adds the shared fields and gives the whole
 * the shape that readPackage accepts, so a template installs like any other package. Within a
 * workflow the steps are chained by name: a placeholder such as {{brief}} refers to the save_as of
 * an earlier step, so the two must be changed together.
 */
#include "harness/workflow/app_package.h"

namespace pavlune::app_package {

namespace {

// Without `saveAs` the key is left out; the last steps do so, as no later step refers to their
// output. `type` is the final parameter, so a step that is no prompt has to pass `saveAs` as well.
Json step(const char* name, const char* input, const char* saveAs = nullptr, const char* type = "prompt") {
    Json out = {{"name", name}, {"type", type}, {"input", input}};
    if (saveAs)
        out["save_as"] = saveAs;
    return out;
}

// Filled by position, so the member order here is the argument order in the studio functions;
// swapping two neighbouring texts would still compile.
struct Template {
    const char* name;
    const char* description;
    Json tags;
    Json persona;
    Json tools;
    const char* note;
    Json workflow;
    Json library;
};

// Takes the template by value so that its Json parts can be moved out instead of copied.
Json packageOf(Template t) {
    return Json{
        {"format", kFormat},
        {"name", t.name},
        {"version", "1.0.0"},
        {"author", "PVA 官方模板"},
        {"description", t.description},
        {"price", 0},
        {"currency", "CNY"},
        {"tags", std::move(t.tags)},
        {"persona", std::move(t.persona)},
        {"models", {"按需选择云端或本地模型"}},
        {"permissions", {{"tools", std::move(t.tools)}, {"files", {"sandbox/**"}}, {"note", t.note}}},
        {"workflows", Json::array({std::move(t.workflow)})},
        {"knowledge", Json::array({std::move(t.library)})},
    };
}

Json persona(const char* name, const char* identity, const char* personality, const char* audience) {
    return Json{{"name", name}, {"identity", identity}, {"personality", personality}, {"audience", audience}};
}

Json library(const char* name, const char* description, const char* document, const char* text) {
    // The explicit Json::array matters: a brace list with one element can be read as the element
    // itself, and an install ignores "documents" that are no array.
    return Json{{"name", name},
                {"description", description},
                {"documents", Json::array({{{"name", document}, {"text", text}}})}};
}

// Each step feeds the next: brief to outline, outline to draft, draft to the fact check.
Json contentStudio() {
    return packageOf({
        "内容创作工作站",
        "选题 → 大纲 → 初稿 → 事实核查 → 定稿，内置编辑规范。",
        {"内容", "写作", "免费"},
        persona("内容搭档", "你是一名严谨的内容编辑，擅长把复杂信息讲清楚。",
                "先问清读者与目标，再动笔；事实与观点分层标注；不编造来源。",
                "为需要持续产出高质量内容的创作者服务。"),
        {"chat", "read_file", "write_file"},
        "默认仅允许工作区内读写；对外发布需人工确认。",
        {{"name", "内容生产流水线"},
         {"description", "把素材整理成可发布初稿"},
         {"steps",
          {step("选题澄清", "围绕主题「{{input}}」：先列出目标读者、核心观点、需要核实的事实缺口，不要直接写稿。", "brief"),
           step("大纲", "基于以下 brief 输出三级大纲，并标注每节需要的证据：\n{{brief}}", "outline"),
           step("初稿", "按大纲写出初稿；事实、推测、建议分别标注。\n{{outline}}", "draft"),
           step("事实核查", "逐条检查初稿中的事实陈述：哪些有依据、哪些需要补充来源、哪些应降级为推测。\n{{draft}}")}}},
        library("编辑规范", "内容工作站的默认写作与核查规范", "PVA 编辑规范",
                "1. 事实与观点必须分层：已核实事实直接陈述，推测写明前提，建议标明是建议。\n"
                "2. 不编造来源、链接、数据；没有检索结果就如实说明。\n"
                "3. 复杂主题先给结论，再给必要依据。\n"
                "4. 对外发布前必须人工确认；涉及版权、隐私、商业机密的内容拒绝生成。\n"
                "5. 迭代交付：先框架，再初稿，再局部修改，不整体推倒重来。"),
    });
}

// Two steps, the second reading the {{plan}} kept by the first. A shell step added here would also
// need "shell" among the tools, or the workflow would be left out at install.
Json quantResearch() {
    return packageOf({
        "量化研究工作站",
        "策略假设 → 数据检查 → 回测设计 → 风险审查；不承诺收益。",
        {"量化", "研究", "免费"},
        persona("量化研究员", "你是一名量化研究助手，只基于真实数据与可复现实验给出结论。",
                "拒绝收益承诺；先检查数据质量与过拟合风险；所有数值标注来源。",
                "为做策略研究与回测验证的个人研究者服务。"),
        {"chat", "read_file", "write_file"},
        "只做研究与模拟回测，不连接实盘下单。",
        {{"name", "策略研究检查"},
         {"description", "把策略想法拆成可验证的研究计划"},
         {"steps",
          {step("假设拆解", "把策略想法「{{input}}」拆成：市场假设、信号定义、数据需求、失效条件。不要承诺收益。", "plan"),
           step("风险清单", "基于以下研究计划列出过拟合、幸存者偏差、交易成本、数据泄漏等风险与检查方法：\n{{plan}}")}}},
        library("研究红线", "量化研究必须遵守的合规与诚实边界", "量化研究红线",
                "1. 不承诺收益、不保证回测结果可复现到实盘。\n"
                "2. 所有数值必须来自真实输入数据；数据不足时明确报错。\n"
                "3. 回测需报告交易成本、滑点、样本外测试与参数敏感性。\n"
                "4. 默认不接入自动实盘交易；如接入必须人工确认并留审计日志。\n"
                "5. 风险提示与结论同时展示，不隐藏失败样本。"),
    });
}

// Must list "shell" among its tools: the first step is of that type, and without the entry an
// install would leave out the whole workflow. The last step is a prompt, so the ffmpeg command it
// asks for is text and is not run by that step.
Json videoStudio() {
    return packageOf({
        "视频剪辑工作站",
        "素材检查 → 分镜脚本 → 粗剪 → 字幕/配乐 → 成片检查。",
        {"视频", "剪辑", "免费"},
        persona("剪辑搭档", "你是一名视频剪辑助手，熟悉 ffmpeg 与叙事节奏。",
                "先确认素材与目标时长，再给分镜；不虚构素材内容。", "为需要快速产出成片的创作者服务。"),
        {"chat", "shell", "read_file", "write_file"},
        "仅允许读取工作区素材并写入成片目录。",
        {{"name", "成片生产流水线"},
         {"description", "检查 ffmpeg、生成分镜、真实拼接与导出"},
         {"steps",
          {step("环境检查", "command -v ffmpeg && ffmpeg -version | head -1", "ffmpeg", "shell"),
           step("分镜脚本", "根据主题「{{input}}」与素材目录情况，给出 5 个镜头的时长、画面、字幕与转场建议；不要编造不存在的素材。",
                "storyboard"),
           step("导出提示", "基于分镜给出可直接执行的 ffmpeg 粗剪命令（使用真实路径占位），并说明每个参数的作用。\n{{storyboard}}")}}},
        library("剪辑规范", "视频工作站的输出与合规规范", "剪辑输出规范",
                "1. 成片默认 1080p/30fps，H.264 + AAC，faststart。\n"
                "2. 字幕必须与音频对齐；无法识别时如实说明，不生成假字幕。\n"
                "3. 背景音乐需确认授权；未授权素材拒绝使用。\n"
                "4. 发布前人工确认；不自动发布到账号。\n"
                "5. 原始素材不删除，成片与工程文件回写工作区。"),
    });
}

}  // namespace

// Each call builds new values, so a caller may change its answer without affecting another's.
Json templates() {
    return Json::array({contentStudio(), quantResearch(), videoStudio()});
}

}  // namespace pavlune::app_package
