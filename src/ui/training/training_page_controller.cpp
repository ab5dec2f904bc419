/*
 * Turns the page's form fields and button presses into requests on the "rpc" and "distill" routes
 * and folds the replies into the fields the view reads again after changed(). Each coroutine takes
 * a lifeline watch before its co_await and touches no member afterwards when the reply is empty or
 * the watch is no longer alive. The busy flags are tested in savePolicy and runDistill, not in the
 * coroutines behind them, so a direct call of savePolicyNow or runDistillNow skips that guard. A
 * successful load or switch of the environment decides whether a later quota save names it.
 */
#include "ui/training/training_page_controller.h"

#include "services/persona_store.h"

namespace pavlune {

namespace {

const QString kRpc = QStringLiteral("rpc");
const QString kDistill = QStringLiteral("distill");

// A quota field as the backend takes it; -1 for text that is no integer.
int quotaValue(const QString& text) {
    // " 50 " gives 50; "", "5.5" and numbers beyond int give -1. "-3" parses and comes back as -3,
    // so callers must test for below zero, not for -1 alone.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : -1;
}

// A count of the corpus description: a number cut to an integer, else `fallback`.
int countAt(const Json& object, const char* key, int fallback) {
    // 12.9 becomes 12, while the string "12" is no JSON number and gives the fallback.
    const Json value = valueAt(object, key);
    return value.is_number() ? int(value.get<double>()) : fallback;
}

}  // namespace

// The teacher is built from _services after `services` was moved into it. Members initialise in
// declaration order, so _services must stay declared before _teacher.
TrainingPageController::TrainingPageController(PersonaStore& store, TrainingServices services, PageRequest request,
                                               QObject* parent)
    : PageController(request, parent),
      _store(store),
      _services(std::move(services)),
      _teacher(new TeacherSourceController(_services.registry, _services.dataFolder, request, this)) {
    // The signal comes for showing as well as hiding; only hiding closes the teacher source.
    connect(this, &PageController::shownChanged, _teacher, [this] {
        if (!shown())
            _teacher->close();
    });
}

QStringList TrainingPageController::environments() const {
    return {kBuiltinEnvironment, QStringLiteral("远端沙箱（SSH）"), QStringLiteral("工作区沙箱")};
}

void TrainingPageController::_setField(QString& field, const QString& text) {
    // Unchanged text emits nothing, so a view that writes back the value it has just read causes
    // no further round of updates.
    if (field == text)
        return;
    field = text;
    emit changed();
}

void TrainingPageController::setCpu(const QString& text) {
    _setField(_cpu, text);
}

void TrainingPageController::setMemory(const QString& text) {
    _setField(_memory, text);
}

void TrainingPageController::setTimeout(const QString& text) {
    _setField(_timeout, text);
}

void TrainingPageController::setExceedAction(const QString& action) {
    // Every value but "kill" becomes "refuse". loadPolicy narrows the backend's answer the same
    // way, so savePolicyNow sends one of these two words only.
    _setField(_exceedAction, action == QLatin1String("kill") ? action : QStringLiteral("refuse"));
}

QString TrainingPageController::corpusText() const {
    return QStringLiteral("对话消息 ") + QString::number(_dialogTurns) + QStringLiteral(" 条 · 可蒸馏问答 ") +
           QString::number(_distillPairs) + QStringLiteral(" 对 · 工作轨迹 ") + QString::number(_traceCount) +
           QStringLiteral(" 条，满 ") + QString::number(_minPairs) +
           QStringLiteral(" 对即可蒸馏。从你的真实对话里统计蒸馏出知识包：话题簇、高频问答对、偏好摘要。"
                          "产物是知识蒸馏包（JSON 知识条目），不是神经网络权重。");
}

QString TrainingPageController::resultName() const {
    return _result ? textAt(*_result, "name", QStringLiteral("知识蒸馏包")) : QString();
}

QString TrainingPageController::resultLine() const {
    if (!_result)
        return {};
    const QString zero = QStringLiteral("0");
    return QStringLiteral("问答对 ") + textAt(*_result, "pairs", zero) + QStringLiteral(" 条 · 话题簇 ") +
           textAt(*_result, "topics", zero) + QStringLiteral(" 个 · 蒸馏语料 ") +
           textAt(*_result, "corpus_turns", zero) + QStringLiteral(" 轮");
}

// None of the three tasks is awaited, so their replies may land in any order. That works because
// each load writes fields the other two leave alone.
void TrainingPageController::start() {
    loadPolicy();
    loadTraces();
    loadCorpus();
}

QCoro::Task<> TrainingPageController::loadPolicy() {
    const Lifeline::Watch watch = this->watch();
    const Json payload{{"action", "sandbox_policy"}};
    std::optional<PageReply> reply = co_await send(kRpc, payload);
    if (!reply || !watch.alive())
        co_return;
    // A failed load changes the source label only: the quota texts stay, and so does
    // _environmentKnown, which may be true from an earlier load or switch.
    if (!reply->ok()) {
        _policySource = QStringLiteral("默认值（后端未就绪）");
        emit changed();
        co_return;
    }
    _environment = textAt(reply->payload, "environment", kBuiltinEnvironment);
    _environmentKnown = true;
    // The quota is looked for under "gates" here, but at the top level of the reply in
    // savePolicyNow. Without a quota object the form keeps its texts, while the environment above
    // is taken all the same.
    const Json quota = valueAt(valueAt(reply->payload, "gates"), "quota");
    if (quota.is_object()) {
        _cpu = textAt(quota, "cpu_percent", QStringLiteral("50"));
        _memory = textAt(quota, "memory_mb", QStringLiteral("128"));
        _timeout = textAt(quota, "timeout_seconds", QStringLiteral("5"));
        _exceedAction = textAt(quota, "action_on_exceed", QStringLiteral("refuse")) == QLatin1String("kill")
                            ? QStringLiteral("kill")
                            : QStringLiteral("refuse");
    }
    _policySource = QStringLiteral("真实策略");
    emit changed();
}

QCoro::Task<> TrainingPageController::loadTraces() {
    const Lifeline::Watch watch = this->watch();
    const Json payload{{"action", "traces"}};
    std::optional<PageReply> reply = co_await send(kDistill, payload);
    if (!reply || !watch.alive())
        co_return;
    // A reply without a list sets the count to 0 instead of keeping the previous one.
    const std::optional<Json> data = reply->listAt("data");
    _traceCount = data ? int(data->size()) : 0;
    emit changed();
}

QCoro::Task<> TrainingPageController::loadCorpus() {
    const Lifeline::Watch watch = this->watch();
    const Json payload{{"action", "describe"}};
    std::optional<PageReply> reply = co_await send(kDistill, payload);
    if (!reply || !watch.alive())
        co_return;
    // A reply that is no map leaves `harness` null, and both counts below fall to 0.
    const Json harness = reply->isMap() ? valueAt(valueAt(reply->payload, "data"), "harness") : Json();
    _dialogTurns = countAt(harness, "dialog_turns", 0);
    // The threshold outlives a request that raised, unlike the counts. With 5 loaded earlier, a
    // raised request keeps 5, while an answer lacking the field sets it to 3.
    _distillPairs = countAt(harness, "distill_pairs", 0);
    if (!reply->raised())
        _minPairs = countAt(harness, "distill_min_pairs", 3);
    emit changed();
}

void TrainingPageController::applyEnvironment(const QString& name) {
    if (name != _environment)
        applyEnvironmentNow(name);
}

// `name` is taken by value because it is read again after the co_await, when a caller's reference
// could be gone.
QCoro::Task<> TrainingPageController::applyEnvironmentNow(QString name) {
    const Lifeline::Watch watch = this->watch();
    const Json payload{{"action", "sandbox_policy_set"}, {"environment", u8(name)}};
    std::optional<PageReply> reply = co_await send(kRpc, payload);
    if (!reply || !watch.alive())
        co_return;
    if (!reply->ok()) {
        _showToast(QStringLiteral("切换环境失败：") + reply->failureText(shapeText::kAbnormal), true);
        co_return;
    }
    // The backend's name wins over the requested one, which serves only when the reply carries
    // none. The field and the persona store change after this confirmation, so a failed switch
    // leaves both as they were.
    const QString confirmed = textAt(reply->payload, "environment", name);
    _environment = confirmed;
    _environmentKnown = true;
    emit changed();
    _store.setSandboxEnvironment(confirmed);
    _showToast(QStringLiteral("环境已切换为「") + confirmed + QStringLiteral("」"));
}

void TrainingPageController::savePolicy() {
    if (!_saving)
        savePolicyNow();
}

QCoro::Task<> TrainingPageController::savePolicyNow() {
    const Lifeline::Watch watch = this->watch();
    // The texts are parsed before the busy flag is set, so a rejected form returns without having
    // to reset it. "0" passes; "abc" and "-3" end in the toast.
    const int cpu = quotaValue(_cpu);
    const int memory = quotaValue(_memory);
    const int timeout = quotaValue(_timeout);
    if (cpu < 0 || memory < 0 || timeout < 0) {
        _showToast(QStringLiteral("CPU / 内存 / 超时必须是整数"), true);
        co_return;
    }
    // Set before the request is sent, so that savePolicy drops a second press while this one
    // waits.
    _saving = true;
    emit changed();
    Json payload{{"action", "sandbox_policy_set"},
                 {"cpu_percent", cpu},
                 {"memory_mb", memory},
                 {"timeout_seconds", timeout},
                 {"action_on_exceed", u8(_exceedAction)}};
    if (_environmentKnown)
        payload["environment"] = u8(_environment);
    std::optional<PageReply> reply = co_await send(kRpc, payload);
    if (!reply || !watch.alive())
        co_return;
    if (reply->ok()) {
        // The toast quotes the quota the backend returned, which may differ from what was typed;
        // the form fields themselves are not rewritten.
        const Json quota = valueAt(reply->payload, "quota");
        if (quota.is_object())
            _showToast(QStringLiteral("策略已保存：CPU ≤") + textAt(quota, "cpu_percent") + QStringLiteral("% · 内存 ≤") +
                       textAt(quota, "memory_mb") + QStringLiteral("MB · 超时 ") + textAt(quota, "timeout_seconds") +
                       QStringLiteral("s · 超限 ") + textAt(quota, "action_on_exceed"));
        else
            _showToast(QStringLiteral("策略已保存"));
        _policySource = QStringLiteral("真实策略");
    } else {
        _showToast(QStringLiteral("保存失败：") + reply->failureText(shapeText::kAbnormal), true);
    }
    // Reached after success and failure alike, so the form can be saved again either way.
    _saving = false;
    emit changed();
}

void TrainingPageController::runDistill() {
    if (!_distilling)
        runDistillNow();
}

QCoro::Task<> TrainingPageController::runDistillNow() {
    const Lifeline::Watch watch = this->watch();
    // The old error goes at once, but the old result stays readable until the reply decides:
    // success replaces it, failure drops it.
    _distilling = true;
    _lastError.clear();
    emit changed();
    const Json payload{{"action", "run"}};
    std::optional<PageReply> reply = co_await send(kDistill, payload);
    if (!reply || !watch.alive())
        co_return;
    const Json data = reply->isMap() ? valueAt(reply->payload, "data") : Json();
    // An ok reply whose "data" is no object counts as a failure too, and its text then comes from
    // errorOr.
    if (reply->ok() && data.is_object()) {
        _result = data;
    } else {
        _result.reset();
        // `failure` is dereferenced only when the request raised.
        _lastError = reply->raised() ? QStringLiteral("蒸馏失败：") + *reply->failure
                                     : reply->errorOr(shapeText::kUnexpected);
    }
    _distilling = false;
    emit changed();
}

// Messages that arrive while the page is hidden are dropped, not queued; the state they speak of
// still reaches the view through changed().
void TrainingPageController::_showToast(const QString& text, bool error) {
    if (shown())
        emit toast(text, error);
}

}  // namespace pavlune
