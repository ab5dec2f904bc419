/*
 * Builds its listings from a fresh folder scan on each call and keeps no state. Weight files are
 * taken by extension alone, while a JSON file must also pass a look at its content.
 */
#include "harness/models/own_models.h"

#include <QFile>
#include <QFileInfo>

#include "harness/core/version.h"
#include "harness/store/harness_store.h"

namespace pavlune {

Json OwnModels::weights(const HarnessStore& store) {
    return store.scanFiles(kFolder, {QStringLiteral(".gguf")});
}

Json OwnModels::list(const HarnessStore& store) {
    Json models = Json::array();
    for (Json entry : weights(store)) {
        entry["version"] = kVersion;
        entry["source"] = "local";
        entry["kind"] = "gguf";
        models.push_back(std::move(entry));
    }
    for (Json entry : store.scanFiles(kFolder, {QStringLiteral(".json")})) {
        // Other JSON files in the folder are passed over silently.
        if (!isKnowledgePack(textAt(entry, "path")))
            continue;
        entry["version"] = kVersion;
        entry["source"] = "distill";
        entry["kind"] = "knowledge";
        entry["label"] = "知识蒸馏包";
        models.push_back(std::move(entry));
    }
    return models;
}

bool OwnModels::isKnowledgePack(const QString& path) {
    const QFileInfo info(path);
    // A file of exactly 8388608 bytes still passes; a larger one is refused before it is opened.
    if (!info.isFile() || info.size() > kPackSizeLimit)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Bounds the read at 8388609 bytes even if the file grows after the size check.
    const QByteArray bytes = file.read(kPackSizeLimit + 1);
    const Json pack = parseJsonOrDiscarded(bytes);
    return pack.is_object() && textAt(pack, "type") == QLatin1String("pva-knowledge-pack");
}

}  // namespace pavlune
