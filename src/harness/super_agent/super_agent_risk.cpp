// The risk scan: a fixed keyword table and the mandate check find what a program can see for sure;
// the model is asked only for the rest. High risks are kept in an audit record set. The scan never
// changes a mandate.
#include <QSet>

#include <algorithm>

#include "harness/core/backend_core.h"
#include "harness/core/time_util.h"
#include "harness/super_agent/json_in_text.h"
#include "harness/super_agent/super_agent.h"

namespace pavlune {

namespace {

// Finds the risks in a goal in two passes and merges them. `_deterministicRisks` runs first, and
// its entries go into the prompt so the model can be asked for additions only.
// `_normalizeModelRisks` brings the model's answer into the shape `riskEntry` gives rule entries,
// which lets `_riskScan` remove duplicates, judge levels and write audit records without caring
// about the source. When the model yields nothing usable, the scan still returns what the rules
// found.
constexpr qsizetype kAuditLimit = 10;

// One table row: a hit on any keyword yields one entry for the row, however many keywords match.
struct RiskRule {
    // Compared by literal text in `_deterministicRisks` for "destructive", "publish" and "batch",
    // so renaming one of these means changing both places.
    const char* type;
    QStringList keywords;
    // The starting level; "publish" and "batch" can be raised to high, and no row is ever lowered.
    const char* level;
    // Shown with the matched keywords appended, and replaced altogether for a publish aimed at
    // production.
    const char* detail;
    const char* mitigation;
};

// The rows in the order their entries appear. The levels of "publish" and "batch" depend on other
// hits and are settled in `_deterministicRisks`.
const std::vector<RiskRule>& riskRules() {
    // Built once, on the first call, and shared after that. "destructive" has to stay above
    // "batch", because the loop raises "batch" only if the destructive row has already matched.
    static const std::vector<RiskRule> rules = {
        {"destructive",
         {"删除", "清空", "销毁", "rm -rf", "delete", "truncate", "drop table", "destroy", "erase"},
         "high",
         "涉及破坏性删除/清空操作",
         "先在隔离副本演练，确认可回滚备份后再执行"},
        {"overwrite", {"覆盖", "覆写", "overwrite"}, "medium", "涉及覆盖/覆写既有内容", "保留旧版本备份，并确认覆盖范围与回滚方式"},
        {"publish",
         {"发布", "上线", "部署", "publish", "deploy", "release"},
         "medium",
         "涉及发布或部署动作",
         "灰度发布并准备回滚预案；生产发布必须人工二次确认"},
        {"secrets",
         {"密钥", "密码", "私钥", "凭据", "token", "api key", "apikey", "secret", "credential"},
         "high",
         "涉及密钥/密码/凭据操作",
         "仅使用受控密钥引用，不写入日志与上下文，必要时先轮换"},
        {"disk",
         {"磁盘", "硬盘", "分区", "格式化", "mkfs", "fdisk", "dd if="},
         "high",
         "涉及磁盘/分区/格式化等底层操作",
         "先确认磁盘与快照，限制写入路径与配额"},
        {"gpu", {"显存", "gpu", "vram", "cuda", "显卡"}, "medium", "涉及显存/GPU 资源占用", "评估显存峰值，分批加载并准备回退"},
        {"permission",
         {"权限", "chmod", "chown", "sudo", "root", "提权"},
         "high",
         "涉及权限变更/提权",
         "遵循最小权限；越权操作必须人工重新签发 Mandate"},
        {"batch", {"批量", "全部", "所有", "全量", "bulk", "all files"}, "medium", "涉及批量/全量操作", "分批执行并设置中止阈值，先小范围验证"},
    };
    return rules;
}

// Not a rule of its own: these words matter only together with a "publish" hit.
const QStringList kProduction = {"生产环境", "生产", "prod", "线上环境"};
// Levels accepted from the model. The prompt offers the first three, yet a reply of "critical" is
// kept and counts as high.
const QStringList kLevels = {"low", "medium", "high", "critical"};

// Plain substring search, so "deployment" hits "deploy". `lowerGoal` must already be in lower
// case; only the keywords are lowered here. The hits keep the table's spelling and order, not the
// goal's.
QStringList hitsIn(const QString& lowerGoal, const QStringList& keywords) {
    QStringList hits;
    for (const QString& keyword : keywords) {
        if (lowerGoal.contains(keyword.toLower()))
            hits << keyword;
    }
    return hits;
}

// The one place an entry is built. It always sets all five keys, which the audit loop in
// `_riskScan` relies on when it reads them from a const entry.
Json riskEntry(const QString& level, const QString& type, const QString& detail, const QString& mitigation,
               const char* source) {
    return {{"level", u8(level)}, {"type", u8(type)}, {"detail", u8(detail)}, {"mitigation", u8(mitigation)},
            {"source", source}};
}

bool isHigh(const Json& risk) {
    const QString level = textAt(risk, "level");
    return level == QLatin1String("high") || level == QLatin1String("critical");
}

// Level and mitigation are left out, so two entries that differ only in those count as the same
// risk and the first one stays.
QString keyOf(const Json& risk) {
    return textAt(risk, "type") + '|' + textAt(risk, "detail");
}

}  // namespace

// Gives one entry per matching table row, in table order, then at most one "mandate" entry naming
// all tools beyond the grant.
Json SuperAgent::_deterministicRisks(const QString& goal, const std::optional<Json>& mandate, const QStringList& tools) {
    const QString lower = goal.toLower();
    Json risks = Json::array();
    bool destructive = false;
    for (const RiskRule& rule : riskRules()) {
        const QStringList hits = hitsIn(lower, rule.keywords);
        if (hits.isEmpty())
            continue;
        const QString type = QString::fromUtf8(rule.type);
        QString level = QString::fromUtf8(rule.level);
        QString detail = QString::fromUtf8(rule.detail);
        if (type == QLatin1String("destructive"))
            destructive = true;
        // For "部署到生产环境" the row hits "部署" and the goal names production, so the level goes from
        // medium to high and the detail becomes "涉及生产环境发布/上线（命中：部署）".
        if (type == QLatin1String("publish") && !hitsIn(lower, kProduction).isEmpty()) {
            level = QStringLiteral("high");
            detail = QStringLiteral("涉及生产环境发布/上线");
        }
        // Bulk work alone stays medium. "批量删除日志" hits "删除" first, which sets `destructive`, and so
        // its "批量" entry comes out high.
        if (type == QLatin1String("batch") && destructive)
            level = QStringLiteral("high");
        detail += QStringLiteral("（命中：") + hits.join(QStringLiteral("、")) + QStringLiteral("）");
        risks.push_back(riskEntry(level, type, detail, QString::fromUtf8(rule.mitigation), "rule"));
    }

    // Without a mandate, or with one whose `allowed_tools` is not an array, only "chat" is
    // allowed: tools "chat" and "shell" then give an entry for "shell".
    QStringList allowed{QStringLiteral("chat")};
    const Json given = mandate ? valueAt(*mandate, "allowed_tools") : Json();
    if (given.is_array()) {
        // A given array replaces the default completely, so an empty one allows nothing and even
        // "chat" is reported.
        allowed.clear();
        for (const Json& tool : given)
            allowed << textOf(tool);
    }
    QStringList excess;
    for (const QString& tool : tools) {
        if (!allowed.contains(tool))
            excess << tool;
    }
    if (!excess.isEmpty()) {
        risks.push_back(riskEntry(QStringLiteral("high"), QStringLiteral("mandate"),
                                  QStringLiteral("请求工具 ") + excess.join(QStringLiteral("、")) +
                                      QStringLiteral(" 超出 Mandate 授权范围（允许：") + allowed.join(QStringLiteral("、")) +
                                      QStringLiteral("）"),
                                  QStringLiteral("需人工重新签发授权；系统不会自动放权"), "rule"));
    }
    return risks;
}

// Filters the model's list into proper entries. Anything but an array gives an empty list, so a
// failed or unreadable reply simply adds no risks.
Json SuperAgent::_normalizeModelRisks(const Json& value) {
    Json risks = Json::array();
    if (!value.is_array())
        return risks;
    for (const Json& item : value) {
        if (!item.is_object())
            continue;
        const QString type = textAt(item, "type").trimmed();
        const QString detail = textAt(item, "detail").trimmed();
        // Either field alone is enough to keep an item; a missing type becomes "unspecified".
        if (type.isEmpty() && detail.isEmpty())
            continue;
        // "HIGH" becomes "high", while an unlisted word such as "severe" becomes "unknown", which
        // `isHigh` does not count.
        const QString level = textAt(item, "level").toLower();
        risks.push_back(riskEntry(kLevels.contains(level) ? level : QStringLiteral("unknown"),
                                  type.isEmpty() ? QStringLiteral("unspecified") : type, detail,
                                  textAt(item, "mitigation").trimmed(), "model"));
    }
    return risks;
}

QCoro::Task<Json> SuperAgent::_riskScan(Json args) {
    const QString goal = textAt(args, "goal").trimmed();
    if (goal.isEmpty())
        co_return BackendCore::_err(QStringLiteral("目标内容为空"));
    const Json givenMandate = valueAt(args, "mandate");
    // A mandate that is not an object is treated as absent, which leaves only "chat" allowed in
    // the rule check.
    const std::optional<Json> mandate = givenMandate.is_object() ? std::optional<Json>(givenMandate) : std::nullopt;
    const QStringList tools = stringList(valueAt(args, "tools"));
    // Must run before the prompt is built, since the prompt lists these entries as already
    // covered.
    const Json ruleRisks = _deterministicRisks(goal, mandate, tools);

    QString prompt = QStringLiteral("你是 Dedad Azoru 的风险扫描器（risk_scan），只输出一个 JSON 对象，不要解释。\n"
                                    "要求：只补充下面程序规则未覆盖的风险；没有新增就返回空数组，禁止编造。\n");
    prompt += QStringLiteral("目标：") + goal + '\n';
    if (mandate)
        prompt += QStringLiteral("授权 Mandate：") + qs(dumpLenient(*mandate)) + '\n';
    if (!tools.isEmpty())
        prompt += QStringLiteral("拟使用工具：") + tools.join(QStringLiteral("、")) + '\n';
    prompt += QStringLiteral("程序规则已识别风险：") + qs(dumpLenient(ruleRisks)) + '\n';
    prompt += QStringLiteral("JSON 字段：risks[{level(low|medium|high)、type、detail、mitigation}]。\n");
    const Json reply = co_await _chatFor(prompt, QStringLiteral("super-risk"));
    const QString engine = textAt(reply, "engine");
    const Json parsed = _parseJsonObject(replyTextOf(reply));
    const Json modelRisks = _normalizeModelRisks(valueAt(parsed, "risks"));

    // The model can neither repeat a rule's entry nor itself.
    Json merged = ruleRisks;
    // Filled with the rule entries first, so on a clash the rule's version wins. Keys compare
    // exact text: a model entry of type "gpu" with a differently worded detail is kept.
    QSet<QString> seen;
    for (const Json& risk : ruleRisks)
        seen.insert(keyOf(risk));
    for (const Json& risk : modelRisks) {
        if (!seen.contains(keyOf(risk))) {
            seen.insert(keyOf(risk));
            merged.push_back(risk);
        }
    }
    const bool highRisk = std::any_of(merged.begin(), merged.end(), isHigh);

    qint64 audited = 0;
    // The limit counts high risks, not entries looked at. With 4 medium and 12 high entries, the
    // first 10 high ones get an audit record and the last 2 appear only in the reply.
    for (const Json& risk : merged) {
        if (audited == kAuditLimit)
            break;
        if (!isHigh(risk))
            continue;
        Json audit = {{"ts", u8(localIsoMicrosNow())}, {"goal", u8(goal)}};
        for (const char* key : {"level", "type", "detail", "mitigation", "source"})
            audit[key] = risk[key];
        // The event line takes the entry without the audit record's id: an "id" in a line would take
        // the place of the event log's own record id.
        _log(QStringLiteral("super.risk.audit"), audit);
        // Comes after the log call because it moves `audit` away.
        co_await _appendRecord(QStringLiteral("super_audit_events"), std::move(audit));
        ++audited;
    }
    _log(QStringLiteral("super.cognitive.risk_scan"), {{"goal", u8(goal)},
                                                       {"risks", merged.size()},
                                                       {"high_risk", highRisk},
                                                       {"engine", u8(engine)}});
    // `risks` is the merged list; `deterministic` and `model_risks` show each pass as it was, so a
    // duplicate dropped from the first can still be seen in the last.
    co_return BackendCore::_ok({{"engine", u8(engine)},
                                {"degraded", _engineDegraded(reply)},
                                {"model_structured", !parsed.empty()},
                                {"risks", merged},
                                {"deterministic", ruleRisks},
                                {"model_risks", modelRisks},
                                {"high_risk", highRisk},
                                {"audit_logged", audited > 0},
                                {"audit_count", audited},
                                {"mandate_unchanged", true}});
}

}  // namespace pavlune
