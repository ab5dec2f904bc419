/*
 * Checks that PersonaStore keeps settings and personas in memory and saves them as one JSON record
 * under a single key of a secret store. Loading reads that record leniently, replacing what it
 * cannot use with defaults and writing nothing back. The setters and persona operations change the
 * memory first and then save the whole record. The scripted store counts the writes and can refuse
 * them, which lets the tests tell a skipped save from a failed one.
 */
#include "services/persona_store.h"

#include <QSignalSpy>

#include "services/scripted_secret_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::ScriptedSecretStore;

namespace {

const QString kKey = PersonaStore::kKey;
const QString kDefaultName = "工作区里的工程师人格（AI）";

class PersonaStoreTest : public ::testing::Test {
protected:
    // Writes through the base class so that the scripted store's write counter stays untouched,
    // and a later count of 0 really speaks for the store under test.
    std::unique_ptr<PersonaStore> loadWith(const Json& record) {
        run(secrets->MemorySecretStore::write(kKey, qs(record.dump())));
        return run(PersonaStore::load(secrets));
    }

    // Gives a null Json when nothing has been saved, so a test can index or compare the result
    // without checking for the key first.
    Json stored() {
        const std::optional<QString> text = run(secrets->read(kKey));
        return text ? Json::parse(text->toStdString()) : Json();
    }

    std::shared_ptr<ScriptedSecretStore> secrets = std::make_shared<ScriptedSecretStore>();
};

TEST_F(PersonaStoreTest, NoRecordGivesTheFreshValues) {
    auto store = run(PersonaStore::load(secrets));
    EXPECT_EQ(store->personas().size(), 1);
    EXPECT_EQ(store->activePersonaId(), "persona-default");
    EXPECT_EQ(store->activePersona().name, kDefaultName);
    EXPECT_EQ(store->aiName(), "PVA");
    // A fresh store has a default persona, yet its system prompt stays empty: the prompt is not
    // composed merely by loading.
    EXPECT_EQ(store->systemPrompt(), "");
    EXPECT_EQ(secrets->writes, 0);

    const Json record = store->toJson();
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys.push_back(it.key());
    // Vectors are compared, so the order of the keys counts as well as their names. A new setting
    // has to be added here at its place in the record.
    EXPECT_EQ(keys, (std::vector<std::string>{"selectedModelId",
                                              "systemPrompt",
                                              "temperature",
                                              "topP",
                                              "maxTokens",
                                              "language",
                                              "themeMode",
                                              "voiceName",
                                              "voiceShortName",
                                              "permissionFiles",
                                              "permissionNotifications",
                                              "modelName",
                                              "modelNameLocked",
                                              "workspaceRoot",
                                              "sandboxEnvironment",
                                              "displayName",
                                              "aiName",
                                              "avatarPath",
                                              "personas",
                                              "activePersonaId",
                                              "taskLastRun"}));
    EXPECT_EQ(record["temperature"], 0.7);
    EXPECT_EQ(record["maxTokens"], 2048);
    EXPECT_EQ(record["language"], "简体中文");
    EXPECT_EQ(record["themeMode"], "浅色");
    EXPECT_EQ(record["sandboxEnvironment"], "内置沙箱");
    EXPECT_EQ(record["displayName"], "个人");
    // An unset optional value is written as null and its key stays in the record.
    EXPECT_TRUE(record["modelName"].is_null());
    EXPECT_EQ(record["taskLastRun"], Json::object());
}

TEST_F(PersonaStoreTest, LoadingReadsEachKeyByItsOwnRule) {
    struct Case {
        Json record;
        std::function<void(PersonaStore&)> check;
    };
    // Numbers may come as text and lose their fraction where an integer is wanted: "4096" and
    // 4096.7 both give 4096, while "abc" falls back to 2048. Flags are stricter: just a JSON true
    // counts, so "true" and 1 read as false.
    const Case cases[] = {
        {{{"maxTokens", "4096"}}, [](PersonaStore& s) { EXPECT_EQ(s.maxTokens(), 4096); }},
        {{{"maxTokens", 4096.7}}, [](PersonaStore& s) { EXPECT_EQ(s.maxTokens(), 4096); }},
        {{{"maxTokens", "abc"}}, [](PersonaStore& s) { EXPECT_EQ(s.maxTokens(), 2048); }},
        {{{"temperature", "0.5"}}, [](PersonaStore& s) { EXPECT_DOUBLE_EQ(s.temperature(), 0.5); }},
        {{{"temperature", "hot"}}, [](PersonaStore& s) { EXPECT_DOUBLE_EQ(s.temperature(), 0.7); }},
        {{{"topP", 0.25}}, [](PersonaStore& s) { EXPECT_DOUBLE_EQ(s.topP(), 0.25); }},
        {{{"permissionNotifications", "true"}},
         [](PersonaStore& s) { EXPECT_FALSE(s.permissionNotifications()); }},
        {{{"permissionNotifications", true}},
         [](PersonaStore& s) { EXPECT_TRUE(s.permissionNotifications()); }},
        {{{"modelNameLocked", 1}}, [](PersonaStore& s) { EXPECT_FALSE(s.modelNameLocked()); }},
        {{{"language", nullptr}, {"themeMode", 3}},
         [](PersonaStore& s) {
             // Null means the default for a text setting, but a value of another type is turned
             // into text, so 3 becomes "3".
             EXPECT_EQ(s.language(), "简体中文");
             EXPECT_EQ(s.themeMode(), "3");
         }},
        {{{"workspaceRoot", "/w"}, {"modelName", nullptr}},
         [](PersonaStore& s) {
             EXPECT_EQ(s.workspaceRoot().value_or(""), "/w");
             EXPECT_FALSE(s.modelName());
         }},
        {{{"personas", Json::array()}},
         [](PersonaStore& s) {
             // The list of personas never loads empty: an empty array brings the default persona
             // back.
             ASSERT_EQ(s.personas().size(), 1);
             EXPECT_EQ(s.personas()[0].id, "persona-default");
         }},
        {{{"personas", {1, "x"}}},
         [](PersonaStore& s) {
             // Entries that are not objects are dropped. Here that leaves none, so the default
             // persona steps in as it does for an empty array.
             ASSERT_EQ(s.personas().size(), 1);
             EXPECT_EQ(s.personas()[0].name, kDefaultName);
         }},
        {{{"personas", {{{"id", "a"}, {"createdAt", "12"}}, {{"id", "b"}, {"name", "B"}}}},
          {"activePersonaId", "nobody"}},
         [](PersonaStore& s) {
             // An active id that matches no persona falls back to the first one, here "a". That
             // entry also lacks a name and has its creation time as text, giving the placeholder
             // name and the number 12.
             ASSERT_EQ(s.personas().size(), 2);
             EXPECT_EQ(s.personas()[0].name, "未命名人格");
             EXPECT_EQ(s.personas()[0].createdAt, 12);
             EXPECT_EQ(s.activePersonaId(), "a");
         }},
        {{{"avatarPath", "/a.png"}, {"personas", {{{"id", "p"}, {"name", "P"}}}}, {"activePersonaId", "p"}},
         [](PersonaStore& s) { EXPECT_EQ(s.activePersona().avatarPath.value_or(""), "/a.png"); }},
        {{{"taskLastRun", {{"7", "2026-01-02"}, {"8", 5}}}},
         [](PersonaStore& s) {
             EXPECT_EQ(s.taskLastRun().value("7"), "2026-01-02");
             EXPECT_EQ(s.taskLastRun().value("8"), "5");
         }},
        {{{"systemPrompt", "kept as stored"}},
         [](PersonaStore& s) { EXPECT_EQ(s.systemPrompt(), "kept as stored"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.dump());
        auto store = loadWith(c.record);
        c.check(*store);
    }
    // Even the cases that fell back to defaults must not be written back, or merely opening the
    // store would overwrite the user's record.
    EXPECT_EQ(secrets->writes, 0) << "loading saves nothing";
}

TEST_F(PersonaStoreTest, AnUnreadableRecordGivesTheFreshStore) {
    run(secrets->MemorySecretStore::write(kKey, "{not json"));
    auto store = run(PersonaStore::load(secrets));
    EXPECT_EQ(store->maxTokens(), 2048);
    EXPECT_EQ(store->activePersonaId(), "persona-default");
}

TEST_F(PersonaStoreTest, PersonaOperationsKeepNameAvatarAndPromptInStep) {
    auto store = run(PersonaStore::load(secrets));
    QSignalSpy changed(store.get(), &PersonaStore::changed);

    // A name of blanks alone is refused before anything changes, hence no signal and no save.
    store->addPersona("   ");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(secrets->writes, 0);

    // The name is trimmed and the new persona becomes active at once, so the AI name follows it.
    // The whole operation gives one signal and one save.
    store->addPersona(" Ada ");
    ASSERT_EQ(store->personas().size(), 2);
    // A copy, because the store's list changes below; its id is still needed after this persona
    // has been renamed and removed.
    const Persona ada = store->personas()[1];
    EXPECT_EQ(ada.name, "Ada");
    EXPECT_EQ(ada.createdAt, 0);
    EXPECT_TRUE(ada.id.startsWith("persona-"));
    EXPECT_EQ(store->activePersonaId(), ada.id);
    EXPECT_EQ(store->aiName(), "Ada");
    EXPECT_EQ(store->systemPrompt(), "");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(stored()["aiName"], "Ada");

    // An unknown id is ignored: the active persona, the signal count and the write count stay as
    // they were.
    store->setActivePersonaId("persona-nobody");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(secrets->writes, 1);

    // The map form changes the keys it is given. A blank name does not replace the old one, so
    // "Ada" stays, while the identity is trimmed to "x" and the prompt is composed again.
    store->updateActivePersona(QVariantMap{{"name", "  "}, {"identity", " x "}});
    EXPECT_EQ(store->aiName(), "Ada");
    EXPECT_EQ(store->systemPrompt(), "你是Ada。\n【身份设置】\nx");
    EXPECT_EQ(store->composeSystemPrompt(), store->systemPrompt());

    // In this overload nullopt means leave unchanged, so the identity "x" survives. Sections are
    // joined by an empty line and appear in a fixed order.
    store->updateActivePersona(QString("Bea"), std::nullopt, QString("冷静"), QString("你"));
    EXPECT_EQ(store->systemPrompt(), "你是Bea。\n【身份设置】\nx\n\n【个性设定】\n冷静\n\n【为谁服务】\n你");

    store->setActivePersonaAvatar("/bea.png");
    EXPECT_EQ(store->avatarPath().value_or(""), "/bea.png");

    // Resetting brings back the preset texts but keeps the name. The prompt therefore opens with
    // Bea, while the preset identity below it still says PVA.
    store->resetActivePersona();
    EXPECT_EQ(store->activePersona().name, "Bea");
    EXPECT_TRUE(store->systemPrompt().startsWith("你是Bea。\n【身份设置】\n名字：PVA\n"));

    // Switching takes over the name and avatar of the chosen persona. The default one has no
    // avatar, so Bea's path must not linger.
    store->setActivePersonaId("persona-default");
    EXPECT_EQ(store->aiName(), kDefaultName);
    EXPECT_FALSE(store->avatarPath());

    // Removing the active persona activates one that remains. Removing the last one creates the
    // default persona again, so there is always one to be active.
    store->removePersona("persona-default");
    EXPECT_EQ(store->activePersonaId(), ada.id);
    EXPECT_EQ(store->aiName(), "Bea");
    store->removePersona(ada.id);
    ASSERT_EQ(store->personas().size(), 1);
    EXPECT_EQ(store->activePersonaId(), "persona-default");
    EXPECT_EQ(store->aiName(), kDefaultName);

    const int before = secrets->writes;
    store->removePersona("no-such-id");
    EXPECT_EQ(secrets->writes, before + 1) << "removing an unknown id still saves";
    EXPECT_EQ(stored(), store->toJson());
}

TEST_F(PersonaStoreTest, SettersSaveTheWholeRecordAndARepeatedTaskDaySavesNothing) {
    auto store = run(PersonaStore::load(secrets));
    store->setThemeMode("深色");
    store->setVoice("晓晓", "zh-CN-XiaoxiaoNeural");
    store->setWorkspaceRoot("/work");
    // A null QVariant clears the path, which is why the reloaded store has no workspace root.
    store->setWorkspaceRoot(QVariant());
    store->setSandboxEnvironment("远端沙箱（SSH）");
    store->setTaskLastRun("3", "2026-12-14");
    const int writes = secrets->writes;
    // The same task with the same day is no change, so it costs no write; the count taken just
    // before proves it.
    store->setTaskLastRun("3", "2026-12-14");
    EXPECT_EQ(secrets->writes, writes);

    auto reloaded = run(PersonaStore::load(secrets));
    EXPECT_EQ(reloaded->toJson(), store->toJson());
    EXPECT_EQ(reloaded->themeMode(), "深色");
    EXPECT_EQ(reloaded->voiceShortName(), "zh-CN-XiaoxiaoNeural");
    EXPECT_FALSE(reloaded->workspaceRoot());
    EXPECT_EQ(reloaded->taskLastRun().value("3"), "2026-12-14");
}

TEST_F(PersonaStoreTest, ARefusedSaveIsSignalledAndTheNextChangeSavesTheWholeRecord) {
    auto store = run(PersonaStore::load(secrets));
    QSignalSpy failed(store.get(), &PersonaStore::saveFailed);
    secrets->refuse = true;
    store->setLanguage("English");
    // The refusal is reported after the setter has returned, so the signal is awaited.
    ASSERT_TRUE(test::spinUntil([&] { return failed.count() == 1; }));
    EXPECT_FALSE(failed[0][0].toString().isEmpty());
    // A refused save does not roll back the memory: the new language stays in use although the key
    // store holds no record.
    EXPECT_EQ(store->language(), "English");
    EXPECT_FALSE(run(secrets->read(kKey)));

    secrets->refuse = false;
    // Saving the whole record repairs the earlier loss: the language goes out together with the
    // theme, without being set again.
    store->setThemeMode("深色");
    EXPECT_EQ(stored()["language"], "English");
    EXPECT_EQ(stored()["themeMode"], "深色");
    EXPECT_EQ(failed.count(), 1);
}

}  // namespace
