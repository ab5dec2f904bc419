#include "ui/models/model_details.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "harness/core/error_text.h"
#include "harness/core/json.h"
#include "ui/models/models_rules.h"
#include "ui/models/weight_split.h"

namespace pavlune {

namespace {

// The backend lists only packs of at most this size.
constexpr qint64 kPackLimit = 8 * 1024 * 1024;

}  // namespace

QString modelFileText(const QString& path, bool autoUnits, const QString& missing) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return missing + path;
    const qint64 size = info.size();
    return QStringLiteral("路径：") + path + QStringLiteral("\n大小：") +
           (autoUnits ? modelsRules::sizeTextAuto(size) : modelsRules::sizeText(size)) + QStringLiteral("（") +
           QString::number(size) + QStringLiteral(" 字节）\n修改时间：") +
           info.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString packStatsText(const QString& path, const QString& modelsFolder) {
    const QString missing = QStringLiteral("知识包文件不存在或不可解析：") + path;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return missing;
    try {
        if (!isInsideFolder(path, modelsFolder))
            throw std::runtime_error("只读取数据目录 models 里的知识包");
        QFile file(QFileInfo(path).canonicalFilePath());
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        if (file.size() > kPackLimit)
            throw std::runtime_error("文件超过 8 MiB");
        const Json pack = parseJson(file.read(kPackLimit + 1));
        return pack.is_object() ? modelsRules::packStats(pack) : missing;
    } catch (...) {
        return QStringLiteral("知识包解析失败：") + currentErrorText();
    }
}

}  // namespace pavlune
