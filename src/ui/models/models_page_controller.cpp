#include "ui/models/models_page_controller.h"

#include <QFileInfo>
#include <QSet>

#include "ui/models/model_details.h"
#include "ui/models/models_rules.h"
#include "ui/models/weight_split.h"
#include "ui/page_host/off_loop.h"

namespace pavlune {

using namespace modelsRules;

namespace {

const QString kTopic = QStringLiteral("distill");

// The files being split in this process, by their real path: one split per file at a time, so two
// runs never write the same parts.
QSet<QString>& splitting() {
    static QSet<QString> paths;
    return paths;
}

QString nameOf(const Json& entry) {
    return textAt(entry, "name");
}

QString pathOf(const Json& entry) {
    return textAt(entry, "path");
}

}  // namespace

ModelsPageController::ModelsPageController(PageRequest request, QString modelsFolder, QObject* parent)
    : PageController(std::move(request), parent),
      _modelsFolder(std::move(modelsFolder)),
      _actions(watch(), [this] { emit changed(); }, [this](const QString& text) { _showToast(text, true); }) {}

QString ModelsPageController::body() const {
    if (_loading)
        return QStringLiteral("loading");
    if (!_error.isEmpty())
        return QStringLiteral("error");
    return _entries.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QString ModelsPageController::summary() const {
    int packs = 0;
    qint64 total = 0;
    for (const Json& entry : _entries) {
        packs += isKnowledge(entry) ? 1 : 0;
        total += sizeOf(entry);
    }
    return QString::number(_entries.size()) + QStringLiteral(" 个蒸馏/本地模型（知识蒸馏包 ") + QString::number(packs) +
           QStringLiteral(" 个 · 权重 ") + QString::number(_entries.size() - packs) + QStringLiteral(" 个） · 共 ") +
           sizeText(total);
}

QVariantList ModelsPageController::entries() const {
    QVariantList rows;
    for (const Json& entry : _entries)
        rows << QVariantMap{{"name", nameOf(entry)},
                            {"path", pathOf(entry)},
                            {"size", sizeTextAuto(sizeOf(entry))},
                            {"knowledge", isKnowledge(entry)},
                            {"benching", !_benchName.isEmpty() && _benchName == nameOf(entry)}};
    return rows;
}

std::optional<Json> ModelsPageController::_entry(int index) const {
    if (index < 0 || index >= _entries.size())
        return std::nullopt;
    return _entries[index];
}

QVariant ModelsPageController::renameDialog(int index) const {
    const std::optional<Json> entry = _entry(index);
    if (!entry)
        return {};
    const bool knowledge = isKnowledge(*entry);
    return QVariantMap{{"title", knowledge ? QStringLiteral("重命名知识蒸馏包") : QStringLiteral("重命名模型")},
            {"label", QStringLiteral("新名称（自动补 ") + (knowledge ? QStringLiteral(".json") : QStringLiteral(".gguf")) +
                          QStringLiteral("）")},
            {"prefill", renamePrefill(nameOf(*entry))}};
}

QVariant ModelsPageController::deleteDialog(int index) const {
    const std::optional<Json> entry = _entry(index);
    if (!entry)
        return {};
    const bool knowledge = isKnowledge(*entry);
    return QVariantMap{{"title", knowledge ? QStringLiteral("删除知识蒸馏包") : QStringLiteral("删除蒸馏模型")},
            {"body", QStringLiteral("确认删除「") + nameOf(*entry) +
                         (knowledge ? QStringLiteral("」？知识蒸馏包文件将从磁盘真实移除。")
                                    : QStringLiteral("」？权重文件将从磁盘真实移除。"))}};
}

void ModelsPageController::rename(int index, const QString& typed) {
    const std::optional<Json> entry = _entry(index);
    if (entry && !typed.trimmed().isEmpty())
        renameNow(*entry, typed.trimmed());
}

void ModelsPageController::remove(int index) {
    if (const std::optional<Json> entry = _entry(index))
        removeNow(*entry);
}

void ModelsPageController::detail(int index) {
    if (const std::optional<Json> entry = _entry(index))
        detailNow(*entry);
}

void ModelsPageController::split(int index, const QString& countText) {
    const std::optional<Json> entry = _entry(index);
    const std::optional<int> count = splitCount(countText);
    if (entry && count && !isKnowledge(*entry))
        splitNow(*entry, *count);
}

void ModelsPageController::bench(int index) {
    const std::optional<Json> entry = _entry(index);
    if (!entry || isKnowledge(*entry))
        return;
    _actions.run(QStringLiteral("跑分失败："), _benchAction(*entry), kBench);
}

ActionGuard::Action ModelsPageController::_benchAction(Json entry) {
    return [this, entry] { return benchNow(entry); };
}

QCoro::Task<> ModelsPageController::load() {
    const Lifeline::Watch watch = this->watch();
    _loading = true;
    _error.clear();
    emit changed();
    const Json payload{{"action", "models"}};
    std::optional<PageReply> reply = co_await send(kTopic, payload);
    if (!reply || !watch.alive())
        co_return;
    QList<Json> entries;
    const Json data = reply->isMap() ? valueAt(reply->payload, "data") : Json();
    if (reply->raised()) {
        _error = QStringLiteral("读取蒸馏模型列表失败：") + *reply->failure;
    } else if (!reply->ok() || !data.is_object()) {
        _error = reply->errorOr(shapeText::kUnexpected);
    } else {
        const Json own = valueAt(data, "own_models");
        if (own.is_array())
            for (const Json& element : own)
                if (element.is_object())
                    entries << element;
    }
    _entries = std::move(entries);
    _loading = false;
    emit changed();
}

QCoro::Task<> ModelsPageController::renameNow(Json entry, QString typed) {
    const Lifeline::Watch watch = this->watch();
    const QString target = renameTarget(typed, isKnowledge(entry));
    const Json payload{{"action", "rename_model"}, {"name", u8(nameOf(entry))}, {"new_name", u8(target)}};
    std::optional<PageReply> reply = co_await send(kTopic, payload);
    if (!reply || !watch.alive())
        co_return;
    if (reply->ok()) {
        _showToast(QStringLiteral("已重命名为 ") + target, false);
        load();
        co_return;
    }
    _showToast(QStringLiteral("重命名失败：") + (reply->raised() ? *reply->failure : reply->errorOr(shapeText::kAbnormal)),
               true);
}

QCoro::Task<> ModelsPageController::removeNow(Json entry) {
    const Lifeline::Watch watch = this->watch();
    const QString name = nameOf(entry);
    const Json payload{{"action", "delete_model"}, {"name", u8(name)}};
    std::optional<PageReply> reply = co_await send(kTopic, payload);
    if (!reply || !watch.alive())
        co_return;
    if (reply->ok()) {
        _showToast(QStringLiteral("已删除「") + name + QStringLiteral("」"), false);
        load();
        co_return;
    }
    _showToast(QStringLiteral("删除失败：") + (reply->raised() ? *reply->failure : reply->errorOr(shapeText::kAbnormal)),
               true);
}

QCoro::Task<> ModelsPageController::detailNow(Json entry) {
    const Lifeline::Watch watch = this->watch();
    const QString path = pathOf(entry);
    const QString folder = _modelsFolder;
    QVariantList sections;
    if (isKnowledge(entry)) {
        // An 8 MiB pack is read and parsed on the pool: the page never stalls on it.
        const QString stats = co_await offLoop(packStatsText, path, folder);
        const QString file = co_await offLoop(modelFileText, path, true, QStringLiteral("文件不存在："));
        sections << QVariantMap{{"heading", "知识蒸馏包统计"}, {"text", stats}}
                 << QVariantMap{{"heading", "文件"}, {"text", file}};
    } else {
        QString stats = QStringLiteral("harness 统计读取失败");
        const Json payload{{"action", "describe"}};
        std::optional<PageReply> reply = co_await send(kTopic, payload);
        if (!reply)
            co_return;
        const Json data = reply->isMap() ? valueAt(reply->payload, "data") : Json();
        if (data.is_object())
            stats = harnessStats(data);
        const QString file = co_await offLoop(modelFileText, path, false, QStringLiteral("权重文件不存在或不可读："));
        sections << QVariantMap{{"heading", "harness 统计"}, {"text", stats}}
                 << QVariantMap{{"heading", "权重文件"}, {"text", file}};
    }
    if (!watch.alive())
        co_return;
    emit detailReady(nameOf(entry), sections);
}

QCoro::Task<> ModelsPageController::splitNow(Json entry, int count) {
    const Lifeline::Watch watch = this->watch();
    const QString path = pathOf(entry);
    if (path.isEmpty()) {
        _showToast(QStringLiteral("切割失败：权重路径为空"), true);
        co_return;
    }
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!real.isEmpty() && splitting().contains(real)) {
        _showToast(QStringLiteral("切割失败：该文件正在切割"), true);
        co_return;
    }
    _showToast(QStringLiteral("开始切割为 ") + QString::number(count) + QStringLiteral(" 卷…"), false);
    const QString folder = _modelsFolder;
    splitting().insert(real);
    QStringList parts;
    QString failure;
    try {
        parts = co_await offLoop(splitWeightFile, path, count, folder);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    splitting().remove(real);
    if (!watch.alive())
        co_return;
    if (!failure.isNull()) {
        _showToast(QStringLiteral("切割失败：") + failure, true);
        co_return;
    }
    QStringList names;
    for (const QString& part : parts)
        names << part.section(QLatin1Char('/'), -1);
    emit splitDone(QStringLiteral("已产出 ") + QString::number(parts.size()) + QStringLiteral(" 个分卷：\n\n") +
                   names.join(QLatin1Char('\n')) +
                   QStringLiteral("\n\n原文件保留未动；分卷文件以 .partN 结尾，不会被识别为模型。"));
}

QCoro::Task<> ModelsPageController::benchNow(Json entry) {
    const Lifeline::Watch watch = this->watch();
    const QString name = nameOf(entry);
    const QString path = pathOf(entry);
    _benchName = name;
    emit changed();
    QVariantList rows;
    int hits = 0;
    bool closed = false;
    for (const BenchQuestion& question : benchQuestions()) {
        const Json payload{{"text", u8(question.question)}, {"model_kind", "local"}, {"local_model_path", u8(path)}};
        std::optional<PageReply> reply = co_await send(QStringLiteral("chat"), payload);
        // A closed page still sends the rest, as a started benchmark runs to its end.
        if (!reply) {
            closed = true;
            continue;
        }
        const BenchRow row = judge(question, reply->payload, reply->failure);
        hits += row.hit ? 1 : 0;
        rows << QVariantMap{{"q", row.question}, {"a", row.answer}, {"r", row.mark}};
    }
    if (closed || !watch.alive())
        co_return;
    _benchName.clear();
    emit changed();
    emit benchDone(QStringLiteral("跑分结果 · ") + name, scoreLine(hits), rows);
}

void ModelsPageController::_showToast(const QString& text, bool error) {
    if (shown())
        emit toast(text, error);
}

}  // namespace pavlune
