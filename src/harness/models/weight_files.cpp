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

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The length of the tag that starts at `at` of the upper-cased `name`; 0 when none starts there.
qsizetype tagLengthAt(QStringView name, qsizetype at) {
    const QStringView rest = name.mid(at);
    if (rest.startsWith(u'Q')) {
        qsizetype digits = 1;
        while (digits < rest.size() && isAsciiDigit(rest[digits]))
            ++digits;
        if (digits == 1)
            return 0;
        const QStringView after = rest.mid(digits);
        if (after.startsWith(u"_K_") && after.size() > 3 && (after[3] == u'S' || after[3] == u'M'))
            return digits + 4;
        return after.startsWith(u"_0") ? digits + 2 : 0;
    }
    for (const QStringView fixed : {QStringView(u"F16"), QStringView(u"F32"), QStringView(u"BF16")}) {
        if (rest.startsWith(fixed))
            return fixed.size();
    }
    return 0;
}

}  // namespace

// Scanned by hand: the program asks this at every start, and a regular expression there kept the
// expression engine's compiler and its compiled code in the idle window's memory.
QString quantizationTag(const QString& path) {
    const QString name = path.mid(path.lastIndexOf('/') + 1).toUpper();
    for (qsizetype at = 0; at < name.size(); ++at) {
        if (const qsizetype length = tagLengthAt(name, at))
            return name.mid(at, length);
    }
    return {};
}

}  // namespace pavlune
