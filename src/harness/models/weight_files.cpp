#include "harness/models/weight_files.h"

#include <QSet>

#include "harness/store/harness_store.h"

namespace pavlune {

Json localWeightFiles(const HarnessStore& store) {
    const QStringList extensions = {QStringLiteral(".gguf"), QStringLiteral(".bin")};
    QSet<QString> names;
    QSet<QString> paths;
    Json files = Json::array();
    for (const char* folder : {"downloads", "models"}) {
        for (const Json& file : store.scanFiles(QString::fromLatin1(folder), extensions)) {
            const QString name = textAt(file, "name");
            const QString path = textAt(file, "path");
            if (path.isEmpty() || paths.contains(path) || names.contains(name))
                continue;
            names.insert(name);
            paths.insert(path);
            files.push_back(file);
        }
    }
    return files;
}

std::optional<QString> localWeightPath(const HarnessStore& store, const QString& fileName) {
    for (const Json& file : localWeightFiles(store)) {
        if (textAt(file, "name") == fileName)
            return textAt(file, "path");
    }
    return std::nullopt;
}

}  // namespace pavlune
