/*
 * Checks the way from stored conversation turns to a knowledge pack, and the "distill" requests
 * built on it. The first group calls KnowledgePack directly with hand-made turns and pairs: turns
 * are paired, pairs are condensed into topics and preferences, and names are built from a time.
 * The DistillTest group goes through dispatch with a real store, so it seeds "turns" records or
 * files in the "models" folder first and then reads replies and written files back. Many replies
 * are compared by their dumped text, which pins the order of the keys as well as the values.
 */
#include "harness/models/distillation.h"

#include <QDir>
#include <QFile>

#include "harness/models/knowledge_pack.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// A null ts leaves the key out of the record altogether, which is how the cases below describe a
// turn that was stored without a time.
Json turn(const char* role, const QString& text, const char* session = "s", Json ts = nullptr) {
    Json record = {{"role", role}, {"text", u8(text)}, {"session_id", session}};
    if (!ts.is_null())
        record["ts"] = ts;
    return record;
}

// Flattens each pair to "question|answer|session|ts", so that one comparison covers all four
// fields. The ts is dumped as JSON, so a missing time shows up as "null".
std::vector<std::string> questionsOf(const std::vector<QaPair>& pairs) {
    std::vector<std::string> questions;
    for (const QaPair& pair : pairs)
        questions.push_back(u8(pair.question) + "|" + u8(pair.answer) + "|" + u8(pair.sessionId) + "|" +
                            pair.ts.dump());
    return questions;
}

TEST(KnowledgePackTest, PairingAnswersTheLatestQuestionOfTheSameSession) {
    struct Case {
        const char* what;
        Json turns;
        std::vector<std::string> pairs;
    };
    // In the first case q2 replaces the still unanswered q1, the answer " a " is trimmed to "a",
    // and the pair takes the answer's ts 3 rather than the question's 2. An answer uses its
    // question up, so "again" in the fourth case finds nothing left to pair with.
    const Case cases[] = {
        {"the second of two questions",
         Json::array(
             {turn("user", "q1", "s", 1), turn("user", "q2", "s", 2), turn("assistant", " a ", "s", 3)}),
         {"q2|a|s|3"}},
        {"sessions apart",
         Json::array(
             {turn("user", "qa", "A", 1), turn("user", "qb", "B", 2), turn("assistant", "aa", "A", 3)}),
         {"qa|aa|A|3"}},
        {"answer without ts takes the question's",
         Json::array({turn("user", "q", "s", 5), turn("assistant", "a", "s")}),
         {"q|a|s|5"}},
        {"a second answer is dropped, blank texts skipped, other roles ignored",
         Json::array({turn("user", "q", "s", 1), turn("assistant", "  ", "s", 2), turn("system", "x", "s", 2),
                      turn("assistant", "a", "s", 3), turn("assistant", "again", "s", 4)}),
         {"q|a|s|3"}},
        {"missing session is default; question kept as stored",
         Json::array({Json{{"role", "user"}, {"text", " q "}}, Json{{"role", "assistant"}, {"text", "a"}}}),
         {" q |a|default|null"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(questionsOf(KnowledgePack::pairsFrom(c.turns)), c.pairs) << c.what;
}

TEST(KnowledgePackTest, TopicsMatchTheirKeywordWhateverTheCase) {
    std::vector<QaPair> pairs;
    for (const char* question : {"Docker 部署怎么做", "Docker 镜像太大", "如何清理 Docker"})
        pairs.push_back({question, "answer", "s", 1.0});
    const Json pack = KnowledgePack::build(pairs, 6, QDateTime::currentDateTime());
    // Stays null when no topic carries the lower-case keyword, so the assertion below stops the
    // test and prints the topics that were found.
    Json docker;
    for (const Json& topic : pack["topics"]) {
        if (topic["keyword"] == "docker")
            docker = topic;
    }
    ASSERT_TRUE(docker.is_object()) << pack["topics"];
    EXPECT_EQ(docker["count"], 3);
    EXPECT_EQ(docker["examples"].size(), 3u);
}

TEST(KnowledgePackTest, PreferencesAndTimeRange) {
    // No pair has a ts, which is why the time range holds empty strings and active_days is 0. The
    // questions are 14, 15 and 7 characters long, the answers 2, 4 and 3.
    std::vector<QaPair> pairs = {
        {QString(14, 'x'), "ab", "s1", nullptr},  // short
        {QString(15, 'y'), "abcd", "s2", nullptr},
        {"k8s k8s", "abc", "s1", nullptr},
    };
    const Json pack = KnowledgePack::build(pairs, 3, QDateTime::currentDateTime());
    EXPECT_EQ(pack["corpus_stats"]["time_range"].dump(), R"({"from":"","to":""})");
    const Json& preferences = pack["preferences"];
    EXPECT_EQ(preferences["avg_question_chars"], 12);  // (14 + 15 + 7) / 3
    EXPECT_EQ(preferences["avg_answer_chars"], 3);
    // The limit for a short question lies between 14 and 15 characters: two of three count as
    // short, and 2 / 3 is rounded to 0.67.
    EXPECT_EQ(preferences["short_question_ratio"], 0.67);
    EXPECT_EQ(preferences["sessions"], 2);
    EXPECT_EQ(preferences["active_days"], 0);
    EXPECT_EQ(pack["topics"][0]["keyword"], "k8s");
}

TEST(KnowledgePackTest, TextsAndNames) {
    // Trimming comes before measuring: 304 characters with four outer spaces come back as 300
    // without an ellipsis. The ellipsis is added after the cut, so a clipped text is 301
    // characters long.
    EXPECT_EQ(KnowledgePack::clipText("  " + QString(300, 'a') + "  "), QString(300, 'a'));
    EXPECT_EQ(KnowledgePack::clipText(QString(301, 'a')), QString(300, 'a') + "…");
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(KnowledgePack::fileName(at, false), "pva-distill-2026-03-04.json");
    EXPECT_EQ(KnowledgePack::fileName(at, true), "pva-distill-2026-03-04-050607.json");
    // A ts counts seconds, hence the division of the milliseconds. The time was built as local
    // time, so the day must be worked out locally too: at UTC+8, 05:06 on the 4th is still the 3rd
    // in UTC.
    EXPECT_EQ(KnowledgePack::dayOfTs(at.toMSecsSinceEpoch() / 1000.0), "2026-03-04");
}

class DistillTest : public test::BackendFixture {
protected:
    Json distill(const Json& payload) { return dispatch("distill", payload); }

    // Stores count questions, each followed by its answer with the same ts, which makes 2 * count
    // records in one session. The number in the text lets a test tell which pairs were kept.
    void storePairs(int count) {
        Json turns = Json::array();
        for (int i = 0; i < count; ++i) {
            turns.push_back(
                turn("user", QStringLiteral("如何部署 Docker 服务 %1").arg(i), "s", 1700000000 + i));
            turns.push_back(turn("assistant", QStringLiteral("回答 %1").arg(i), "s", 1700000000 + i));
        }
        run(store->writeRecords("turns", turns));
    }

    // The file is closed when f goes out of scope, so its content is on disk before the next
    // request. A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
    void putModel(const QString& name, const QByteArray& content) {
        QFile f(store->sub("models") + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
};

TEST_F(DistillTest, RunNeedsThreePairs) {
    storePairs(2);
    EXPECT_EQ(distill({{"action", "run"}}).dump(),
              (Json{{"ok", false},
                    {"action", "run"},
                    {"error", "可蒸馏问答对不足（当前 2 对，至少需 3 对一问一答）"},
                    {"data", {{"pairs", 2}, {"required", 3}}}})
                  .dump());
}

TEST_F(DistillTest, RunKeepsTheLastFourHundredPairsAndNamesTwoRunsApart) {
    // 450 pairs are 900 records. The corpus keeps the last 400 pairs, and the pack stores the last
    // 60 of those, so corpus_turns counts pairs while turn_records counts questions and answers
    // singly.
    storePairs(450);
    const QDateTime at(QDate(2026, 12, 14), QTime(9, 8, 7));
    // A fixed clock makes the file names predictable and puts both runs on the same day, which is
    // what forces the second name to differ.
    backend->distillation().setClock([at] { return at; });

    const Json first = distill({{"action", "run"}});
    ASSERT_EQ(first["ok"], true) << first;
    EXPECT_EQ(first["data"]["name"], "pva-distill-2026-12-14.json");
    EXPECT_EQ(first["data"]["corpus_turns"], 400);
    EXPECT_EQ(first["data"]["pairs"], 60);
    const Json pack = store->readJsonNow("models/pva-distill-2026-12-14.json");
    EXPECT_EQ(pack["corpus_stats"]["turn_records"], 900);
    EXPECT_EQ(pack["corpus_stats"]["paired_turns"], 400);
    EXPECT_EQ(pack["qa_pairs"].size(), 60u);
    // The stored pairs run from oldest to newest: 60 of them ending at number 449 start at 390.
    EXPECT_EQ(pack["qa_pairs"][59]["question"], "如何部署 Docker 服务 449");
    EXPECT_EQ(pack["qa_pairs"][0]["question"], "如何部署 Docker 服务 390");

    // The name made of the day alone is taken by the first run, so this one adds the time,
    // 09:08:07 as 090807, and leaves the first pack in place.
    const Json second = distill({{"action", "run"}});
    EXPECT_EQ(second["data"]["name"], "pva-distill-2026-12-14-090807.json");

    const Json own = distill({{"action", "models"}})["data"]["own_models"];
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0]["kind"], "knowledge");
    EXPECT_EQ(own[0]["label"], "知识蒸馏包");
}

// The weight comes first although "a.json" sorts before "b.gguf". A JSON file counts as a pack by
// its type field; another type or unreadable text drops the file without failing the request.
TEST_F(DistillTest, OwnModelsListWeightsThenPacksOnly) {
    putModel("b.gguf", "w");
    putModel("a.json", R"({"type": "pva-knowledge-pack"})");
    putModel("c.json", R"({"type": "other"})");
    putModel("d.json", "not json");
    const Json data = distill({{"action", "catalog"}})["data"];
    EXPECT_EQ(data["base_models"].size(), 3u);
    std::vector<std::string> names;
    for (const Json& model : data["own_models"])
        names.push_back(model["name"].get<std::string>() + ":" + model["kind"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"b.gguf:gguf", "a.json:knowledge"}));
}

TEST_F(DistillTest, DeleteAndRenameRefuseWhatLeavesTheFolder) {
    putModel("m.gguf", "w");
    putModel("taken.gguf", "t");
    struct Case {
        Json payload;
        std::string error;
    };
    // The name is checked before the disk is: a parent path, a subfolder and an empty name get the
    // same refusal, whether or not such a file exists. Renaming onto an existing file is refused
    // instead of overwriting it.
    const Case cases[] = {
        {{{"action", "delete_model"}, {"name", "../turns.json"}}, "非法模型名称"},
        {{{"action", "delete_model"}, {"name", "sub/m.gguf"}}, "非法模型名称"},
        {{{"action", "delete_model"}, {"name", ""}}, "非法模型名称"},
        {{{"action", "delete_model"}, {"name", "gone.gguf"}}, "模型文件不存在：gone.gguf"},
        {{{"action", "rename_model"}, {"name", "m.gguf"}, {"new_name", "../x"}}, "非法模型名称"},
        {{{"action", "rename_model"}, {"name", "gone.gguf"}, {"new_name", "x"}}, "模型文件不存在：gone.gguf"},
        {{{"action", "rename_model"}, {"name", "m.gguf"}, {"new_name", "taken.gguf"}},
         "目标名称已存在：taken.gguf"},
        {{{"action", "nope"}}, "未知 distill 动作：nope"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(distill(c.payload).dump(), (Json{{"ok", false}, {"error", c.error}}).dump()) << c.payload;

    // Works only if the refused requests above left m.gguf untouched, so it has to run after the
    // table.
    EXPECT_EQ(
        distill({{"action", "rename_model"}, {"name", "m.gguf"}, {"new_name", "n.gguf"}})["data"]["name"],
        "n.gguf");
    EXPECT_EQ(distill({{"action", "delete_model"}, {"name", "n.gguf"}})["ok"], true);
    EXPECT_FALSE(QFile::exists(store->sub("models") + "/n.gguf"));
}

TEST_F(DistillTest, WorkTracesAndTheRefusedDistill) {
    EXPECT_EQ(distill({{"action", "work"}, {"text", "  "}}).dump(),
              (Json{{"ok", false}, {"error", "工作轨迹内容为空"}}).dump());
    // The task stands in for the missing text and is trimmed. The id and the count are both 1,
    // which shows that the blank request before it stored nothing.
    const Json work = distill({{"action", "work"}, {"task", " 整理报表 "}});
    EXPECT_EQ(work["data"].dump(), R"({"completion":"整理报表","traces":1,"id":1})");
    const Json traces = distill({{"action", "traces"}})["data"];
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0]["source"], "manual");
    // One trace is not enough here: the refusal names the number collected so far in its text and
    // repeats it in the data.
    const Json refused = distill({{"action", "distill"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(textAt(refused, "error").contains("当前已采集 1 条真实工作轨迹"));
    EXPECT_EQ(refused["data"].dump(), R"({"traces":1})");
    // A payload without an action is answered as "describe".
    const Json described = distill(Json::object());
    EXPECT_EQ(described["action"], "describe");
    EXPECT_EQ(described["data"]["harness"]["work_traces"], 1);
}

}  // namespace
