/*
 * Holds the vendor presets and the small text rules of the teacher source form. The two lookups
 * scan the same preset table, one by name and one by base address, and return copies of what they
 * find. The other functions work on their arguments alone.
 */
#include "ui/training/teacher_rules.h"

namespace pavlune::teacherRules {

const QList<VendorPreset>& vendorPresets() {
    // Built on the first call and kept for the rest of the run, so references into it stay valid.
    // Position matters: TeacherSourceController starts its form from the first entry and falls
    // back to the last for an address no preset has.
    static const QList<VendorPreset> presets = {
        {QStringLiteral("DeepSeek 深度求索"), QStringLiteral("https://api.deepseek.com/v1"), QStringLiteral("deepseek-chat")},
        {QStringLiteral("Qwen 通义千问"), QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1"),
         QStringLiteral("qwen-plus")},
        {QStringLiteral("OpenAI"), QStringLiteral("https://api.openai.com/v1"), QStringLiteral("gpt-4o-mini")},
        {QStringLiteral("ZhipuAI 智谱"), QStringLiteral("https://open.bigmodel.cn/api/paas/v4"), QStringLiteral("glm-4-flash")},
        {QStringLiteral("Moonshot Kimi"), QStringLiteral("https://api.moonshot.cn/v1"), QStringLiteral("moonshot-v1-8k")},
        {QStringLiteral("MiniMax"), QStringLiteral("https://api.minimax.chat/v1"), QStringLiteral("abab6.5s-chat")},
        {QStringLiteral("豆包（火山方舟）"), QStringLiteral("https://ark.cn-beijing.volces.com/api/v3"),
         QStringLiteral("doubao-pro-32k")},
        {QStringLiteral("SiliconFlow 硅基流动"), QStringLiteral("https://api.siliconflow.cn/v1"),
         QStringLiteral("deepseek-ai/DeepSeek-V3")},
        {QStringLiteral("Groq"), QStringLiteral("https://api.groq.com/openai/v1"), QStringLiteral("llama-3.3-70b-versatile")},
        {QStringLiteral("Mistral"), QStringLiteral("https://api.mistral.ai/v1"), QStringLiteral("mistral-large-latest")},
        {QStringLiteral("自定义（OpenAI 兼容）"), QString(), QString()},
    };
    return presets;
}

std::optional<VendorPreset> vendorByName(const QString& name) {
    for (const VendorPreset& preset : vendorPresets()) {
        if (preset.name == name)
            return preset;
    }
    return std::nullopt;
}

QString withoutTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

std::optional<QString> vendorByBaseUrl(const QString& url) {
    const QString wanted = withoutTrailingSlashes(url);
    for (const VendorPreset& preset : vendorPresets()) {
        // Without the emptiness test a blank url, or one made of slashes alone, would match the
        // custom entry.
        if (!preset.baseUrl.isEmpty() && withoutTrailingSlashes(preset.baseUrl) == wanted)
            return preset.name;
    }
    return std::nullopt;
}

QString brief(const QByteArray& body) {
    constexpr int kLimit = 120;
    QString text = QString::fromUtf8(body);
    // The pair goes first so that "a\r\nb" gives one space, not two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text = text.trimmed();
    // A text of 120 characters passes whole; one of 121 becomes its first 120 plus the mark.
    return text.size() <= kLimit ? text : text.left(kLimit) + QStringLiteral("…");
}

QString localSizeText(std::optional<qint64> bytes) {
    // An unknown size is not the same as zero bytes, which gives "0.0 MB"; 1572864 bytes give "1.5
    // MB".
    if (!bytes)
        return QStringLiteral("大小未知");
    return QString::number(double(*bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

}  // namespace pavlune::teacherRules
