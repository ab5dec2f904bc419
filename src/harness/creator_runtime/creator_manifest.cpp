/*
 * Reads a plug-in manifest from JSON into plain structs, writes it back in one canonical form, and
 * splits templates into pieces. CreatorManifest::tryParse checks the outer shape first and then
 * hands each action to CreatorAction::fromJson, so a wrong shape refuses the whole manifest while
 * an absent field just gets its default. The two toJson methods nest the same way on the path
 * back.
 */
#include "harness/creator_runtime/creator_manifest.h"

#include <QRegularExpression>

#include "harness/core/json_args.h"

namespace pavlune {

namespace {

QString trimmedTextAt(const Json& object, const char* key, const QString& fallback = {}) {
    return textAt(object, key, fallback).trimmed();
}

// Each element of an array as trimmed text, empty ones dropped; anything but an array reads empty.
QStringList textListAt(const Json& object, const char* key) {
    QStringList texts;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return texts;
    for (const Json& element : *it) {
        const QString text = textOf(element).trimmed();
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

QList<QPair<QString, QString>> headersAt(const Json& object) {
    QList<QPair<QString, QString>> headers;
    const auto it = object.find("headers");
    if (it == object.end() || !it->is_object())
        return headers;
    for (const auto& [name, value] : it->items())
        headers.append({qs(name), textOf(value)});
    return headers;
}

}  // namespace

// Matches are sought in `text` alone, so a placeholder inside a filled-in value stays plain text.
// With "Bo" for name, "Hi {{ name }}!" gives "Hi ", the value "Bo" and "!".
QList<TemplatePiece> templatePieces(const QString& text, const Json& values) {
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{\\s*([A-Za-z0-9_.-]+)\\s*\\}\\}"));
    QList<TemplatePiece> pieces;
    qsizetype from = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        pieces.append({text.mid(from, match.capturedStart() - from), {}, std::nullopt});
        from = match.capturedEnd();
        const QString name = match.captured(1);
        // The name is looked up as one flat key: "a.b" means the key "a.b", not b inside a.
        const auto value = values.is_object() ? values.find(u8(name)) : values.end();
        // The end test must come before is_null(), as an end iterator may not be dereferenced.
        if (!values.is_object() || value == values.end() || value->is_null())
            pieces.append({match.captured(0), name, std::nullopt});
        else
            pieces.append({{}, name, textOf(*value)});
    }
    // Added even when empty, as is the text before each placeholder, so n placeholders always give
    // 2n + 1 pieces.
    pieces.append({text.mid(from), {}, std::nullopt});
    return pieces;
}

Json actionFailure(const QString& type, const QString& error) {
    return Json{{"ok", false}, {"type", u8(type)}, {"error", u8(error)}};
}

CreatorAction CreatorAction::fromJson(const Json& object) {
    CreatorAction action;
    action.id = trimmedTextAt(object, "id");
    action.type = trimmedTextAt(object, "type");
    action.description = trimmedTextAt(object, "description");
    // The template, like the command below, is not trimmed here, because blanks and line breaks
    // can be part of it.
    action.templateText = textAt(object, "template");
    action.method = trimmedTextAt(object, "method", QStringLiteral("GET")).toUpper();
    action.url = trimmedTextAt(object, "url");
    action.headers = headersAt(object);
    // Taken over without a range check; CreatorHttpAction clamps it when it runs, so 100 is kept
    // here but waits 500 ms there.
    action.timeoutMs = truncatedAt(object, "timeout_ms").value_or(kDefaultTimeoutMs);
    action.command = textAt(object, "command");
    action.required = textListAt(object, "required");
    return action;
}

Json CreatorAction::toJson() const {
    Json out = Json::object();
    out["id"] = u8(id);
    out["type"] = u8(type);
    if (!description.isEmpty())
        out["description"] = u8(description);
    if (!templateText.isEmpty())
        out["template"] = u8(templateText);
    if (type == QLatin1String("http")) {
        out["method"] = u8(method);
        out["url"] = u8(url);
        if (!headers.isEmpty()) {
            Json map = Json::object();
            for (const auto& [name, value] : headers)
                map[u8(name)] = u8(value);
            out["headers"] = std::move(map);
        }
    }
    if (!command.isEmpty())
        out["command"] = u8(command);
    if (!required.isEmpty())
        out["required"] = toJsonArray(required);
    // Written even when the source had none, so a default of 8000 becomes explicit after one round
    // trip.
    out["timeout_ms"] = timeoutMs;
    return out;
}

std::optional<CreatorManifest> CreatorManifest::tryParse(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    const auto actions = value.find("actions");
    if (actions == value.end() || !actions->is_array())
        return std::nullopt;
    // All elements are checked before any is read, so one bad element refuses the manifest instead
    // of silently losing an action. An empty array passes.
    for (const Json& element : *actions)
        if (!element.is_object())
            return std::nullopt;
    CreatorManifest manifest;
    manifest.id = trimmedTextAt(value, "id");
    manifest.name = trimmedTextAt(value, "name");
    manifest.version = trimmedTextAt(value, "version");
    manifest.description = trimmedTextAt(value, "description");
    manifest.permissions = textListAt(value, "permissions");
    manifest.dependencies = textListAt(value, "dependencies");
    for (const Json& element : *actions)
        manifest.actions.append(CreatorAction::fromJson(element));
    return manifest;
}

// Unlike an action, which leaves out its empty optional fields, a manifest writes every key, empty
// or not.
Json CreatorManifest::toJson() const {
    Json out = Json::object();
    out["id"] = u8(id);
    out["name"] = u8(name);
    out["version"] = u8(version);
    out["description"] = u8(description);
    out["permissions"] = toJsonArray(permissions);
    out["dependencies"] = toJsonArray(dependencies);
    Json list = Json::array();
    for (const CreatorAction& action : actions)
        list.push_back(action.toJson());
    out["actions"] = std::move(list);
    return out;
}

}  // namespace pavlune
