#pragma once

#include <gtest/gtest.h>
#include <memory>

#include "design/pva_language.h"
#include "harness/core/secret_store.h"
#include "services/chat/persistent_storage_provider.h"
#include "support/scripted_ai.h"
#include "support/test_support.h"
#include "ui/app/app_config.h"
#include "ui/app/wired_home_page.h"

namespace pavlune::test {

// The chat home's page as the application root wires it, over a scripted model and a fresh
// conversations file, in Simplified Chinese. Views that a derived fixture declares are destroyed
// before the page whose models they show.
class WiredHomeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        PvaLanguage::instance().setLocale(QStringLiteral("zh_CN"));
        storage = std::make_unique<PersistentStorageProvider>(freshFolder("documents") +
                                                              "/pavlune_conversations.json");
        config = buildPavluneConfig(ai, *storage, std::make_shared<MemorySecretStore>());
        page = std::make_unique<WiredHomePage>(config);
    }
    void TearDown() override { PvaLanguage::instance().setLocale(QString()); }

    ScriptedAi ai;
    std::unique_ptr<PersistentStorageProvider> storage;
    AppScaffoldConfig config;
    std::unique_ptr<WiredHomePage> page;
};

}  // namespace pavlune::test
