/*
 * Runs the persona page's controller, the avatar copy helpers and the identity editor on an
 * in-memory secret store, with scripted replies where the backend would be. The fixture wires one
 * store, one request script and one controller together; a test calls the controller and then
 * compares its toasts, the store's state and the recorded request strings. Requests are logged as
 * topic plus JSON payload, so a test can check their order as well as their content. The methods
 * ending in "Now" are driven to completion by run(), while reset() is started and left to finish
 * by itself.
 */
#include "ui/persona/persona_page_controller.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QUrl>
#include <memory>

#include "bridge/backend_client.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/test_support.h"
#include "ui/persona/avatar_copy.h"
#include "ui/persona/identity_controller.h"
#include "support/scripted_requests.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::freshFolder;
using pavlune::test::ScriptedRequests;

namespace {

// Saves an 8 by 8 image of one colour. The format is passed to save() outright, so the path may
// have no extension or a misleading one and the bytes are still PNG.
QString writePng(const QString& path, QColor colour) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    pavlune::test::writeFile(path, QByteArray());
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// A new store holds one persona, which is active, so tests that need more have to create them. The
// controller works on the fixture's own store, which lets a test check a change made through the
// page directly in the store.
struct PersonaPage : ::testing::Test {
    void SetUp() override {
        store = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>());
        // The "persona" subfolder is only named here, not created, so the first avatar copy has to
        // make it.
        folder = freshFolder("documents") + "/persona";
        page = std::make_unique<PersonaPageController>(*store, requests.request(), folder);
    }
    // Collects the first argument of each emission in order. Comparing the whole list also catches
    // a toast too many, which a look at the last one would miss.
    QStringList toasts(const QSignalSpy& spy) const {
        QStringList out;
        for (const auto& args : spy)
            out.append(args[0].toString());
        return out;
    }
    // Keeps the store's order, so a comparison checks both which personas remain and their
    // sequence.
    QStringList names() const {
        QStringList out;
        for (const Persona& p : store->personas())
            out.append(p.name);
        return out;
    }

    std::unique_ptr<PersonaStore> store;
    ScriptedRequests requests;
    QString folder;
    // Declared last and so destroyed first, while the store and the request script it was built on
    // still exist.
    std::unique_ptr<PersonaPageController> page;
};

}  // namespace

// Three calls give two toasts: a null value is ignored silently, a blank name is refused aloud,
// and "  Lumen " is trimmed, created and made active.
TEST_F(PersonaPage, CreatingAPersonaMakesItActive) {
    QSignalSpy toast(page.get(), &PersonaPageController::toast);
    // A null QVariant is not the same as a blank string: it leaves no toast, so the first message
    // in the list belongs to the next call.
    page->create(QVariant());
    page->create(QString("   "));
    page->create(QString("  Lumen "));
    EXPECT_EQ(toasts(toast), QStringList({"人格名字不能为空", "已创建人格「Lumen」"}));
    EXPECT_EQ(page->activeName(), "Lumen");
    // The persona the store began with plus "Lumen"; the two rejected calls added nothing.
    EXPECT_EQ(store->personas().size(), 2);
    // Creating a persona is local to the store and sends no request.
    EXPECT_TRUE(requests.calls.isEmpty());
}

// Unlike create(), rename() stays silent in each case here, for a blank name as well as for
// success.
TEST_F(PersonaPage, RenamingTakesOnlyANonBlankName) {
    const QString before = page->activeName();
    QSignalSpy toast(page.get(), &PersonaPageController::toast);
    page->rename(QVariant());
    page->rename(QString("  "));
    EXPECT_EQ(page->activeName(), before);
    page->rename(QString(" lumen "));
    EXPECT_EQ(page->activeName(), "lumen");
    // The store's aiName() follows the active persona's name, so renaming has to show up there
    // too.
    EXPECT_EQ(store->aiName(), "lumen");
    EXPECT_EQ(toast.size(), 0);
}

// With a single persona left, the long press and the foot button have to ask the same reset
// question; offering "delete" in either place would promise something that cannot happen.
TEST_F(PersonaPage, TheLastPersonaIsResetNeverDeleted) {
    const QString onlyId = store->activePersona().id;
    EXPECT_TRUE(page->lastPersona());
    EXPECT_EQ(page->footLabel(), "重置伙伴");
    EXPECT_EQ(page->personas()[0].toMap()["subtitle"].toString(), "当前人格 · 长按可删除/重置");
    for (const QVariantMap& question : {page->longPressQuestion(onlyId), page->footQuestion()}) {
        EXPECT_EQ(question["kind"].toString(), "reset");
        EXPECT_EQ(question["title"].toString(), "重置伙伴");
        EXPECT_EQ(question["confirm"].toString(), "重置");
    }
}

TEST_F(PersonaPage, DeletingAPersonaNamesTheOneNowActive) {
    const QString firstId = store->activePersona().id;
    const QString firstName = store->activePersona().name;
    page->create(QString("B"));
    page->create(QString("C"));
    // Each create() moved the active mark to the new persona, so the first one has to be activated
    // again before an inactive deletion can be tested.
    page->activate(firstId);
    // The order is first, B, C, so index 1 is B.
    const QString bId = store->personas()[1].id;
    const QVariantList rows = page->personas();
    EXPECT_EQ(rows[1].toMap()["subtitle"].toString(), "点选切换 · 长按可删除");
    EXPECT_EQ(page->footLabel(), "删除伙伴");

    const QVariantMap question = page->longPressQuestion(bId);
    EXPECT_EQ(question["kind"].toString(), "delete");
    EXPECT_EQ(question["title"].toString(), "删除人格「B」");
    EXPECT_EQ(question["text"].toString(), "删除后不可恢复；若删除的是当前人格，会自动切换到剩余人格。");
    QSignalSpy toast(page.get(), &PersonaPageController::toast);
    // Removing an inactive persona leaves the active one alone, and the toast still names who is
    // active.
    page->remove(bId);  // the inactive one
    EXPECT_EQ(store->activePersona().id, firstId);
    // The list is now first and C. The foot question carries the active persona's id, so this
    // removes the first one and C, the only one left, takes over.
    page->remove(page->footQuestion()["id"].toString());  // the foot button deletes the active one
    EXPECT_EQ(toasts(toast), QStringList({"已删除人格「B」，当前人格：" + firstName, "已删除人格「" + firstName + "」，当前人格：C"}));
    EXPECT_EQ(names(), QStringList({"C"}));
    // One persona remains, so the foot button changes back from delete to reset.
    EXPECT_EQ(page->footLabel(), "重置伙伴");
}

TEST_F(PersonaPage, ResetWipesEveryRuleAndDayInOrder) {
    // Gives the persona a name and an identity that differ from the defaults, so the end of the
    // test can tell what a reset keeps (the name) from what it restores (the identity).
    store->updateActivePersona(QString("Keep"), QString("我的身份"));
    requests.answer = [](const QString& topic, const Json& payload) -> Json {
        // Two of the four entries are usable: the null id and the bare number 5 are skipped, while
        // 3 and "x" are each sent back in their own JSON type.
        if (actionOf(payload) == "list")
            return {{"ok", true}, {"rules", Json::array({{{"id", 3}}, {{"id", nullptr}}, 5, {{"id", "x"}}})}};
        // Of the three days the null one is skipped, and the numeric 20260309 is sent as the
        // string "20260309".
        if (actionOf(payload) == "diary")
            return {{"days", Json::array({{{"day", "2026-03-10"}}, {{"day", nullptr}}, {{"day", 20260309}}})}};
        return {{"ok", true}};
        (void)topic;
    };
    QSignalSpy toast(page.get(), &PersonaPageController::toast);
    pavlune::test::run(page->resetNow());
    // The order is fixed: list the rules, delete each, then ask for the diary and delete each day.
    // The unusable entries leave no request behind.
    EXPECT_EQ(requests.calls, QStringList({R"(proactive_task {"action":"list"})",
                                            R"(proactive_task {"action":"delete","id":3})",
                                            R"(proactive_task {"action":"delete","id":"x"})",
                                            R"(memory_event {"action":"diary"})",
                                            R"(memory_event {"action":"delete_day","day":"2026-03-10"})",
                                            R"(memory_event {"action":"delete_day","day":"20260309"})"}));
    EXPECT_EQ(toasts(toast), QStringList({"已重置，历史已清空"}));
    EXPECT_EQ(store->activePersona().name, "Keep");
    EXPECT_EQ(store->activePersona().identity, Persona::defaultPersona().identity);
}

// Each case scripts the backend differently and states which requests must go out and which single
// toast must follow. An exception ends the wipe at once, while a refusal is counted and the wipe
// goes on.
TEST_F(PersonaPage, ResetSaysWhatWasNotWiped) {
    const struct {
        const char* what;
        ScriptedRequests::Answer answer;
        QStringList calls;
        const char* toast;
    } cases[] = {
        {"nothing stored",
         [](const QString&, const Json& p) -> Json {
             // Empty lists still cost both list requests, but no deletion follows and the toast
             // reports full success.
             return actionOf(p) == "list" ? Json{{"ok", true}, {"rules", Json::array()}} : Json{{"days", Json::array()}};
         },
         {R"(proactive_task {"action":"list"})", R"(memory_event {"action":"diary"})"}, "已重置，历史已清空"},
        {"lists of another shape",
         [](const QString&, const Json&) -> Json { return Json{{"ok", false}, {"error", "x"}}; },
         {R"(proactive_task {"action":"list"})", R"(memory_event {"action":"diary"})"}, "已重置，历史已清空"},
        {"not connected", [](const QString&, const Json&) -> Json { throw BackendNotConnected(); },
         {R"(proactive_task {"action":"list"})"},
         "人格已重置，但历史清空失败：后端尚未就绪：进程未连接或连接失败。请点击离线状态条上的「重新连接」，或在设置里连接外部 TCP 桥。"},
        {"a time-out stops the rest",
         [](const QString&, const Json& p) -> Json {
             if (actionOf(p) == "list")
                 return {{"ok", true}, {"rules", Json::array({{{"id", 1}}, {{"id", 2}}})}};
             // Thrown by the first deletion, so rule 2 is not tried and the diary is not
             // requested. The toast carries the exception's own text.
             throw TimeoutError("proactive_task 请求超时（timeout 45 s）");
         },
         {R"(proactive_task {"action":"list"})", R"(proactive_task {"action":"delete","id":1})"},
         "人格已重置，但历史清空失败：proactive_task 请求超时（timeout 45 s）"},
        {"refused deletions are counted",
         [](const QString&, const Json& p) -> Json {
             if (actionOf(p) == "list")
                 return {{"ok", true}, {"rules", Json::array({{{"id", 1}}})}};
             if (actionOf(p) == "diary")
                 return {{"days", Json::array({{{"day", "2026-3-1"}}, {{"day", "2026-03-02"}}})}};
             // One of the two refusals: this day and rule 1 answer ok false, the day 2026-03-02
             // succeeds, and so the toast counts 2. The requests after each refusal show that the
             // loop carries on.
             if (actionOf(p) == "delete_day" && p["day"] == "2026-3-1")
                 return {{"ok", false}, {"error", "非法日期"}};
             return actionOf(p) == "delete" ? Json{{"ok", false}} : Json{{"ok", true}, {"deleted", 1}};
         },
         {R"(proactive_task {"action":"list"})", R"(proactive_task {"action":"delete","id":1})",
          R"(memory_event {"action":"diary"})", R"(memory_event {"action":"delete_day","day":"2026-3-1"})",
          R"(memory_event {"action":"delete_day","day":"2026-03-02"})"},
         "人格已重置，但有 2 项历史未能删除"},
    };
    for (const auto& c : cases) {
        // The controller is shared by the cases, so the log is emptied; otherwise earlier requests
        // would count against the next case.
        requests.calls.clear();
        requests.answer = c.answer;
        // The nullopt leaves the name as it is. The identity is changed again because the previous
        // case reset it, and an unchanged default would prove nothing.
        store->updateActivePersona(std::nullopt, QString("改过的身份"));
        QSignalSpy toast(page.get(), &PersonaPageController::toast);
        pavlune::test::run(page->resetNow());
        EXPECT_EQ(requests.calls, c.calls) << c.what;
        EXPECT_EQ(toasts(toast), QStringList({QString::fromUtf8(c.toast)})) << c.what;
        // Holds for the failing cases too: the persona itself is reset whether or not its history
        // could be wiped.
        EXPECT_EQ(store->activePersona().identity, Persona::defaultPersona().identity) << c.what;
    }
}

// The wipe must not depend on the controller that started it. The first request is held, the
// controller is destroyed, and the remaining requests still have to go out.
TEST_F(PersonaPage, AResetWhosePageClosedRunsToItsEndWithoutAToast) {
    requests.answer = [](const QString&, const Json& p) -> Json {
        if (actionOf(p) == "list")
            return {{"ok", true}, {"rules", Json::array({{{"id", 1}}})}};
        return actionOf(p) == "diary" ? Json{{"days", Json::array()}} : Json{{"ok", true}};
    };
    requests.hold = true;
    page->reset();
    // Proves the wipe is suspended in its first request before the controller goes; without this
    // the test could pass on a reset that had already finished.
    ASSERT_EQ(requests.waiting, 1);
    // This is the unique_ptr's reset(), which destroys the controller, not the controller's own
    // reset() called above through the arrow.
    page.reset();
    requests.release();
    // The three calls are the rule list, the deletion of rule 1 and the diary, whose empty list
    // leaves nothing more to send.
    EXPECT_TRUE(pavlune::test::spinUntil([&] { return requests.calls.size() == 3 && requests.waiting == 0; }));
}

// The extension keeps its case, and a name without a dot falls back to "jpg". A name ending in a
// dot gives an empty extension instead, which is then no image.
TEST(AvatarCopy, TheExtensionIsTheFileNamesOwn) {
    const struct {
        const char* path;
        const char* extension;
        bool image;
    } cases[] = {
        {"/home/u/Pictures/me.png", "png", true},
        {"/home/u/Pictures/me.JPG", "JPG", true},
        {"/home/u/my.pics/photo", "jpg", true},  // the dot of a folder is not the file's
        {"/home/u/a.b/c.tar.gz", "gz", false},
        {"/home/u/x.webp", "webp", true},
        {"/home/u/x.svg", "svg", false},
        {"/home/u/x.", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AvatarCopy::extensionOf(c.path), QString::fromUtf8(c.extension)) << c.path;
        // The image check ignores case: "JPG" passes although extensionOf() did not lower it.
        EXPECT_EQ(AvatarCopy::isImageExtension(AvatarCopy::extensionOf(c.path)), c.image) << c.path;
    }
    EXPECT_EQ(AvatarCopy::targetFor("/d/persona", "persona-1", "png"), "/d/persona/avatar_persona-1.png");
    // Each of the six characters in "../../" becomes an underscore, after the one that belongs to
    // the prefix, so an id cannot lead out of the folder.
    EXPECT_EQ(AvatarCopy::targetFor("/d/persona", "../../x", "png"), "/d/persona/avatar_______x.png");
}

TEST_F(PersonaPage, APickedImageIsCopiedUnderThePersonasFolder) {
    const QString id = store->activePersona().id;
    // The dot is in the folder's name and the file has none, so the target gets the fallback "jpg"
    // although the bytes are PNG.
    const QString picked = writePng(freshFolder("pictures.2026") + "/me", Qt::red);
    QSignalSpy toast(page.get(), &PersonaPageController::toast);
    page->pickAvatar(QUrl());  // a cancelled picker
    EXPECT_EQ(toast.size(), 0);
    pavlune::test::run(page->setAvatarNow(picked));
    const QString target = folder + "/avatar_" + id + ".jpg";
    EXPECT_EQ(store->activePersona().avatarPath, target);
    // The picture is copied byte for byte, not decoded and saved again.
    EXPECT_EQ(pavlune::test::fileBytes(target), pavlune::test::fileBytes(picked));
    EXPECT_EQ(toasts(toast), QStringList({"「" + store->activePersona().name + "」头像已更新"}));
    EXPECT_TRUE(page->customAvatar());
    const QString first = page->activeAvatar();
    EXPECT_TRUE(first.startsWith(QUrl::fromLocalFile(target).toString() + "?v="));

    // A new pick under the same name is a new address, so no cached picture of the old one shows.
    const QString again = writePng(freshFolder("pictures") + "/other.jpg", Qt::blue);
    pavlune::test::run(page->setAvatarNow(again));
    EXPECT_NE(page->activeAvatar(), first);

    // A removed file shows the default logo while the path stays set.
    QFile::remove(target);
    // activeAvatar() depends on the file being there, customAvatar() on the stored path, so the
    // two can disagree until the default is restored.
    EXPECT_EQ(page->activeAvatar(), "");
    EXPECT_TRUE(page->customAvatar());
    page->restoreDefaultAvatar();
    EXPECT_FALSE(page->customAvatar());
}

TEST_F(PersonaPage, PicturesThatAreNoImagesOrTooLargeAreRefused) {
    const QString pictures = freshFolder("pictures");
    // The extension passes here, so it is the content that has to be recognised as no picture.
    pavlune::test::writeFile(pictures + "/notes.png", "not a picture");
    pavlune::test::writeFile(pictures + "/script.sh", "#!/bin/sh");
    const QString large = writePng(pictures + "/large.png", Qt::green);
    {
        QFile file(large);
        // ReadWrite keeps the existing bytes. The file therefore still begins as a valid PNG when
        // it is stretched one byte past the limit, and its size is the reason for the refusal.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(AvatarCopy::kMaxBytes + 1));
    }
    const struct {
        QString path;
        const char* toast;
    } cases[] = {
        {pictures + "/notes.png", "头像设置失败：无法识别的图片文件"},
        {pictures + "/script.sh", "头像设置失败：只能选择图片文件（png、jpg、jpeg、gif、webp、bmp）"},
        {large, "头像设置失败：图片超过 20 MiB"},
        {pictures + "/missing.png", "头像设置失败：无法读取图片："},
    };
    for (const auto& c : cases) {
        QSignalSpy toast(page.get(), &PersonaPageController::toast);
        pavlune::test::run(page->setAvatarNow(c.path));
        ASSERT_EQ(toast.size(), 1);
        // Compared as a prefix because the message for the missing file goes on after its colon.
        EXPECT_TRUE(toast[0][0].toString().startsWith(QString::fromUtf8(c.toast))) << toast[0][0].toString().toStdString();
        EXPECT_FALSE(store->activePersona().avatarPath.has_value());
    }
    // A refusal also leaves no copy behind under the target name.
    EXPECT_FALSE(QFile::exists(folder + "/avatar_" + store->activePersona().id + ".png"));
}

// Tabs 0, 1 and 2 edit identity, personality and audience. Each tab has its own draft, which
// survives switching, and save() writes the current tab's draft alone.
TEST(IdentityPage, EachTabKeepsItsTextAndSavesOnlyItself) {
    PersonaStore store(std::make_shared<MemorySecretStore>());
    store.updateActivePersona(QString("小鹿"), QString("身份"), QString("个性"), QString("服务"));
    IdentityController page(store);
    EXPECT_EQ(page.tabLabels(), QStringList({"身份设定", "个性设定", "为谁服务"}));
    EXPECT_EQ(page.text(), "身份");
    EXPECT_EQ(page.personaLine(), "当前人格：小鹿");
    page.setText("  新的身份\n\n");
    page.setTab(1);
    EXPECT_EQ(page.fileLabel(), "PERSONALITY.md");
    EXPECT_EQ(page.hint(), "定义「怎么说话」：语气风格、表达节奏、主动性、幽默度。");
    page.setText("");
    QSignalSpy toast(&page, &IdentityController::toast);
    page.save();
    EXPECT_EQ(store.activePersona().identity, "身份");  // the other tab's edit is not written
    // An emptied text is stored as empty; it does not fall back to the earlier or default one.
    EXPECT_EQ(store.activePersona().personality, "");
    page.setTab(0);
    EXPECT_EQ(page.text(), "  新的身份\n\n");
    page.save();
    // Leading spaces and trailing line breaks are saved as typed, unlike persona names, which are
    // trimmed.
    EXPECT_EQ(store.activePersona().identity, "  新的身份\n\n");
    page.setTab(2);
    page.save();
    EXPECT_EQ(store.activePersona().audience, "服务");
    // One toast for each save(): personality, identity, then audience, which was saved without an
    // edit and kept its text.
    ASSERT_EQ(toast.size(), 3);
    EXPECT_EQ(toast[0][0].toString(), "已保存「个性设定」，将应用于后续对话");
    EXPECT_EQ(toast[2][0].toString(), "已保存「为谁服务」，将应用于后续对话");
    // An index outside the three tabs is ignored and the current tab stays.
    page.setTab(5);
    EXPECT_EQ(page.tab(), 2);
}

// Each tab has to be saved by itself, since save() covers one tab. With the three texts empty the
// prompt has to be empty as well, with no headings left over.
TEST(IdentityPage, EmptyTextsComposeAnEmptySystemText) {
    PersonaStore store(std::make_shared<MemorySecretStore>());
    IdentityController page(store);
    for (int tab = 0; tab < 3; ++tab) {
        page.setTab(tab);
        page.setText("");
        page.save();
    }
    EXPECT_EQ(store.composeSystemPrompt(), "");
}
