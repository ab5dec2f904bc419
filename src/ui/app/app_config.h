#pragma once

#include <QStringList>
#include <memory>

#include "services/chat/ai_provider.h"
#include "services/account/auth_provider.h"
#include "services/chat/storage_provider.h"

namespace pavlune {

class SecretStore;

// The texts of the chat home.
struct ChatExperienceConfig {
    QString title;
    QString greeting;
    QString subtitle;
    std::optional<QString> placeholder;
    QStringList attachmentEntries;  // the composer's attachment menu, one section

    // The placeholder when one is set, else "Ask <title> anything...".
    QString resolvedPlaceholder() const;
};

struct SidebarConfig {
    QString title;
    int brandSize = 0;
    // The conversation operations are left to the home page; this system supplies none.
};

struct SettingsConfig {
    QStringList sections;
    QString version;
};

// The chat shell's wiring: its three providers and its texts. It owns the auth provider; the start-up
// root owns the other two.
struct AppScaffoldConfig {
    std::unique_ptr<AuthProvider> auth;
    StorageProvider* storage = nullptr;
    AiProvider* ai = nullptr;
    ChatExperienceConfig chat;
    SidebarConfig sidebar;
    SettingsConfig settings;
    QString appTitle;
};

// The configuration of this system over the root's chat provider and conversation store; every
// call makes a new local auth provider over `secrets`.
AppScaffoldConfig buildPavluneConfig(AiProvider& ai, StorageProvider& storage,
                                     std::shared_ptr<SecretStore> secrets);

}  // namespace pavlune
