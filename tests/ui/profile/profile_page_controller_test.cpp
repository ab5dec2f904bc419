/*
 * Tests the profile page with its two services, the unread count and the installed version,
 * replaced by functions that read plain members. The page shows defaults until load() is called,
 * and takes both values once. The avatar and theme tests go through the persona store, and one
 * test asks the real Announcements class what it counts when fetching fails.
 */
#include "ui/profile/profile_page_controller.h"

#include <QFile>
#include <QSignalSpy>

#include "harness/core/secret_store.h"
#include "services/announcements.h"
#include "services/persona_store.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

// The page is declared last, so it is destroyed before the store and the values it uses.
struct Profile {
    PersonaStore store{std::make_shared<MemorySecretStore>()};
    int unread = 0;
    QString version;
    std::unique_ptr<ProfilePageController> page;

    // The service functions capture this object and read `unread` and `version` when called. Both
    // can therefore be set until load() runs, and the Profile must stay at its address.
    ProfilePageController& make() {
        ProfileServices services;
        services.unreadCount = [this]() -> QCoro::Task<int> { co_return unread; };
        services.installedVersion = [this] { return version; };
        page = std::make_unique<ProfilePageController>(store, std::move(services), PageRequest{});
        return *page;
    }
};

TEST(ProfilePageTest, FooterAndUnreadDotAreReadOnceAsThePageOpens) {
    const struct {
        QString version;
        int unread;
        QString footer;
        bool dot;
    } cases[] = {
        {"1.2.3", 2, "pavlune-agent · 1.2.3", true},
        {"", 0, "pavlune-agent · 0.0.11", false},
    };
    for (const auto& c : cases) {
        Profile profile;
        profile.version = c.version;
        profile.unread = c.unread;
        ProfilePageController& page = profile.make();
        // Before load() the footer has no version and the dot is off. An empty version later falls
        // back to 0.0.11.
        EXPECT_EQ(page.footer(), "pavlune-agent");
        EXPECT_FALSE(page.hasUnread());
        page.load();
        // In the second case the dot is already off at the start, so there it is the footer that
        // shows the load has finished.
        ASSERT_TRUE(spinUntil([&] { return page.hasUnread() == c.dot && page.footer() == c.footer; }))
            << c.footer.toStdString();
        // Read once: a later change shows only when the page opens again.
        profile.unread = c.unread ? 0 : 5;
        test::spin(std::chrono::milliseconds(20));  // a window in which the dot must not change
        EXPECT_EQ(page.hasUnread(), c.dot);
    }
}

// Without a network the announcements cannot be fetched: the dot stays off.
TEST(ProfilePageTest, UnreadCountOverAnUnreachableOrBrokenAnnouncementFileIsZero) {
    test::LoopbackHttpServer server;
    server.respond(500, "{}");
    Announcements broken(QUrl(server.url("/announcements.json")), test::freshFolder() + "/read.json");
    // unreadCount() turns a failed fetch into 0 instead of throwing, both for an error status and
    // for a port nobody listens on.
    EXPECT_EQ(test::run(broken.unreadCount()), 0);
    Announcements unreachable(QUrl(QStringLiteral("http://127.0.0.1:%1/a.json").arg(test::freePort())),
                              test::freshFolder() + "/read.json");
    EXPECT_EQ(test::run(unreachable.unreadCount()), 0);
}

TEST(ProfilePageTest, AvatarIsTheFileWhileItIsThereElseTheLogo) {
    Profile profile;
    ProfilePageController& page = profile.make();
    EXPECT_EQ(page.avatarSource(), ProfilePageController::logo());
    const QString path = test::freshFolder() + "/me.png";
    // These bytes are no image; the page only asks whether the file exists.
    test::writeFile(path, "png");
    profile.store.setActivePersonaAvatar(path);
    EXPECT_EQ(page.avatarSource(), QUrl::fromLocalFile(path));
    // The store still holds the path, so the logo shows that the file is looked for each time the
    // source is asked.
    QFile::remove(path);
    EXPECT_EQ(page.avatarSource(), ProfilePageController::logo());
}

TEST(ProfilePageTest, ThemeIsSetOnlyWhenAnotherModeIsChosen) {
    Profile profile;
    ProfilePageController& page = profile.make();
    const QString current = page.themeMode();
    QSignalSpy changed(&profile.store, &PersonaStore::changed);
    page.pickTheme(current);
    // A name that is no known mode is ignored, just like the mode already set: neither makes the
    // store announce a change.
    page.pickTheme(QStringLiteral("紫色"));
    EXPECT_EQ(changed.count(), 0);
    // Picks a mode that differs from the current one, so the test does not depend on the default.
    const QString other = current == QStringLiteral("深色") ? QStringLiteral("浅色") : QStringLiteral("深色");
    page.pickTheme(other);
    EXPECT_EQ(profile.store.themeMode(), other);
    EXPECT_EQ(changed.count(), 1);
}

}  // namespace
