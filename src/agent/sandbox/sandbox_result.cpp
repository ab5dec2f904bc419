#include "agent/sandbox/sandbox_result.h"

namespace pavlune {

namespace {

Json optionalText(const std::optional<QString>& text) {
    return text ? Json(u8(*text)) : Json();
}

std::optional<QString> presentText(const Json& object, const char* key) {
    const Json value = valueAt(object, key);
    if (value.is_null())
        return std::nullopt;
    return textOf(value);
}

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

Json SandboxResult::toJson() const {
    Json json = Json::object();
    json["ok"] = ok;
    json["stdout"] = u8(stdoutText);
    json["error"] = optionalText(error);
    json["cube"] = optionalText(cube);
    json["degraded"] = degraded;
    return json;
}

SandboxResult SandboxResult::fromJson(const Json& value) {
    SandboxResult result;
    result.ok = isTrueAt(value, "ok");
    result.stdoutText = textAt(value, "stdout");
    result.error = presentText(value, "error");
    result.cube = presentText(value, "cube");
    result.degraded = isTrueAt(value, "degraded");
    return result;
}

QString SandboxResult::toString() const {
    return QStringLiteral("SandboxResult(ok=") + flag(ok) + ", degraded=" + flag(degraded) +
           ", stdout=" + QString::number(stdoutText.size()) + " chars)";
}

RefusalError::RefusalError(const QString& code, const QString& message, bool degraded)
    : std::runtime_error(u8("Refusal[" + code + "]: " + message)),
      _code(code),
      _message(message),
      _degraded(degraded) {}

Json RefusalError::toJson() const {
    Json json = Json::object();
    json["refusal"] = true;
    json["code"] = u8(_code);
    json["message"] = u8(_message);
    json["degraded"] = _degraded;
    return json;
}

RefusalError RefusalError::fromJson(const Json& value) {
    return RefusalError(textAt(value, "code"), textAt(value, "message"), isTrueAt(value, "degraded"));
}

QString RefusalError::toString() const {
    return QString::fromUtf8(what());
}

}  // namespace pavlune
