#include "ui/model_store/store_page_controller.h"

#include <QQmlEngine>
#include <algorithm>
#include <vector>

#include "ui/model_store/files_sheet_controller.h"
#include "ui/model_store/store_rules.h"

namespace pavlune {

using namespace storeRules;

namespace {

QStringList textsOf(const Json& list, bool skipEmpty) {
    QStringList texts;
    if (!list.is_array())
        return texts;
    for (const Json& element : list) {
        const QString text = textOf(element);
        if (!skipEmpty || !text.isEmpty())
            texts << text;
    }
    return texts;
}

StoreItem hubItem(const Json& element) {
    const QString path = textAt(element, "path");
    const QString name = textAt(element, "name", path);
    const QString chineseName = textAt(element, "chinese_name");
    const QString owner = textAt(element, "owner");
    const QStringList tasks = textsOf(valueAt(element, "tasks"), true);
    const QStringList tagWords = textsOf(valueAt(element, "tags"), false);
    const std::optional<qint64> downloads = wholeNumberAt(element, "downloads");
    // The Chinese name and the owner take no part: an owner's name says nothing of the model.
    const QString classified = (QStringList() << tasks << tagWords << name << path).join(QLatin1Char(' '));
    StoreItem item;
    item.id = path;
    item.title = chineseName.isEmpty() ? name : chineseName;
    item.subtitle = path;
    item.category = classify(classified);
    item.owner = owner.isEmpty() ? QStringLiteral("魔搭社区") : owner;
    item.tags = tasks;
    item.downloads = downloads ? fmtThousands(*downloads) : QStringLiteral("—");
    item.remote = true;
    return item;
}

StoreItem localItem(const QString& name, qint64 size) {
    StoreItem item;
    item.id = QStringLiteral("file:") + name;
    item.title = name;
    item.subtitle = QStringLiteral("本地已下载权重文件");
    item.category = classify(name);
    item.owner = QStringLiteral("本地");
    item.size = size < 1 ? QStringLiteral("—") : fmtBytes(size);
    item.downloaded = true;
    return item;
}

int ggufCountOf(const std::optional<PageReply>& reply) {
    if (!reply || !reply->ok())
        return 0;
    const std::optional<Json> files = reply->listAt("files");
    return files ? static_cast<int>(files->size()) : 0;
}

}  // namespace

// What one search found, applied to the page only if it is still the newest.
struct StorePageController::Outcome {
    QList<StoreItem> online;
    QList<StoreItem> local;
    QString onlineError;
    QString localError;
    QString info;
    bool superseded = false;  // a newer search started, or the page closed
};

StorePageController::StorePageController(PageRequest request, QString hubHost, QObject* parent)
    : PageController(std::move(request), parent), _hubHost(std::move(hubHost)) {
    _debounce.setSingleShot(true);
    _debounce.setInterval(std::chrono::milliseconds(700));
    connect(&_debounce, &QTimer::timeout, this, [this] { search(); });
}

QStringList StorePageController::categories() const {
    return storeRules::categories();
}

QString StorePageController::notice() const {
    QStringList parts;
    for (const QString& text : {_onlineError, _localError, _info})
        if (!text.isEmpty())
            parts << text;
    if (parts.isEmpty())
        return QStringLiteral("魔搭真实模型 · 含 GGUF 的仓库优先 · 无 GGUF 仓库自动推荐量化版");
    return parts.join(QStringLiteral("；"));
}

QString StorePageController::body() const {
    if (!_shown(_online).isEmpty() || !_shown(_local).isEmpty())
        return QStringLiteral("list");
    if (_loading)
        return QStringLiteral("loading");
    if (!_onlineError.isEmpty())
        return QStringLiteral("error");
    return QStringLiteral("empty");
}

QString StorePageController::emptyText() const {
    return _category == QStringLiteral("全部") ? QStringLiteral("没有找到相关模型") : QStringLiteral("该分类暂无模型");
}

QString StorePageController::memoryLine() const {
    return storeRules::memoryLine(_memory());
}

QVariantList StorePageController::chips() const {
    QVariantList rows;
    if (_memoryGb)
        return rows;
    for (const MemChoice& chip : memChoices())
        rows << QVariantMap{{"label", chip.label}, {"gb", chip.gb}, {"picked", _pickedGb == chip.gb}};
    return rows;
}

QVariantList StorePageController::recommendations() const {
    QVariantList rows;
    for (const Tier& tier : storeRules::recommendations(_memory()))
        rows << QVariantMap{{"title", tier.label + QStringLiteral(" · ") + tier.params},
                            {"detail", tier.quant + QStringLiteral(" · 约 ") + QString::number(tier.needGb, 'f', 1) +
                                           QStringLiteral(" GB")}};
    return rows;
}

QString StorePageController::noFitText() const {
    if (!_memory() || !storeRules::recommendations(_memory()).isEmpty())
        return {};
    return QStringLiteral("该内存档位没有合适的端侧 GGUF 规格，可自行搜索。");
}

void StorePageController::start() {
    search();
    loadHardware();
}

void StorePageController::queryEdited(const QString& text) {
    if (text != _query) {
        _query = text;
        emit queryChanged();
    }
    _debounce.start();
}

void StorePageController::retry() {
    search();
}

void StorePageController::setCategory(const QString& category) {
    if (category == _category || !storeRules::categories().contains(category))
        return;
    _category = category;
    emit changed();
}

void StorePageController::pickMemory(double gb) {
    _pickedGb = gb;
    emit changed();
}

void StorePageController::applyRecommend(int index) {
    const QList<Tier> tiers = storeRules::recommendations(_memory());
    if (index < 0 || index >= tiers.size())
        return;
    _query = tiers[index].query;
    emit queryChanged();
    _category = QStringLiteral("全部");
    emit changed();
    _debounce.stop();
    search();
}

QObject* StorePageController::openFiles(const QString& id, QObject* owner) {
    const auto it = std::find_if(_online.cbegin(), _online.cend(), [&](const StoreItem& item) { return item.id == id; });
    if (it == _online.cend())
        return nullptr;
    auto* sheet = new FilesSheetController(request(), it->id, it->title, it->subtitle, owner);
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::CppOwnership);
    // A finished download lists the new file among the local ones, without the spinner.
    connect(sheet, &FilesSheetController::downloaded, this, [this] { search(true); });
    return sheet;
}

void StorePageController::dispose(QObject* controller) {
    if (!controller)
        return;
    if (auto* page = qobject_cast<PageController*>(controller))
        page->close();
    controller->deleteLater();
}

QCoro::Task<> StorePageController::search(bool quiet) {
    const Lifeline::Watch watch = this->watch();
    const NewestReply::Ticket ticket = _searches.next();
    if (!quiet) {
        _loading = true;
        emit changed();
    }
    Outcome outcome = co_await _hubSearch(ticket, _query.trimmed());
    if (outcome.superseded || !watch.alive())
        co_return;
    co_await _localFiles(&outcome);
    if (outcome.superseded || !watch.alive() || !ticket.current())
        co_return;
    _online = std::move(outcome.online);
    _local = std::move(outcome.local);
    _onlineError = std::move(outcome.onlineError);
    _localError = std::move(outcome.localError);
    _info = std::move(outcome.info);
    _loading = false;
    emit changed();
}

QCoro::Task<StorePageController::Outcome> StorePageController::_hubSearch(NewestReply::Ticket ticket, QString query) {
    Outcome outcome;
    const Lifeline::Watch watch = this->watch();
    const QString hubHost = _hubHost;
    const Json payload{{"action", "ms_search"}, {"query", u8(query.isEmpty() ? QStringLiteral("GGUF") : query)}};
    std::optional<PageReply> reply = co_await send(QStringLiteral("model_store"), payload);
    if (!reply || !watch.alive()) {
        outcome.superseded = true;
        co_return outcome;
    }
    const std::optional<Json> models = reply->ok() ? reply->listAt("models") : std::nullopt;
    if (!reply->ok()) {
        outcome.onlineError = QStringLiteral("在线搜索失败：") + reply->failureText(shapeText::kUnexpectedShort);
    } else {
        if (models)
            for (const Json& element : *models)
                if (element.is_object() && !textAt(element, "path").isEmpty())
                    outcome.online << hubItem(element);
        outcome.info = QStringLiteral("在线结果来自 ") + textAt(reply->payload, "source", hubHost) +
                       QStringLiteral(" · 本页 ") + QString::number(outcome.online.size()) +
                       QStringLiteral(" 个真实模型仓库");
    }
    if (ticket.current())
        _ggufCount.clear();
    if (!outcome.onlineError.isEmpty() || outcome.online.isEmpty())
        co_return outcome;

    // All counts at once: each request starts here and is awaited in turn below.
    std::vector<QCoro::Task<std::optional<PageReply>>> counts;
    for (const StoreItem& item : outcome.online) {
        const Json filesPayload{{"action", "ms_files"}, {"model_path", u8(item.id)}};
        counts.push_back(send(QStringLiteral("model_store"), filesPayload));
    }
    QList<int> found;
    for (auto& count : counts)
        found << ggufCountOf(co_await std::move(count));
    if (!watch.alive() || !ticket.current()) {
        outcome.superseded = true;
        co_return outcome;
    }
    int withGguf = 0;
    QList<StoreItem> first;
    QList<StoreItem> rest;
    for (int i = 0; i < outcome.online.size(); ++i) {
        _ggufCount.insert(outcome.online[i].id, found[i]);
        (found[i] >= 1 ? first : rest) << outcome.online[i];
    }
    for (const int count : std::as_const(_ggufCount))
        withGguf += count >= 1 ? 1 : 0;
    outcome.online = first + rest;
    outcome.info += QStringLiteral(" · 其中 ") + QString::number(withGguf) +
                    QStringLiteral(" 个含可直接下载的 GGUF（已优先展示）");
    co_return outcome;
}

QCoro::Task<> StorePageController::_localFiles(Outcome* outcome) {
    const Json payload{{"action", "list"}, {"query", ""}};
    std::optional<PageReply> reply = co_await send(QStringLiteral("model_store"), payload);
    if (!reply) {
        outcome->superseded = true;
        co_return;
    }
    const std::optional<Json> files = reply->listAt("local_files");
    if (!files) {
        outcome->localError = QStringLiteral("本地文件扫描失败：") + reply->failureText(shapeText::kUnexpectedShort);
        co_return;
    }
    for (const Json& element : *files) {
        if (!element.is_object())
            continue;
        const QString name = textAt(element, "name");
        if (!name.isEmpty())
            outcome->local << localItem(name, wholeNumberAt(element, "size").value_or(0));
    }
}

QList<StoreItem> StorePageController::_shown(const QList<StoreItem>& items) const {
    if (_category == QStringLiteral("全部"))
        return items;
    QList<StoreItem> shown;
    for (const StoreItem& item : items)
        if (item.category == _category)
            shown << item;
    return shown;
}

QVariantList StorePageController::_rows(const QList<StoreItem>& items, bool counted) const {
    QVariantList rows;
    for (const StoreItem& item : _shown(items)) {
        const auto count = _ggufCount.constFind(item.id);
        const bool known = counted && count != _ggufCount.constEnd();
        QString trailing;
        if (item.remote)
            trailing = !known          ? QStringLiteral("GGUF 文件")
                       : *count >= 1 ? QStringLiteral("GGUF×") + QString::number(*count)
                                     : QStringLiteral("切换量化版");
        rows << QVariantMap{{"id", item.id},
                            {"title", item.title},
                            {"subtitle", item.subtitle},
                            {"category", item.category},
                            {"owner", item.owner},
                            {"tags", item.tags.mid(0, 3)},
                            {"downloads", item.downloads},
                            {"size", item.size},
                            {"downloaded", item.downloaded},
                            {"remote", item.remote},
                            {"gguf", item.remote && known && *count >= 1},
                            {"trailing", trailing}};
    }
    return rows;
}

QCoro::Task<> StorePageController::loadHardware() {
    const Json payload{{"action", "hardware"}};
    std::optional<PageReply> reply = co_await send(QStringLiteral("model_store"), payload);
    if (!reply || reply->raised())
        co_return;
    const Json memory = reply->isMap() ? valueAt(reply->payload, "memory_gb") : Json();
    _memoryGb = memory.is_number() ? std::optional<double>(memory.get<double>()) : std::nullopt;
    emit changed();
}

}  // namespace pavlune
