/*
 * Exercises ModelRegistry, which merges cloud entries from a JSON file, local weight files, the
 * free models and the built-in engine into one list with one selection. Keys go through a scripted
 * secret store that can be told to refuse, and after a change the tests look at the registry, the
 * raw file and the key store. The backend's ChatParams is asked the same question from the same
 * file and keys, so a difference between what the registry offers and what the backend uses shows
 * up.
 */
#include "services/model_registry.h"

#include <QFile>
#include <QSettings>

#include "harness/chat/chat_params.h"
#include "harness/models/free_models.h"
#include "harness/store/harness_store.h"
#include "services/scripted_secret_store.h"
#include "support/backend_fixture.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::ScriptedSecretStore;

namespace {

const char* const kFile = ModelRegistry::kFile;

class ModelRegistryTest : public test::StoreFixture {
protected:
    // Every call builds a new registry over the same file store and key store, so a second load
    // acts like a restart: only what was saved carries over.
    std::unique_ptr<ModelRegistry> load() { return run(ModelRegistry::load(*store, secrets)); }

    // A missing file gives empty bytes, which the tests take as the sign that nothing was written.
    QByteArray fileBytes() const {
        QFile file(store->file(kFile));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void touch(const QString& relative, qint64 size = 4) const {
        QFile file(store->file(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'g'));
    }

    // Builds ChatParams anew for each call, so it sees the file as last saved and not the
    // registry's memory.
    Json backendParams() const { return run(ChatParams(*store, secrets.get()).selected()); }

    std::shared_ptr<ScriptedSecretStore> secrets = std::make_shared<ScriptedSecretStore>();
};

QStringList idsOf(const QList<ModelEntry>& entries) {
    QStringList ids;
    for (const ModelEntry& entry : entries)
        ids << entry.id;
    return ids;
}

TEST_F(ModelRegistryTest, AFreshInstallListsTheFreeModelsAndTheEngine) {
    auto registry = load();
    const QList<ModelEntry> entries = registry->entries();
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(
        idsOf(entries),
        (QStringList{"kilo-free:kilo-auto/free", "kilo-free:liquid/lfm-3-1.7b:free",
                     "kilo-free:baidu/ernie-5.5-flash-preview:free", "kilo-free:cohere/north-mini-code:free",
                     "kilo-free:particle-ai/particle-1:free",
                     "kilo-free:nvidia/nemotron-3-nano-omni-30b-a3b-reasoning:free", "builtin-agent-loop"}));
    EXPECT_EQ(entries[2].name, "文心 ERNIE 5.5 Flash");
    EXPECT_TRUE(entries[0].apiBase.value_or("").endsWith("/api/gateway"));
    EXPECT_EQ(registry->selectedId(), "builtin-agent-loop");
    EXPECT_EQ(registry->chatParams(), (Json{{"model", "builtin-agent-loop"}, {"model_kind", "builtin"}}));
    EXPECT_EQ(backendParams()["model_kind"], "builtin");
    EXPECT_TRUE(fileBytes().isEmpty()) << "loading writes nothing";
}

TEST_F(ModelRegistryTest, AddCloudTrimsEncodesSelectsAndKeepsTheKeyOutOfTheFile) {
    auto registry = load();
    // The spaces and both trailing slashes are cut from the base, and the blank name falls back to
    // the model name.
    EXPECT_EQ(run(registry->addCloud("  https://api.example.com/v1//  ", " sk-1 ", " deepseek-chat ", " ")),
              std::nullopt);
    const QString id = "cloud:https%3A%2F%2Fapi.example.com%2Fv1:deepseek-chat";
    ASSERT_EQ(registry->entries().first().id, id);
    const ModelEntry entry = registry->entries().first();
    EXPECT_EQ(entry.name, "deepseek-chat");
    EXPECT_EQ(entry.apiBase.value_or(""), "https://api.example.com/v1");
    EXPECT_EQ(entry.apiKey.value_or(""), "sk-1");
    EXPECT_EQ(registry->selectedId(), id);
    // The colon of the URL is escaped as %3A, which leaves just the two that separate the parts of
    // the id.
    EXPECT_EQ(id.count(':'), 2);

    EXPECT_FALSE(fileBytes().contains("sk-1"));
    const Json file = store->readJsonNow(kFile);
    EXPECT_EQ(file["selected_id"], u8(id));
    EXPECT_EQ(file["cloud"][0]["api_key_ref"], u8("pavlune.model_key." + id + ".v1"));
    EXPECT_EQ(run(secrets->read("pavlune.model_key." + id + ".v1")).value_or(""), "sk-1");

    // Without the trailing slashes this base still gives the same id, so the entry is replaced:
    // one entry, new name, new key.
    EXPECT_EQ(run(registry->addCloud("https://api.example.com/v1", "sk-2", "deepseek-chat", "DS")),
              std::nullopt);
    ASSERT_EQ(registry->cloudEntries().size(), 1);
    EXPECT_EQ(registry->cloudEntries()[0].name, "DS");
    EXPECT_EQ(registry->cloudEntries()[0].apiKey.value_or(""), "sk-2");
    EXPECT_EQ(run(ModelRegistry::load(*store, secrets))->selected().apiKey.value_or(""), "sk-2");
}

TEST_F(ModelRegistryTest, AddCloudRefusesIncompleteInput) {
    auto registry = load();
    // " / " is left empty once spaces and slashes are cut, so it counts as missing.
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {" / ", "k", "m", "请填写 API Base URL"},
        {"https://a", "  ", "m", "请填写 API Key"},
        {"https://a", "k", "", "请填写模型名称（如 deepseek-chat）"},
    };
    for (const auto& [base, key, model, message] : cases)
        EXPECT_EQ(run(registry->addCloud(base, key, model, "")).value_or(""), QString::fromUtf8(message));
    EXPECT_TRUE(registry->cloudEntries().isEmpty());
    EXPECT_TRUE(fileBytes().isEmpty());
}

TEST_F(ModelRegistryTest, ARefusingKeyStoreLeavesFileAndKeyAsTheyWere) {
    auto registry = load();
    ASSERT_EQ(run(registry->addCloud("https://a", "sk-old", "m", "")), std::nullopt);
    const QByteArray before = fileBytes();
    const QString id = registry->selectedId();
    // Only writes are refused; the read below still returns the old key.
    secrets->refuse = true;
    const std::optional<QString> error = run(registry->addCloud("https://a", "sk-new", "m", "new name"));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isEmpty());
    // The new key has to be stored before file or memory change; otherwise a refusal would leave
    // the new name or key behind in one of them.
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(run(secrets->read(ModelEntry::keyReference(id))).value_or(""), "sk-old");
    EXPECT_EQ(registry->cloudEntries()[0].apiKey.value_or(""), "sk-old");
    EXPECT_EQ(registry->cloudEntries()[0].name, "m");

    // A selection change still saves: the keys already in the store need no new write.
    run(registry->setSelected("builtin-agent-loop"));
    EXPECT_EQ(store->readJsonNow(kFile)["selected_id"], "builtin-agent-loop");
}

TEST_F(ModelRegistryTest, AClearKeyMovesToTheKeyStoreOnlyOnceTheStoreHoldsIt) {
    // An entry with its key in clear text and no api_key_ref. The additional brace level makes
    // "cloud" an array with one object.
    const Json legacy = {{"cloud",
                          {{{"id", "cloud:x"},
                            {"name", "X"},
                            {"api_base", "https://x"},
                            {"api_key", "sk-clear"},
                            {"model_id", "mx"}}}},
                         {"selected_id", "cloud:x"}};
    store->writeJsonNow(kFile, legacy);

    secrets->refuse = true;
    auto refused = load();
    // The key still works from memory although it could not be moved.
    EXPECT_EQ(refused->selected().apiKey.value_or(""), "sk-clear");
    EXPECT_EQ(store->readJsonNow(kFile), legacy) << "the key stays in the file while the store refuses it";

    secrets->refuse = false;
    auto registry = load();
    EXPECT_EQ(registry->selectedId(), "cloud:x");
    EXPECT_EQ(registry->chatParams()["api_key"], "sk-clear");
    // This load both moved the key and rewrote the file: the clear field is gone and a reference
    // stands in its place.
    const Json file = store->readJsonNow(kFile);
    EXPECT_FALSE(file["cloud"][0].contains("api_key"));
    EXPECT_EQ(file["cloud"][0]["api_key_ref"], "pavlune.model_key.cloud:x.v1");
    EXPECT_EQ(file["selected_id"], "cloud:x");
    EXPECT_EQ(run(secrets->read("pavlune.model_key.cloud:x.v1")).value_or(""), "sk-clear");
    EXPECT_EQ(backendParams()["api_key"], "sk-clear");
}

TEST_F(ModelRegistryTest, SelectionRepairAndRemoval) {
    // One entry without a key, one that is no object and one with an empty id; the latter two are
    // dropped on loading.
    store->writeJsonNow(kFile, {{"cloud",
                                 {{{"id", "cloud:nokey"}, {"api_base", "https://n"}, {"model_id", "m"}},
                                  "not an entry",
                                  {{"id", ""}}}},
                                {"selected_id", "cloud:nokey"}});
    auto registry = load();
    EXPECT_EQ(registry->cloudEntries().size(), 1);
    EXPECT_EQ(registry->cloudEntries()[0].name, "云端模型");
    // A cloud model without a key cannot stay selected, so the engine takes over, in memory only.
    EXPECT_EQ(registry->selectedId(), "builtin-agent-loop");
    EXPECT_EQ(store->readJsonNow(kFile)["selected_id"], "cloud:nokey") << "the repair is not written";

    run(registry->setSelected("nothing-like-this"));
    EXPECT_EQ(registry->selectedId(), "builtin-agent-loop");

    ASSERT_EQ(run(registry->addCloud("https://a", "sk", "m", "")), std::nullopt);
    const QString id = registry->selectedId();
    run(registry->removeCloud(id));
    EXPECT_EQ(registry->selectedId(), "builtin-agent-loop");
    // The entry left is cloud:nokey. Removing the selected model also deletes its key and, unlike
    // the repair above, saves the new selection.
    EXPECT_EQ(registry->cloudEntries().size(), 1);
    EXPECT_FALSE(run(secrets->read(ModelEntry::keyReference(id))));
    EXPECT_EQ(store->readJsonNow(kFile)["selected_id"], "builtin-agent-loop");
}

TEST_F(ModelRegistryTest, LocalFilesAreListedOncePerNameAndResolvedAlikeByTheBackend) {
    // The same name lies in both folders, and the one in downloads is listed. Its 2202010 bytes
    // divided by 1048576 give the 2.1 MB in the subtitle.
    touch("downloads/shared.gguf", 2 * 1048576 + 104858);
    touch("models/shared.gguf");
    touch("models/Model.Q4.GGUF");
    touch("models/x.gguf.part");
    touch("models/.bin");
    touch("downloads/notes.txt");
    auto registry = load();
    const QList<ModelEntry> local = registry->localEntries();
    // x.gguf.part and notes.txt are left out, while .GGUF counts as a weight file like .gguf.
    ASSERT_EQ(idsOf(local), (QStringList{"local:.bin", "local:Model.Q4.GGUF", "local:shared.gguf"}));
    // Only the last suffix is cut, whatever its case, and a name that is nothing but a suffix
    // stays whole.
    EXPECT_EQ(local[0].name, ".bin");
    EXPECT_EQ(local[1].name, "Model.Q4");
    EXPECT_EQ(local[2].path.value_or(""), store->sub("downloads") + "/shared.gguf");
    EXPECT_EQ(local[2].subtitle(), "本地权重 · 2.1 MB · 需端侧推理运行时");
    EXPECT_EQ(local[2].displayName(), "shared（本地）");

    for (const QString& id : {QString("local:shared.gguf"), QString("local:Model.Q4.GGUF")}) {
        run(registry->setSelected(id));
        EXPECT_EQ(registry->chatParams()["local_model_path"], backendParams()["local_model_path"])
            << id.toStdString();
        EXPECT_EQ(backendParams()["model_kind"], "local") << id.toStdString();
    }
    EXPECT_EQ(backendParams()["local_model_path"], u8(store->sub("models") + "/Model.Q4.GGUF"));
}

TEST_F(ModelRegistryTest, RegistryAndBackendAgreeOnEverySelectionForm) {
    // The host ends in a slash, yet the base expected below has a single one before "api". The
    // setting outlives the registry, so it is removed at the end.
    QSettings().setValue(kFreeGatewayHostSetting, "https://gateway.test/");
    touch("downloads/w.gguf");
    auto registry = load();
    ASSERT_EQ(run(registry->addCloud("https://c.test/v1", "sk-c", "mc", "")), std::nullopt);
    // One id of each form. The engine comes last, which the check right after the loop relies on.
    const QStringList ids = {registry->cloudEntries()[0].id, "local:w.gguf", kBuiltinFreeModels[3].id(),
                             "builtin-agent-loop"};
    for (const QString& id : ids) {
        run(registry->setSelected(id));
        ASSERT_EQ(registry->selectedId(), id);
        const Json mine = registry->chatParams();
        const Json backend = backendParams();
        SCOPED_TRACE(mine.dump() + " / " + backend.dump());
        EXPECT_EQ(mine["model_kind"], backend["model_kind"]);
        for (const char* key : {"api_base", "api_key", "model", "free", "local_model_path"}) {
            // The backend may leave a field out; whatever it does give must equal the registry's
            // value.
            if (backend.contains(key)) {
                EXPECT_EQ(mine[key], backend[key]) << key;
            }
        }
    }
    EXPECT_EQ(registry->chatParams(), (Json{{"model", "builtin-agent-loop"}, {"model_kind", "builtin"}}));
    run(registry->setSelected(kBuiltinFreeModels[3].id()));
    // A free model travels as a cloud model with an empty key; its name is the id without the
    // "kilo-free:" prefix.
    EXPECT_EQ(registry->chatParams(), (Json{{"api_base", "https://gateway.test/api/gateway"},
                                            {"api_key", ""},
                                            {"model", "cohere/north-mini-code:free"},
                                            {"model_kind", "cloud"},
                                            {"free", true}}));
    QSettings().remove(kFreeGatewayHostSetting);
}

TEST_F(ModelRegistryTest, DisplayNamesAndSubtitles) {
    ModelEntry cloud;
    cloud.name = "C";
    cloud.kind = ModelKind::cloud;
    cloud.apiBase = "https://c";
    cloud.modelName = "m";
    const ModelEntry free = ModelEntry::builtinFreeEntries()[0];
    const ModelEntry engine = ModelEntry::builtinEngine();
    // The kind is left at its default, which the expected subtitle shows to be local; with no file
    // behind the entry the size is left out.
    ModelEntry local;
    local.name = "L";
    EXPECT_EQ(cloud.displayName(), "C（云端）");
    EXPECT_EQ(cloud.subtitle(), "OpenAI 兼容 API · https://c · m");
    EXPECT_EQ(free.displayName(), "Kilo Auto 免费路由（云端·免费）");
    EXPECT_EQ(free.subtitle(), "免费·无需密钥 · Kilo 网关 OpenAI 兼容 · kilo-auto/free");
    EXPECT_EQ(engine.displayName(), "PVA 内置引擎（本地）");
    EXPECT_EQ(engine.subtitle(), "内置 AgentLoop · 表达式 / 工具 / 记忆 / 自检，离线可用");
    EXPECT_EQ(local.subtitle(), "本地权重 · 需端侧推理运行时");
}

}  // namespace
