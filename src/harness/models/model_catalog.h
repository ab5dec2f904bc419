#pragma once

#include <QUrl>
#include <chrono>

#include "harness/core/json.h"

namespace pavlune {

// Where the model hub (ModelScope) is reached. A setting: tests and mirrors point it elsewhere.
struct ModelHubAddress {
    static constexpr const char* kDefaultBase = "https://modelscope.cn";
    QUrl base{QString::fromLatin1(kDefaultBase)};
    // How long a hub call may wait for its answer.
    std::chrono::milliseconds limit{std::chrono::seconds(12)};

    // The hub of the setting "pva.modelHub.base" (tests point it at a loopback server), else the
    // default one.
    static ModelHubAddress fromSettings();
    // The base followed by `path` (which starts with "/").
    QUrl at(const QString& path) const;
};

// The three built-in base models, each {"id", "name", "source", "params", "quantization", "url"}
// with the address on the hub at `hub`. Shared by the model store and the distillation topic.
Json baseModelCatalog(const ModelHubAddress& hub);

// The catalog entry with this id, or null.
Json catalogEntry(const ModelHubAddress& hub, const QString& id);

}  // namespace pavlune
