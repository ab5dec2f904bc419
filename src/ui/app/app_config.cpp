/*
 * Fills the chat shell's configuration with fixed texts, a new local auth provider and pointers to
 * the caller's two other providers.
 */
#include "ui/app/app_config.h"

#include "harness/core/version.h"
#include "services/account/pavlune_local_auth_provider.h"

namespace pavlune {

QString ChatExperienceConfig::resolvedPlaceholder() const {
    // Only an unset placeholder takes the fallback; one set to an empty text is returned empty.
    // The title "PVA" would give "Ask PVA anything...".
    return placeholder ? *placeholder : QStringLiteral("Ask ") + title + QStringLiteral(" anything...");
}

AppScaffoldConfig buildPavluneConfig(AiProvider& ai, StorageProvider& storage,
                                     std::shared_ptr<SecretStore> secrets) {
    AppScaffoldConfig config;
    config.auth = std::make_unique<PavluneLocalAuthProvider>(std::move(secrets));
    // Only the addresses are kept, so both providers must outlive the configuration.
    config.storage = &storage;
    config.ai = &ai;
    // The values fill the struct's fields in their declared order, so reordering the fields would
    // shift the texts.
    config.chat = {
        QStringLiteral("我的 Agent"),
        QStringLiteral("你好，有什么我能帮你的吗？"),
        QString(),
        QStringLiteral("输入消息，/ 查看指令"),
        {QStringLiteral("拍照"), QStringLiteral("相册"), QStringLiteral("录音文件"), QStringLiteral("文件")}};
    config.sidebar = {QStringLiteral("PVA"), 36};
    config.settings = {{QStringLiteral("外观"), QStringLiteral("关于")}, QString::fromLatin1(kVersion)};
    config.appTitle = QStringLiteral("PVA");
    return config;
}

}  // namespace pavlune
