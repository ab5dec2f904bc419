/*
 * Pure helpers that turn a manifest entry into the texts and rows of the creator page, and the
 * typed arguments into JSON. They keep no state and make no runtime calls. Actions are read
 * through actionsOf(), so a malformed actions value is treated alike in the row, the activation
 * question and the default action id.
 */
#include "ui/creator/creator_rules.h"

namespace pavlune::creatorRules {

namespace {

// Anything but an array becomes an empty one, so callers can loop, count or take the front after
// an empty() check.
Json actionsOf(const Json& entry) {
    const Json actions = valueAt(entry, "actions");
    return actions.is_array() ? actions : Json::array();
}

}  // namespace

QString editorText(const Json& entry) {
    Json shown = Json::object();
    // Copies only the manifest's own fields, which keeps state such as "active" and
    // "registered_to_kernel" out of the text the user edits and saves.
    for (const char* key : {"id", "name", "version", "description", "permissions", "dependencies", "actions"})
        shown[key] = valueAt(entry, key);
    return qs(shown.dump(2, ' ', false, Json::error_handler_t::replace));
}

QString firstActionId(const Json& entry) {
    const Json actions = actionsOf(entry);
    return actions.empty() ? QString() : textAt(actions.front(), "id");
}

// Only shell and http actions yield a line; other types are left out of the question. An http
// action "ping" without a method is listed with GET before its url.
QStringList reachOf(const Json& entry) {
    QStringList lines;
    for (const Json& action : actionsOf(entry)) {
        const QString type = textAt(action, "type");
        const QString id = textAt(action, "id");
        if (type == QLatin1String("shell"))
            lines << QStringLiteral("shell 命令（") + id + QStringLiteral("）：") + textAt(action, "command");
        else if (type == QLatin1String("http"))
            lines << QStringLiteral("HTTP 地址（") + id + QStringLiteral("）：") +
                         textAt(action, "method", QStringLiteral("GET")) + QLatin1Char(' ') + textAt(action, "url");
    }
    return lines;
}

QString activationText(const QStringList& reach) {
    if (reach.isEmpty())
        return QStringLiteral("该插件没有 shell 命令或 HTTP 地址；激活后 Agent 可以调用它的动作。");
    return QStringLiteral("激活后 Agent 可以执行以下 shell 命令、访问以下 HTTP 地址：\n\n") +
           reach.join(QLatin1Char('\n'));
}

// Returns either the arguments or a failure text, and an empty failure means success. Blank input
// gives {}, while [1,2] parses but is refused because it is not an object.
RunArguments runArguments(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {Json::object(), {}};
    Json value;
    try {
        value = parseJson(trimmed.toUtf8());
    } catch (const std::exception& e) {
        return {{}, QStringLiteral("参数 JSON 解析失败：") + QString::fromUtf8(e.what())};
    }
    if (!value.is_object())
        return {{}, QStringLiteral("参数必须是 JSON 对象，如 {\"name\":\"Ada\"}")};
    return {std::move(value), {}};
}

QVariantMap rowOf(const Json& entry) {
    const QString id = textAt(entry, "id");
    const QString name = textAt(entry, "name");
    const bool active = isTrueAt(entry, "active");
    QString activeTag;
    // The kernel mark is looked at only for an active plug-in; an inactive one has an empty tag.
    if (active)
        activeTag = isTrueAt(entry, "registered_to_kernel") ? QStringLiteral("已激活 · 已注册内核")
                                                             : QStringLiteral("已激活");
    QStringList permissions;
    if (const Json list = valueAt(entry, "permissions"); list.is_array())
        for (const Json& p : list)
            permissions << textOf(p);
    // Id "demo", version "1.0" and two actions give the line "demo · v1.0 · 2 动作". A plug-in
    // without a name is titled by its id.
    return {{"id", id},
            {"title", name.isEmpty() ? id : name},
            {"line", id + QStringLiteral(" · v") + textAt(entry, "version") + QStringLiteral(" · ") +
                         QString::number(actionsOf(entry).size()) + QStringLiteral(" 动作")},
            {"active", active},
            {"activeTag", activeTag},
            {"permissions", permissions.join(QLatin1Char('/'))}};
}

}  // namespace pavlune::creatorRules
