/*
 * Joins a fixed table of base models to a configurable hub address. Rows hold only the path on the
 * hub, and the full address is built on each call, so changing the base moves every download
 * without touching the table. catalogEntry searches that same built list.
 */
#include "harness/models/model_catalog.h"

#include "harness/core/preference.h"

namespace pavlune {

namespace {

struct CatalogRow {
    const char* id;
    const char* name;
    const char* params;
    const char* path;
};

const CatalogRow kRows[] = {
    {"qwen2.5-0.5b-q4", "Qwen2.5 0.5B Instruct (Q4_K_M)", "0.5B",
     "/models/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/master/qwen2.5-0.5b-instruct-q4_k_m.gguf"},
    {"tinyllama-1.1b-q4", "TinyLlama 1.1B Chat (Q4_K_M)", "1.1B",
     "/models/AI-ModelScope/TinyLlama-1.1B-Chat-v1.0-GGUF/resolve/master/"
     "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf"},
    {"qwen2.5-1.5b-q4", "Qwen2.5 1.5B Instruct (Q4_K_M)", "1.5B",
     "/models/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/master/qwen2.5-1.5b-instruct-q4_k_m.gguf"},
};

}  // namespace

// Only the base comes from the setting; the wait limit keeps its default.
ModelHubAddress ModelHubAddress::fromSettings() {
    ModelHubAddress address;
    if (const std::optional<QString> base = preferenceText("pva.modelHub.base"))
        address.base = QUrl(*base);
    return address;
}

QUrl ModelHubAddress::at(const QString& path) const {
    QString text = base.toString(QUrl::FullyEncoded);
    // Paths begin with "/", so a base ending in one would give "//models".
    while (text.endsWith('/'))
        text.chop(1);
    // Strict parsing yields an invalid QUrl for malformed text instead of repairing it.
    return QUrl(text + path, QUrl::StrictMode);
}

Json baseModelCatalog(const ModelHubAddress& hub) {
    Json catalog = Json::array();
    for (const CatalogRow& row : kRows) {
        catalog.push_back({{"id", row.id},
                           {"name", row.name},
                           {"source", "ModelScope 魔搭社区"},
                           {"params", row.params},
                           {"quantization", "Q4_K_M"},
                           {"url", u8(hub.at(QString::fromLatin1(row.path)).toString(QUrl::FullyEncoded))}});
    }
    return catalog;
}

// Ids are compared exactly, case included; an unknown one gives a JSON null.
Json catalogEntry(const ModelHubAddress& hub, const QString& id) {
    for (const Json& entry : baseModelCatalog(hub)) {
        if (textAt(entry, "id") == id)
            return entry;
    }
    return nullptr;
}

}  // namespace pavlune
