/*
 * Fetches the chat excerpts that mention a node and shapes them for its detail sheet. The
 * constructor starts `_loadExcerpts`, which sends the request, waits for the reply and filters it
 * through `findExcerpts`. A single `changed` then announces the excerpts or the error together
 * with the end of loading. Rows and links are derived from `_excerpts` at each read, so there is
 * no second copy to keep in step.
 */
#include "ui/graph/node_detail_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include "harness/core/error_text.h"

namespace pavlune {

namespace {

// A missing or null field counts as an empty list. The result refers either into `object` or to
// `empty`, so both must outlive it; that is why `findExcerpts` keeps `empty` in a local across its
// loops.
const Json& listOrThrow(const Json& object, const char* key, const Json& empty) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return empty;
    if (!it->is_array())
        throw StateError(QStringLiteral("日记数据字段 %1 不是列表").arg(QLatin1String(key)));
    return *it;
}

const QRegularExpression& urlPattern() {
    // Built once, at the first use. Full-width punctuation, quotes and closing brackets end a
    // link, so one inside a Chinese sentence does not swallow the text after it; an ASCII full
    // stop does not end it.
    static const QRegularExpression pattern(QStringLiteral("https?://[^\\s，。；、！？)）】<>\"']+"));
    return pattern;
}

}  // namespace

QList<Excerpt> findExcerpts(const Json& diary, const QString& name) {
    QList<Excerpt> found;
    // Every string contains the empty one, so an empty name would match any turn.
    if (!diary.is_object() || name.isEmpty())
        return found;
    const Json empty = Json::array();
    for (const Json& day : listOrThrow(diary, "days", empty)) {
        if (!day.is_object())
            continue;
        const QString date = textAt(day, "day");
        for (const Json& entry : listOrThrow(day, "entries", empty)) {
            if (!entry.is_object())
                continue;
            const auto text = entry.find("text");
            if (text == entry.end() || text->is_null())
                continue;
            // Most turns do not match: compare before building anything for them.
            const QString body = text->is_string() ? QString::fromStdString(text->get_ref<const std::string&>())
                                                   : textOf(*text);
            if (!body.contains(name))
                continue;
            found.append({date, textAt(entry, "role"), body});
            // Leaves both loops, so later days are not read and a malformed one among them raises
            // nothing.
            if (found.size() == 5)
                return found;
        }
    }
    return found;
}

QStringList sourceLinks(const QList<Excerpt>& excerpts) {
    QStringList links;
    for (const Excerpt& excerpt : excerpts) {
        auto matches = urlPattern().globalMatch(excerpt.text);
        while (matches.hasNext()) {
            const QString link = matches.next().captured();
            if (!links.contains(link))
                links.append(link);
        }
    }
    return links;
}

// A role not known here is shown as it is, and an empty one gets a general label.
QString roleLabel(const QString& role) {
    if (role == QLatin1String("user"))
        return QStringLiteral("我");
    if (role == QLatin1String("assistant"))
        return QStringLiteral("AI");
    if (role == QLatin1String("memory"))
        return QStringLiteral("记忆");
    if (role.isEmpty())
        return QStringLiteral("记录");
    return role;
}

NodeDetailController::NodeDetailController(PageRequest request, QString name, int degree, QStringList neighbours,
                                           QObject* parent)
    : PageController(std::move(request), parent),
      _name(std::move(name)),
      _degree(degree),
      _neighbours(std::move(neighbours)) {
    // Called last, once `_name` is set, and not awaited: the rest of the load goes on after the
    // constructor has returned.
    _loadExcerpts();
}

QVariantList NodeDetailController::excerptRows() const {
    QVariantList rows;
    for (const Excerpt& e : _excerpts)
        rows.append(QVariantMap{{"day", e.day}, {"role", roleLabel(e.role)}, {"text", e.text}});
    return rows;
}

QCoro::Task<> NodeDetailController::_loadExcerpts() {
    Json payload{{"action", "diary"}};
    const std::optional<PageReply> reply = co_await send(QStringLiteral("memory_event"), std::move(payload));
    // Without a reply no member is touched and no signal goes out.
    if (!reply)
        co_return;
    try {
        // Thrown so that a failed request and malformed data end in the same catch; loading ends
        // after either.
        if (reply->raised())
            throw StateError(*reply->failure);
        _excerpts = findExcerpts(reply->payload, _name);
    } catch (const std::exception& e) {
        _error = QString::fromStdString(e.what());
    }
    _loading = false;
    emit changed();
}

void NodeDetailController::copyUrl(const QString& url) {
    QGuiApplication::clipboard()->setText(url);
    if (shown())
        emit toast(QStringLiteral("链接已复制到剪贴板"));
}

}  // namespace pavlune
