#include "ui/model_store/store_rules.h"

#include <algorithm>
#include <cmath>

namespace pavlune::storeRules {

const QList<Tier>& tiers() {
    static const QList<Tier> table{
        {"超轻量", "0.5B~1.5B", "Q4_K_M", "Qwen2.5 1.5B GGUF", 1.5},
        {"轻量", "3B~4B", "Q4_K_M", "Qwen2.5 3B GGUF", 3.0},
        {"均衡", "7B~8B", "Q4_K_M", "Qwen2.5 7B GGUF", 5.5},
        {"进阶", "14B", "Q4_K_M", "Qwen2.5 14B GGUF", 10.0},
        {"高配", "32B", "Q4_K_M", "Qwen2.5 32B GGUF", 20.0},
    };
    return table;
}

const QList<MemChoice>& memChoices() {
    // The last chip stands for every larger machine, so it picks 32.
    static const QList<MemChoice> chips{{"≤4 GB", 4.0}, {"8 GB", 8.0}, {"16 GB", 16.0}, {"24 GB+", 32.0}};
    return chips;
}

const QStringList& categories() {
    static const QStringList names{"全部", "文本生成", "文生图", "视觉多模态", "语音合成", "其他"};
    return names;
}

QList<Tier> recommendations(std::optional<double> memoryGb) {
    if (!memoryGb || !(*memoryGb > 0))
        return {};
    const double budget = *memoryGb * 0.6;
    QList<Tier> fitting;
    for (const Tier& tier : tiers())
        if (tier.needGb <= budget)
            fitting << tier;
    std::stable_sort(fitting.begin(), fitting.end(),
                     [](const Tier& a, const Tier& b) { return a.needGb > b.needGb; });
    return fitting.mid(0, 3);
}

QString memoryLine(std::optional<double> memoryGb) {
    if (!memoryGb)
        return QStringLiteral("未能读取本机内存，请选设备内存档位；推荐仍走魔搭真实搜索。");
    return QStringLiteral("检测到约 ") + QString::number(*memoryGb, 'f', 1) +
           QStringLiteral(" GB 内存，按约 60% 可用于模型估算；以 GGUF 文件实际大小为准。");
}

QString classify(const QString& text) {
    struct Row {
        QStringList keywords;
        const char* category;
    };
    // Vision is tested before text generation: a multimodal chat model is a vision model.
    static const QList<Row> table{
        {{"文生图", "图像生成", "text-to-image", "image-generation", "diffusion"}, "文生图"},
        {{"语音合成", "语音", "tts", "speech-synthesis", "cosyvoice", "voice-clone"}, "语音合成"},
        {{"视觉", "多模态", "图文", "vision", "multimodal", "visual", "image-caption"}, "视觉多模态"},
        {{"文本生成", "text-generation", "instruct", "chat", "llm", "nlp"}, "文本生成"},
    };
    const QString lower = text.toLower();
    for (const Row& row : table)
        for (const QString& keyword : row.keywords)
            if (lower.contains(keyword))
                return QString::fromUtf8(row.category);
    return QStringLiteral("其他");
}

namespace {

QString scaled(qint64 bytes, const char* const units[4], const char* gap) {
    const double value = static_cast<double>(bytes);
    const double steps[3] = {1024.0 * 1024 * 1024, 1024.0 * 1024, 1024.0};
    for (int i = 0; i < 3; ++i)
        if (value >= steps[i])
            return QString::number(value / steps[i], 'f', 1) + QString::fromUtf8(gap) + QString::fromUtf8(units[i]);
    return QString::number(bytes) + QString::fromUtf8(gap) + QString::fromUtf8(units[3]);
}

}  // namespace

QString fmtBytes(qint64 bytes) {
    static const char* const units[4] = {"GB", "MB", "KB", "B"};
    return scaled(bytes, units, " ");
}

QString fmtShort(qint64 bytes) {
    static const char* const units[4] = {"G", "M", "K", "B"};
    return scaled(bytes, units, "");
}

QString fmtThousands(qint64 count) {
    const QString digits = QString::number(count);
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

std::optional<qint64> wholeNumberAt(const Json& map, const char* key) {
    if (!map.is_object())
        return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number())
        return std::nullopt;
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Out of range of a 64-bit count: no number worth showing.
        if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
            return std::nullopt;
        return static_cast<qint64>(std::trunc(value));
    }
    return it->is_number_unsigned() ? static_cast<qint64>(it->get<quint64>()) : it->get<qint64>();
}

}  // namespace pavlune::storeRules
