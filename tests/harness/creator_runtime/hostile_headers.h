#pragma once

#include <QString>
#include <vector>

namespace pavlune::test {

// A request header an http action must refuse, and why (the text after "请求头…").
struct HostileHeader {
    QString name;
    QString value;
    QString fault;
};

// Headers that would end early and smuggle an "Authorization" header past the credential filter.
inline std::vector<HostileHeader> hostileHeaders() {
    const QString valueFault = QStringLiteral("请求头「X-Note」的值含 CR、LF 或 NUL 字符");
    const auto nameFault = [](const QString& name) {
        return QStringLiteral("请求头名「%1」不合法（只能使用 HTTP token 字符）").arg(name);
    };
    return {
        {"X-Note", "v\r\nAuthorization: Bearer smuggled", valueFault},
        {"X-Note", "v\nAuthorization: Bearer smuggled", valueFault},
        {"X-Note", "v\rAuthorization: Bearer smuggled", valueFault},
        {"X-Note", QStringLiteral("v") + QChar(0) + "\r\nAuthorization: Bearer smuggled", valueFault},
        {"X-Note\r\nAuthorization", "Bearer smuggled", nameFault("X-Note\r\nAuthorization")},
        {"Authorization:Bearer smuggled", "", nameFault("Authorization:Bearer smuggled")},
        {"Authorization ", "Bearer smuggled", nameFault("Authorization ")},
        {"", "Bearer smuggled", nameFault("")},
    };
}

}  // namespace pavlune::test
