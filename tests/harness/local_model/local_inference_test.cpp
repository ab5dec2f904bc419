// The local-model driver over the real llama.cpp library and the tiny random-weight model that
// scripts/llama.sh builds. The text is random, so the tests check outcomes, never words.
#include "harness/local_model/local_inference.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "bridge/backend_client.h"
#include "harness/chat/chat_fixture.h"
#include "support/llama_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::LlamaServer;
using pavlune::test::run;

namespace {

// Passed where a model really has to load or generate; calls expected to be refused leave it out.
constexpr auto kLimit = std::chrono::seconds(180);

// Called from test bodies only, so SetUp has already skipped the test if the folder is not
// configured.
QString tinyModel() { return LlamaServer::llamaDir() + "/tiny.gguf"; }
QString libraryDir() { return LlamaServer::llamaDir() + "/lib"; }

// Digits weigh one token each in the planner's estimate and in the model's tokenizer: a system text
// this long leaves the planner 64 answer tokens, which keeps each generation short.
const QString kLongSystem = QString(1900, '7');

// The QFile closes when it goes out of scope, so the bytes are flushed before the caller hands the
// path to the driver.
QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = test::freshFolder("model") + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray tinyBytes() {
    QFile file(tinyModel());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Skips each test when no llama.cpp folder is configured. A skip in SetUp keeps the test body from
// running, so the bodies need no check of their own.
class LocalInferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (LlamaServer::llamaDir().isEmpty())
            GTEST_SKIP() << "PAVLUNE_LLAMA_DIR not configured (scripts/llama.sh)";
    }

    // Runs one generation to its end. The defaults are a short question after the long system
    // text, so a test names only what it changes.
    LocalInferenceResult generate(LocalInference& driver, const QString& path, const QString& user = "你好",
                                  const QString& system = kLongSystem, const QStringList& earlier = {}) {
        return run(driver.generate(path, user, system, earlier), kLimit);
    }
};

TEST_F(LocalInferenceTest, AnswersAndSwitchesModels) {
    LocalInference driver(libraryDir());
    const LocalInferenceResult first = generate(driver, tinyModel());
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_FALSE(first.text.isEmpty());
    // The driver strips the blanks around the answer; random text could otherwise begin or end
    // with them.
    EXPECT_EQ(first.text, first.text.trimmed());
    EXPECT_EQ(first.modelPath, tinyModel());
    EXPECT_EQ(driver.planner().metrics()["generations"], 1);

    // Another file: the first model is freed and the second answers.
    const QString copy = writeFile("copy.gguf", tinyBytes());
    const LocalInferenceResult second = generate(driver, copy);
    ASSERT_TRUE(second.ok) << second.error.toStdString();
    EXPECT_EQ(second.modelPath, copy);
    run(driver.dispose());
    // infer takes no path and so cannot load a model by itself. After dispose it can only report
    // that none is loaded.
    const LocalInferenceResult none = run(driver.infer("q", kLongSystem, {}));
    EXPECT_EQ(none.error, "端侧模型尚未加载");
}

TEST_F(LocalInferenceTest, FilesThatDoNotLoadAreClearFailures) {
    LocalInference driver(libraryDir());
    // Loads a good model first, so the steps below can tell a refusal that keeps it from a failed
    // load that loses it.
    ASSERT_TRUE(generate(driver, tinyModel()).ok);

    const QString missing = test::freshFolder("none") + "/absent.gguf";
    EXPECT_EQ(generate(driver, missing).error, "权重文件不存在：" + missing);

    // One byte short of 1 MiB: refused before anything is freed.
    const QString shortFile = writeFile("short.gguf", QByteArray(1048575, 'x'));
    // 1048575 is 1024 * 1024 - 1, the largest size that is still refused. The error states the
    // byte count, and the result names the file although nothing was loaded from it.
    const LocalInferenceResult refused = generate(driver, shortFile);
    EXPECT_EQ(refused.error, "权重文件不完整（1048575B），请重新下载");
    EXPECT_EQ(refused.modelPath, shortFile);
    // Succeeds only if the model loaded at the start is still there, since infer gets no path to
    // load from.
    const LocalInferenceResult stillLoaded = run(driver.infer("q", kLongSystem, {}), kLimit);
    EXPECT_TRUE(stillLoaded.ok) << stillLoaded.error.toStdString();

    // At 2 MiB the noise passes the size check and reaches the real loader. The fixed seed gives
    // the same bytes on every run.
    QByteArray noise(2 * 1024 * 1024, '\0');
    QRandomGenerator seeded(7);
    for (char& byte : noise)
        byte = static_cast<char>(seeded.bounded(256));
    const struct {
        // The truncated copy is cut at 1.5 MiB, also above the size floor, so it too fails inside
        // the loader and not at the size check.
        QString path;
    } broken[] = {{writeFile("truncated.gguf", tinyBytes().left(1536 * 1024))}, {writeFile("noise.gguf", noise)}};
    for (const auto& c : broken) {
        const LocalInferenceResult failed = generate(driver, c.path);
        EXPECT_FALSE(failed.ok);
        EXPECT_TRUE(failed.error.startsWith("加载 GGUF 失败：")) << failed.error.toStdString();
        // The reason llama.cpp logged follows the prefix.
        EXPECT_GT(failed.error.size(), QStringLiteral("加载 GGUF 失败：").size() + 4) << failed.error.toStdString();
        EXPECT_EQ(failed.modelPath, c.path);
    }
    // The failed load left no model; the next request loads again.
    EXPECT_EQ(run(driver.infer("q", kLongSystem, {})).error, "端侧模型尚未加载");
    EXPECT_TRUE(generate(driver, tinyModel()).ok);
}

TEST_F(LocalInferenceTest, AGenerateDuringALoadFailsAtOnceAndOverlappingOnesBothAnswer) {
    LocalInference driver(libraryDir());
    // A QCoro task starts running when it is created, so the load is already under way when the
    // second request arrives, although nothing has waited for the first.
    QCoro::Task<LocalInferenceResult> loading = driver.generate(tinyModel(), "a", kLongSystem, {});
    const LocalInferenceResult during = run(driver.generate(tinyModel(), "b", kLongSystem, {}));
    EXPECT_EQ(during.error, "模型正在加载中，请稍候");
    // The refused request must not disturb the load it ran into.
    EXPECT_TRUE(run(std::move(loading), kLimit).ok);

    // The model is loaded now, so neither request meets a load. Both are started before either is
    // awaited, which makes them overlap.
    QCoro::Task<LocalInferenceResult> one = driver.generate(tinyModel(), "一", kLongSystem, {});
    QCoro::Task<LocalInferenceResult> two = driver.generate(tinyModel(), "二", kLongSystem, {});
    const LocalInferenceResult first = run(std::move(one), kLimit);
    const LocalInferenceResult second = run(std::move(two), kLimit);
    EXPECT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_TRUE(second.ok) << second.error.toStdString();
    // The first answer and the two overlapping ones; the request refused during the load is not
    // counted.
    EXPECT_EQ(driver.planner().metrics()["generations"], 3);
}

TEST_F(LocalInferenceTest, ALongHistoryIsShortenedAndAnOversizedQuestionRefused) {
    LocalInference driver(libraryDir());
    QStringList earlier;
    for (int i = 0; i < 400; ++i)
        earlier << QStringLiteral("用户：第 %1 条很长的历史消息，内容是关于天气、旅行和美食的闲聊。").arg(i);
    // The 400 lines come to more than 13000 characters and the system text adds 3000, far beyond a
    // 2048-token context. An answer is possible only if the driver drops part of them.
    const LocalInferenceResult answered = generate(driver, tinyModel(), "你好", QString(3000, u'长'), earlier);
    EXPECT_TRUE(answered.ok) << answered.error.toStdString();

    // The question itself is not shortened: 4000 characters cannot fit, so the request fails with
    // a reason.
    const LocalInferenceResult refused = generate(driver, tinyModel(), QString(4000, u'问'));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.startsWith("端侧推理失败：提问过长")) << refused.error.toStdString();
}

TEST_F(LocalInferenceTest, AMissingLibraryFailsOnlyTheLocalBranch) {
    // The folder holds no library while the model file is good, so the error can only come from
    // loading the library. It arrives as a result, not as an exception.
    LocalInference driver(test::freshFolder("nolib"));
    const LocalInferenceResult failed = generate(driver, tinyModel());
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.error.startsWith("加载 GGUF 失败：无法载入 llama.cpp 库")) << failed.error.toStdString();
}

TEST_F(LocalInferenceTest, TheProcessHasOneDriver) {
    // Holding the first pointer keeps that driver alive during the second call, so the comparison
    // is with a living object.
    const std::shared_ptr<LocalInference> one = LocalInference::instance();
    EXPECT_EQ(LocalInference::instance(), one);
    EXPECT_EQ(LocalInference::defaultLibraryDir(), libraryDir());
}

// A local chat turn through the screens' bridge client.
class LocalChatTest : public test::ChatFixture {
protected:
    // The check precedes the base SetUp, so a skipped test starts no backend and leaves the client
    // null.
    void SetUp() override {
        if (LlamaServer::llamaDir().isEmpty())
            GTEST_SKIP() << "PAVLUNE_LLAMA_DIR not configured (scripts/llama.sh)";
        ChatFixture::SetUp();
        // The client receives a plain pointer through the coroutine; the fixture keeps ownership
        // of the backend.
        client = std::make_unique<BackendClient>(
            [this]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
        run(client->connect());
    }
    // A member of the derived class is destroyed before the members of the base fixture.
    std::unique_ptr<BackendClient> client;
};

TEST_F(LocalChatTest, ChatWithALocalModelAnswersStreamsAndStoresBothTurns) {
    // The long system text keeps this turn short too, as in the driver tests.
    const Json payload = {{"text", "讲个故事"},
                          {"session_id", "local"},
                          {"model_kind", "local"},
                          {"system", u8(kLongSystem)},
                          {"local_model_path", u8(tinyModel())}};
    const BridgeEnvelope reply = run(client->sendControl("chat", payload), kLimit);
    ASSERT_EQ(reply.payload["ok"], true) << reply.payload.dump();
    EXPECT_EQ(reply.payload["engine"], "llama.cpp[tiny.gguf]");
    const QString answer = qs(reply.payload["reply"]);
    ASSERT_FALSE(answer.isEmpty());
    // Streamed pieces may arrive after the reply, so the test waits until they join to exactly the
    // stored answer.
    ASSERT_TRUE(test::spinUntil([&] { return tokens().join("") == answer; })) << tokens().join("|").toStdString();
    const Json turns = store->readRecordsNow("turns");
    ASSERT_EQ(turns.size(), 2u);
    // The user's turn is stored before the answer.
    EXPECT_EQ(turns[0]["text"], "讲个故事");
    EXPECT_EQ(turns[1]["text"], u8(answer));
}

}  // namespace
