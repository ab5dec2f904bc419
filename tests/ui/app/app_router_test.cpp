/*
 * Checks two sets of plain mappings: the path a router shows for the path asked, and the theme
 * mode, locale and input hint that settings labels and a chat title lead to.
 */
#include "ui/app/app_router.h"

#include "ui/app/app_config.h"
#include "ui/app/rudo_app.h"
#include "support/test_support.h"

using namespace pavlune;

TEST(AppRouterTest, SignInScreensLeadToTheHome) {
    const std::vector<std::pair<QString, QString>> table{
        {"/auth", "/"}, {"/splash", "/"}, {"/", "/"}, {"/onboarding", "/onboarding"}};
    for (const auto& [asked, shown] : table) {
        AppRouter router;
        // Starting at /onboarding makes the move visible: /auth asked from here must end at /, not
        // stay put.
        router.go("/onboarding");
        router.go(asked);
        EXPECT_EQ(router.location(), shown) << asked.toStdString();
    }
    EXPECT_EQ(AppRouter::nameOf("/"), "home");
    EXPECT_EQ(AppRouter::kRoutes.size(), 4);
}

TEST(AppConfigTest, SettingsGiveThemeAndLocale) {
    EXPECT_EQ(RudoApp::themeModeOf("深色"), "dark");
    EXPECT_EQ(RudoApp::themeModeOf("跟随系统"), "system");
    EXPECT_EQ(RudoApp::themeModeOf("浅色"), "light");
    EXPECT_EQ(RudoApp::localeOf("简体中文"), "zh_CN");
    // A label without a locale of its own falls back to zh_CN.
    EXPECT_EQ(RudoApp::localeOf("whatever"), "zh_CN");
    EXPECT_EQ(RudoApp::localeOf("繁體中文"), "zh_TW");
    EXPECT_EQ(RudoApp::localeOf("English"), "en");
    ChatExperienceConfig chat{.title = "我的 Agent"};
    EXPECT_EQ(chat.resolvedPlaceholder(), "Ask 我的 Agent anything...");
}
