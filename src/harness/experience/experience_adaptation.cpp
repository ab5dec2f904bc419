/*
 * Builds the texts for reusing a stored experience on a new task and judges whether a chat reply
 * can serve as the plan. The functions keep no state and do not call the model themselves: prompt
 * gives the question, isModelPlan tests the answer, and heuristicPlan and fallbackNote supply the
 * texts for when it does not pass.
 */
#include "harness/experience/experience_adaptation.h"

#include "harness/core/text_cut.h"

namespace pavlune {

namespace {

// The steps' text forms, trimmed, without empty ones.
QStringList stepsOf(const Json& pattern) {
    // Stays empty when "steps" is not an array, which callers treat as having no steps.
    QStringList steps;
    const Json list = valueAt(pattern, "steps");
    if (list.is_array()) {
        for (const Json& step : list) {
            const QString text = textOf(step).trimmed();
            if (!text.isEmpty())
                steps << text;
        }
    }
    return steps;
}

// Turns a fraction into a percentage with one decimal: 0.756 gives "75.6".
QString percent(double similarity) {
    return QString::number(100.0 * similarity, 'f', 1);
}

}  // namespace

// Cuts long texts to keep the points short: 60 for a step, 180 for the approach. A similarity of
// exactly 0.5 already counts as largely reusable.
QStringList ExperienceAdaptation::checklist(const Json& pattern, const QString& newTask, double similarity) {
    QStringList shortSteps;
    for (const QString& step : stepsOf(pattern))
        shortSteps << cutText(step, 60);
    return {
        "确认新任务与原场景的差异：" + newTask,
        "复用原方案的核心思路：" + cutText(textAt(pattern, "approach"), 180),
        shortSteps.isEmpty() ? QStringLiteral("把原方案拆成可执行步骤后再执行") : "按原步骤执行：" + shortSteps.join(" → "),
        "场景相似度 " + percent(similarity) + "%，" +
            (similarity >= 0.5 ? QStringLiteral("可直接复用大部分方案") : QStringLiteral("需重点核对前提与边界条件")),
        "执行后把真实结果记录回经验库（recordOutcome）",
    };
}

// Unlike the checklist, passes the approach uncut and the steps as stored, without trimming or
// dropping empty ones.
QString ExperienceAdaptation::prompt(const Json& pattern, const QString& newTask) {
    QStringList steps;
    const Json list = valueAt(pattern, "steps");
    if (list.is_array()) {
        for (const Json& step : list)
            steps << textOf(step);
    }
    return "你在做经验类比迁移。以下是一条真实成功过的经验：\n"
           "名称：" + textAt(pattern, "name") + "\n"
           "原场景：" + textAt(pattern, "task") + "\n"
           "原方案：" + textAt(pattern, "approach") + "\n"
           "可复用步骤：" + steps.join(" / ") + "\n"
           "新任务：" + newTask + "\n"
           "请给出新任务的迁移方案：可复用点、必要改动、风险与验证清单。只输出方案本身，不要声称已经执行任何操作。";
}

QString ExperienceAdaptation::heuristicPlan(const Json& pattern, const QString& newTask, double similarity) {
    QStringList lines = {
        "【经验迁移 · heuristic】",
        "来源经验：" + textAt(pattern, "name"),
        "原场景：" + textAt(pattern, "task"),
        "新任务：" + newTask,
        "场景相似度：" + percent(similarity) + "%",
        "可复用方案：" + textAt(pattern, "approach"),
    };
    // The heading is written just when usable steps exist; numbering starts at 1 and has no gaps,
    // as empty steps are already gone.
    const QStringList steps = stepsOf(pattern);
    if (!steps.isEmpty()) {
        lines << "可复用步骤：";
        for (qsizetype i = 0; i < steps.size(); ++i)
            lines << QString::number(i + 1) + ". " + steps[i];
    }
    lines << "注意：以上由本地确定性规则生成，未调用模型。";
    return (lines.join('\n') + '\n').trimmed();
}

// A missing "ok" does not count as failure; an explicit false does. A reply of blanks or without
// an engine name is refused.
bool ExperienceAdaptation::isModelPlan(const Json& reply) {
    const QString engine = textAt(reply, "engine");
    const Json ok = valueAt(reply, "ok");
    return !(ok.is_boolean() && !ok.get<bool>()) && !textAt(reply, "reply").trimmed().isEmpty() &&
           !engine.isEmpty() && engine != "builtin-agent-loop" && engine != "remote-failed";
}

QString ExperienceAdaptation::fallbackNote(const QString& engine) {
    return "模型不可用（engine=" + (engine.isEmpty() ? QStringLiteral("unknown") : engine) + "），已使用确定性适配清单";
}

}  // namespace pavlune
