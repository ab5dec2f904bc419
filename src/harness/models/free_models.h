#pragma once

#include <QString>
#include <array>

namespace pavlune {

// A chat model served free by the Kilo gateway: no key needed.
struct BuiltinFreeModel {
    const char* model;  // the gateway's model name
    const char* name;   // shown to the user

    // "kilo-free:" + the model name.
    QString id() const { return QStringLiteral("kilo-free:") + QString::fromUtf8(model); }
};

inline constexpr std::array<BuiltinFreeModel, 6> kBuiltinFreeModels{{
    {"kilo-auto/free", "Kilo Auto 免费路由"},
    {"liquid/lfm-3-1.7b:free", "Liquid LFM3 1.7B"},
    {"baidu/ernie-5.5-flash-preview:free", "文心 ERNIE 5.5 Flash"},
    {"cohere/north-mini-code:free", "Cohere North Mini Code"},
    {"particle-ai/particle-1:free", "Particle AI 1"},
    {"nvidia/nemotron-3-nano-omni-30b-a3b-reasoning:free", "NVIDIA Nemotron 3 Nano 30B"},
}};

// The preference that holds the free gateway's host (scheme and authority).
inline constexpr const char* kFreeGatewayHostSetting = "pva.freeGatewayHost";

// The free gateway's OpenAI-compatible base address: the host setting + "/api/gateway".
QString freeGatewayBase();

// The free model with this id, or null.
const BuiltinFreeModel* findFreeModel(const QString& id);

}  // namespace pavlune
