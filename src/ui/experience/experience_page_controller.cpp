/*
 * Drives a page over a library of reusable patterns: it keeps the last list and search hits as
 * JSON and turns them into display maps for QML each time a property is read. load() opens the
 * library and has to succeed first, since searches, imports, saves and adaptations return silently
 * without it. Changes go to the library, come back as an {ok, error, ...} reply, are announced by
 * a toast and, for imports, saves and outcomes, followed by _refresh(). Imports and adaptations
 * are coroutines sharing one busy flag, so one runs at a time, and each checks that the page still
 * lives before touching it again.
 */
#include "ui/experience/experience_page_controller.h"

#include "harness/core/error_text.h"
#include "harness/experience/experience_library.h"

namespace pavlune {

namespace {

// Blank parts are dropped and the rest trimmed: "a, b,,c" split at "," gives a, b and c. Trimming
// also takes off the "\r" that a "\r\n" line end leaves when splitting at "\n".
QStringList split(const QString& text, const QString& separator) {
    QStringList parts;
    for (const QString& part : text.split(separator)) {
        if (!part.trimmed().isEmpty())
            parts << part.trimmed();
    }
    return parts;
}

// {label, tint} of a pattern's source.
std::pair<QString, QString> sourceOf(const Json& map) {
    const QString source = textAt(map, "source");
    if (source == QLatin1String("ticket"))
        return {QStringLiteral("成功工单"), QStringLiteral("green")};
    if (source == QLatin1String("workflow"))
        return {QStringLiteral("工作流"), QStringLiteral("purple")};
    // Any other source, a missing one included, counts as a manual entry.
    return {QStringLiteral("手工"), QStringLiteral("primary")};
}

// A missing or non-numeric count shows as "0", so the sentences built around it stay whole.
QString countAt(const Json& map, const char* key) {
    const Json value = valueAt(map, key);
    return value.is_number() ? textOf(value) : QStringLiteral("0");
}

QString errorOr(const Json& reply, const QString& fallback) {
    const QString error = textAt(reply, "error");
    return error.isEmpty() ? fallback : error;
}

}  // namespace

ExperiencePageController::ExperiencePageController(HarnessStore* store, ModelParams modelParams, PageRequest request,
                                                   QObject* parent)
    : PageController(std::move(request), parent), _store(store), _modelParams(std::move(modelParams)) {}

// Defined here because the header only forward-declares ExperienceLibrary, and the unique_ptr
// needs the complete type to delete it.
ExperiencePageController::~ExperiencePageController() = default;

QString ExperiencePageController::percent(const Json& rate) {
    // A pattern without a numeric rate reads as 0. The caller adds the percent sign.
    const double value = rate.is_number() ? rate.get<double>() : 0.0;
    return QString::number(value * 100, 'f', 0);
}

QVariantList ExperiencePageController::entries() const {
    QVariantList cards;
    // One card per entry, in the same order: the index QML sends back for a card is looked up in
    // _entries by _entry().
    for (const Json& entry : _entries) {
        const auto [label, tint] = sourceOf(entry);
        cards << QVariantMap{{"name", textAt(entry, "name")},
                             {"source", label},
                             {"tint", tint},
                             {"task", textAt(entry, "task")},
                             {"approach", textAt(entry, "approach")},
                             {"stats", QStringLiteral("使用 ") + countAt(entry, "uses") + QStringLiteral(" 次 · 成功 ") +
                                           countAt(entry, "successes") + QStringLiteral(" 次 · ") +
                                           percent(valueAt(entry, "success_rate")) + u'%'}};
    }
    return cards;
}

QVariantList ExperiencePageController::results() const {
    QVariantList lines;
    for (const Json& hit : _results) {
        const Json score = valueAt(hit, "score");
        // A numeric score is cut to two decimals, 0.8271 to "0.83"; anything else is shown as its
        // text.
        lines << QVariantMap{{"name", textAt(hit, "name")},
                             {"score", score.is_number() ? QString::number(score.get<double>(), 'f', 2) : textOf(score)},
                             {"snippet", textAt(hit, "snippet")},
                             {"line", QStringLiteral("来源 ") + sourceOf(hit).first + QStringLiteral(" · 使用 ") +
                                          countAt(hit, "uses") + QStringLiteral(" 次 · 成功率 ") +
                                          percent(valueAt(hit, "success_rate")) + u'%'}};
    }
    return lines;
}

Json ExperiencePageController::_guarded(const std::function<Json()>& call) {
    try {
        return call();
    } catch (const std::exception&) {
        return Json{{"ok", false}, {"error", u8(currentErrorText())}};
    }
}

void ExperiencePageController::load() {
    try {
        if (!_store)
            throw StateError(QStringLiteral("数据目录不可用"));
        // A library that is already open is kept, so calling load() again only reads the list
        // anew.
        if (!_library)
            _library = std::make_unique<ExperienceLibrary>(*_store);
        _entries = _library->list();
        _error.clear();
    } catch (const std::exception&) {
        // Dropping the library makes the other actions return early, and the next load() opens a
        // new one. Entries from an earlier load stay in _entries.
        _library.reset();
        _error = QStringLiteral("经验库读取失败：") + currentErrorText();
    }
    _loading = false;
    emit changed();
}

void ExperiencePageController::_refresh() {
    if (!_library)
        return;
    const Json listed = _guarded([this] { return _library->list(); });
    // _guarded() reports a failure as an object, so being an array is what marks a good list. On
    // failure the old entries stay on show.
    if (listed.is_array())
        _entries = listed;
    else
        emit toast(errorOr(listed, QStringLiteral("读取失败")), true);
    // The hits hold their own copies of counts and rates, so a shown search is run again to match
    // the changed library.
    if (_searched)
        search(_query);
    emit changed();
}

void ExperiencePageController::search(const QString& text) {
    if (!_library)
        return;
    // _refresh() passes _query itself as `text`; trimmed() builds a new string before the
    // assignment, and `text` is not read afterwards.
    _query = text.trimmed();
    if (_query.isEmpty()) {
        _results = Json::array();
        _searched = false;
    } else {
        const Json hits = _guarded([this] { return _library->search(_query); });
        _results = hits.is_array() ? hits : Json::array();
        // Set after a failed search as well: the page then counts as searched with no hits, and
        // _refresh() will try the query again.
        _searched = true;
        if (!hits.is_array())
            emit toast(errorOr(hits, QStringLiteral("检索失败")), true);
    }
    emit changed();
}

void ExperiencePageController::searchTextEdited(const QString& text) {
    // Other edits leave the old hits in place until search() is called.
    if (text.trimmed().isEmpty() && _searched)
        search(QString());
}

void ExperiencePageController::importFrom(const QString& source) {
    // The returned task is dropped on purpose of the call's shape: a QCoro task starts at once and
    // runs on without its handle.
    importNow(source);
}

// `source` is taken by value so that the coroutine's frame owns it, whatever becomes of the
// caller's string.
QCoro::Task<> ExperiencePageController::importNow(QString source) {
    if (!_library || _busy)
        co_return;
    // Taken before the first suspension, while `this` surely exists; the copy in the frame can
    // still be asked after the page is gone.
    const Lifeline::Watch alive = watch();
    _busy = true;
    emit changed();
    Json reply;
    try {
        QCoro::Task<Json> import =
            source == QLatin1String("ticket") ? _library->importFromTickets() : _library->importFromRuns();
        reply = co_await std::move(import);
    } catch (const std::exception&) {
        reply = Json{{"ok", false}, {"error", u8(currentErrorText())}};
    }
    // The page may have been destroyed during the wait, so no member may be read and no signal
    // emitted before this check.
    if (!alive.alive())
        co_return;
    _busy = false;
    emit changed();
    if (isTrueAt(reply, "ok"))
        emit toast(QStringLiteral("导入 ") + countAt(reply, "imported") + QStringLiteral(" 条，跳过 ") +
                       countAt(reply, "skipped") + QStringLiteral(" 条"),
                   false);
    else
        emit toast(errorOr(reply, QStringLiteral("导入失败")), true);
    _refresh();
}

void ExperiencePageController::addManual(bool saved, const QVariantMap& fields) {
    if (!_library)
        return;
    // A cancel keeps this reply and so takes the failure path below: a toast, no refresh.
    Json reply{{"ok", false}, {"error", "已取消"}};
    if (saved) {
        // _guarded() runs the call before it returns, so capturing `fields` by reference holds.
        reply = _guarded([this, &fields] {
            return _library->addManual(fields.value("name").toString(), fields.value("task").toString(),
                                       fields.value("approach").toString(),
                                       split(fields.value("steps").toString(), QStringLiteral("\n")),
                                       split(fields.value("tags").toString(), QStringLiteral(",")));
        });
    }
    if (isTrueAt(reply, "ok")) {
        emit toast(QStringLiteral("已保存经验"), false);
        _refresh();
    } else {
        emit toast(errorOr(reply, QStringLiteral("保存失败")), true);
    }
}

std::optional<Json> ExperiencePageController::_entry(int index) const {
    if (index < 0 || size_t(index) >= _entries.size())
        return std::nullopt;
    // Returns a copy, which stays valid when _refresh() replaces _entries.
    return _entries.at(size_t(index));
}

QString ExperiencePageController::outcomeTitle(int index) const {
    const std::optional<Json> entry = _entry(index);
    return entry ? QStringLiteral("记录「") + textAt(*entry, "name") + QStringLiteral("」的结果") : QString();
}

void ExperiencePageController::recordOutcome(int index, bool success, const QString& notes) {
    const std::optional<Json> entry = _entry(index);
    if (!_library || !entry)
        return;
    const QString id = textAt(*entry, "id");
    const Json reply = _guarded([&] { return _library->recordOutcome(id, success, notes); });
    if (isTrueAt(reply, "ok")) {
        emit toast(QStringLiteral("已记录：使用 ") + countAt(reply, "uses") + QStringLiteral(" 次，成功 ") +
                       countAt(reply, "successes") + QStringLiteral(" 次"),
                   false);
        _refresh();
    } else {
        emit toast(errorOr(reply, QStringLiteral("记录失败")), true);
    }
}

QString ExperiencePageController::adaptTitle(int index) const {
    const std::optional<Json> entry = _entry(index);
    return entry ? QStringLiteral("迁移「") + textAt(*entry, "name") + QStringLiteral("」") : QString();
}

void ExperiencePageController::adapt(int index, const QString& newTask) {
    if (const std::optional<Json> entry = _entry(index))
        adaptNow(textAt(*entry, "id"), newTask);
}

QCoro::Task<Json> ExperiencePageController::askModel(Json request) {
    if (_modelParams) {
        const Json params = _modelParams();
        // The selected model's parameters overwrite request keys of the same name.
        for (const auto& [key, value] : params.items())
            request[key] = value;
    }
    const std::optional<PageReply> reply = co_await send(QStringLiteral("chat"), std::move(request));
    if (!reply)
        co_return Json{{"ok", false}, {"error", "页面已关闭"}};
    // Thrown rather than returned, so the failure reaches the library code awaiting this call;
    // what escapes from there is caught in adaptNow().
    if (reply->raised())
        throw StateError(*reply->failure);
    if (!reply->isMap())
        co_return Json{{"ok", false}, {"error", "返回格式异常"}};
    co_return reply->payload;
}

QCoro::Task<> ExperiencePageController::adaptNow(QString id, QString newTask) {
    if (!_library || _busy)
        co_return;
    const Lifeline::Watch alive = watch();
    _busy = true;
    emit changed();
    // Lives in this coroutine's frame, so it outlasts the library's whole run. The request is
    // moved into askModel()'s own by-value parameter.
    const ExperienceLibrary::Chat model = [this](Json request) { return askModel(std::move(request)); };
    Json reply;
    try {
        reply = co_await _library->adapt(id, newTask, model);
    } catch (const std::exception&) {
        reply = Json{{"ok", false}, {"error", u8(currentErrorText())}};
    }
    if (!alive.alive())
        co_return;
    _busy = false;
    emit changed();
    if (!isTrueAt(reply, "ok")) {
        emit toast(errorOr(reply, QStringLiteral("迁移失败")), true);
        co_return;
    }
    // A reply that names no engine is presented as real model output.
    const QString engine = textAt(reply, "engine", QStringLiteral("model"));
    const bool heuristic = engine == QLatin1String("heuristic");
    const Json similarity = valueAt(reply, "similarity");
    const double share = similarity.is_number() ? similarity.get<double>() : 0.0;
    QStringList checklist;
    const Json items = valueAt(reply, "checklist");
    if (items.is_array()) {
        for (const Json& item : items)
            checklist << textOf(item);
    }
    // A similarity of 0.734 gives "73.4%"; a missing one gives "0.0%".
    const QString line = QStringLiteral("场景相似度 ") + QString::number(share * 100, 'f', 1) + u'%' +
                         (heuristic ? QStringLiteral(" · 本地确定性规则，未调用模型") : QStringLiteral(" · 真实模型输出"));
    const QString note = textAt(reply, "note");
    const QString plan = textAt(reply, "plan");
    // The plan as one plain text: summary line, note if there is one, then plan and checklist,
    // each set off by a blank line.
    QStringList text{line};
    if (!note.isEmpty())
        text << note;
    text << QString() << plan << QString() << QStringLiteral("迁移检查清单");
    for (const QString& item : checklist)
        text << QStringLiteral("✓ ") + item;
    emit planReady({{"title", QStringLiteral("迁移方案")},
                    {"engine", engine},
                    {"heuristic", heuristic},
                    {"line", line},
                    {"note", note},
                    {"plan", plan},
                    {"checklist", checklist},
                    {"text", text.join(u'\n')}});
}

}  // namespace pavlune
