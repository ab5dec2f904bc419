/*
 * Checks how model versions are listed and activated through "model_route", and how "rpc" then
 * reports the active model. The pool is built from JSON cards in the "cards" folder and weight
 * files in the "models" folder. A successful activation writes active.json, and both later
 * listings and the rpc reply are read back from that record, so the tests place files first, then
 * send requests, then compare replies with the record. One test calls the pool and activation
 * steps itself to change files between them, and the last one checks how a quantisation tag is
 * read from a file name.
 */
#include "harness/models/model_route.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "harness/models/weight_files.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class ModelRouteTest : public test::BackendFixture {
protected:
    // Writes `content` to the data-folder file `name` and answers its full path.
    QString put(const QString& name, const QByteArray& content) {
        QFile f(store->file(name));
        // EXPECT is used because a fatal gtest assertion cannot stand in a function that returns a
        // value. QFile creates no folders, so the folder part of the name must exist already.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
        f.write(content);
        return f.fileName();
    }

    Json route(const Json& payload) { return dispatch("model_route", payload); }
    Json activeModel() { return dispatch("rpc", {{"action", "active"}}); }

    // Lists the tags in reply order and marks active ones with a star, so one comparison checks
    // order, content and active state together.
    static std::vector<std::string> tags(const Json& reply) {
        std::vector<std::string> out;
        for (const Json& v : reply["versions"])
            out.push_back(v["tag"].get<std::string>() + (v["active"].get<bool>() ? "*" : ""));
        return out;
    }
};

// The rpc reply keeps both keys with empty texts when nothing is active, whereas the model_route
// listing answers an empty object in that case.
const Json kNoActive = {{"base", ""}, {"chat", ""}};

TEST_F(ModelRouteTest, ListOfAnEmptyPool) {
    const Json expected = {{"ok", true},
                           {"models", Json::array()},
                           {"versions", Json::array()},
                           {"active", Json::object()},
                           {"cards_dir", u8(store->sub("cards"))}};
    // A payload without an action must give the same reply as an explicit "list".
    EXPECT_EQ(route(Json::object()).dump(), expected.dump());
    EXPECT_EQ(route({{"action", "list"}}).dump(), expected.dump());
}

TEST_F(ModelRouteTest, WeightFilesActivateByFileNameAndQuantisationComesFromTheActiveFile) {
    const QString a = put("models/a.gguf", "aaaa");
    const QString b = put("models/b.Q8_0.gguf", "bb");
    // Must not show up in the listing: the exact comparison of the pool below would fail on a
    // third entry.
    put("models/notes.txt", "not a weight");

    const Json listed = route({{"action", "list"}});
    EXPECT_EQ(listed["models"], listed["versions"]);
    const Json expectedPool = Json::array(
        {{{"tag", "a.gguf"}, {"name", "a.gguf"}, {"active", false}, {"path", u8(a)}, {"size", 4}},
         {{"tag", "b.Q8_0.gguf"}, {"name", "b.Q8_0.gguf"}, {"active", false}, {"path", u8(b)}, {"size", 2}}});
    EXPECT_EQ(listed["versions"].dump(), expectedPool.dump());

    const Json activated = route({{"action", "activate"}, {"tag", "b.Q8_0.gguf"}});
    EXPECT_EQ(activated.dump(), (Json{{"ok", true}, {"activated", "b.Q8_0.gguf"}, {"path", u8(b)}}).dump());

    // The record on disk is checked as well as the reply, because later listings depend on it. One
    // weight file fills both the base and the chat role.
    const Json record = store->readJsonNow("active.json");
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"active", "active_tag", "active_path", "activated_at"}));
    EXPECT_EQ(record["active"].dump(), (Json{{"base", u8(b)}, {"chat", u8(b)}}).dump());
    EXPECT_EQ(record["active_tag"], "b.Q8_0.gguf");
    EXPECT_EQ(record["active_path"], u8(b));
    // The clock is not fixed here, so only the shape is checked: date, "T", time and a fraction of
    // a second, with no time zone behind it.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+$)")
                    .match(textAt(record, "activated_at"))
                    .hasMatch())
        << record["activated_at"];

    const Json after = route(Json::object());
    EXPECT_EQ(tags(after), (std::vector<std::string>{"a.gguf", "b.Q8_0.gguf*"}));
    EXPECT_EQ(after["active"], record);

    // Q8_0 is read from the name of the active file; the other weight, a.gguf, carries no tag at
    // all.
    const Json active = activeModel();
    EXPECT_EQ(active.dump(), (Json{{"ok", true},
                                   {"active", record["active"]},
                                   {"models", store->scanFiles("models", {".gguf"})},
                                   {"quantization", "Q8_0"},
                                   {"source", "local-files"}})
                                 .dump());
}

TEST_F(ModelRouteTest, AFullPathInsideTheModelsFolderActivatesItsFile) {
    put("models/a.gguf", "a");
    const QString b = put("models/b.q4_k_m.gguf", "b");
    // "activated" echoes the key that was sent, here the full path, and not the tag of the entry
    // it matched.
    EXPECT_EQ(route({{"action", "activate"}, {"path", u8(b)}}).dump(),
              (Json{{"ok", true}, {"activated", u8(b)}, {"path", u8(b)}}).dump());
    EXPECT_EQ(tags(route(Json::object())), (std::vector<std::string>{"a.gguf", "b.q4_k_m.gguf*"}));
    EXPECT_EQ(activeModel()["quantization"], "Q4_K_M");
}

TEST_F(ModelRouteTest, CardsComeFirstAndTakeTheirTagFromTagNameOrFileName) {
    put("models/0-first.gguf", "w");
    const QString demo = put("cards/demo_card.json", R"({"name": "demo", "size": 99})");
    put("cards/b_tagged.json", R"({"tag": "v2", "name": "Second"})");
    put("cards/c_plain.JSON", R"({"other": 1})");
    put("cards/d_number.json", R"({"tag": 7})");

    // Cards follow the order of their file names, not of their tags: b_tagged gives v2, c_plain
    // its own file name, d_number the text "7", and demo_card its name. The weight comes after
    // them although "0-first" would sort ahead. The extension is accepted in capitals too.
    const Json listed = route(Json::object());
    EXPECT_EQ(tags(listed), (std::vector<std::string>{"v2", "c_plain.JSON", "7", "demo", "0-first.gguf"}));
    EXPECT_EQ(listed["versions"][1]["name"], "c_plain.JSON");
    EXPECT_EQ(listed["versions"][0]["name"], "Second");
    // The size 99 written in the card is not taken over; a card's entry has no size key, unlike
    // that of a weight file.
    EXPECT_EQ(listed["versions"][3].dump(),
              (Json{{"tag", "demo"}, {"name", "demo"}, {"active", false}, {"path", u8(demo)}}).dump());
}

TEST_F(ModelRouteTest, ACardActivatesTheWeightItNamesNeverItself) {
    const QString weight = put("models/0-first.gguf", "w");
    put("cards/demo_card.json", R"({"name": "demo"})");
    put("cards/named.json", R"({"tag": "v3", "gguf": "0-first.gguf"})");

    // The demo card is in the pool but names no weight, so it is refused, and no active.json may
    // be left behind by the attempt.
    EXPECT_EQ(route({{"action", "activate"}, {"tag", "demo"}}).dump(),
              (Json{{"ok", false}, {"error", "版本池里没有可激活的权重：demo"}}).dump());
    EXPECT_FALSE(QFile::exists(store->file("active.json")));

    EXPECT_EQ(route({{"action", "activate"}, {"tag", "v3"}}).dump(),
              (Json{{"ok", true}, {"activated", "v3"}, {"path", u8(weight)}}).dump());
    // Activating v3 marks two entries, the card and the weight it names, so code that reads the
    // list must not expect a single active entry.
    EXPECT_EQ(tags(route(Json::object())), (std::vector<std::string>{"demo", "v3*", "0-first.gguf*"}));
    EXPECT_EQ(activeModel()["active"].dump(), (Json{{"base", u8(weight)}, {"chat", u8(weight)}}).dump());
}

TEST_F(ModelRouteTest, BrokenCardsAreLeftOutSilently) {
    // Covers unreadable text, an empty file, and valid JSON that is not an object. The text file
    // holds a proper card, so only its extension can keep it out.
    put("cards/bad_text.json", "{not json");
    put("cards/empty.json", "");
    put("cards/list.json", R"([{"tag": "x"}])");
    put("cards/text.json", R"("just text")");
    put("cards/good.json", R"({"tag": "ok"})");
    put("cards/readme.txt", R"({"tag": "not a card"})");
    // A folder may carry a card's name as well; it has to be passed over like the broken files.
    ASSERT_TRUE(QDir().mkpath(store->file("cards/folder.json")));
    const QString outside = test::freshFolder("outside") + "/linked.json";
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"tag": "linked"})");
    // Closing flushes the buffered text. Without it the link could lead to an empty file, and the
    // card would be missing for the wrong reason.
    f.close();
    ASSERT_TRUE(QFile::link(outside, store->file("cards/linked.json")));

    EXPECT_EQ(tags(route(Json::object())), (std::vector<std::string>{"ok"}));
}

TEST_F(ModelRouteTest, ActivationKeyComesFromTagThenPathThenGguf) {
    const QString a = put("models/a.gguf", "a");
    const QString b = put("models/b.gguf", "b");
    struct Case {
        Json payload;
        QString activated;
    };
    // Where several keys are given, tag goes before path and path before gguf. The expected file
    // changes from a to b and back with each case, so a record left over from the case before
    // would be noticed.
    const Case cases[] = {
        {{{"action", "activate"}, {"path", "a.gguf"}}, a},
        {{{"action", "activate"}, {"gguf", "b.gguf"}}, b},
        {{{"action", "activate"}, {"path", "a.gguf"}, {"gguf", "b.gguf"}}, a},
        {{{"action", "activate"}, {"tag", "b.gguf"}, {"path", "a.gguf"}}, b},
    };
    for (const Case& c : cases) {
        const Json reply = route(c.payload);
        EXPECT_EQ(reply["path"], u8(c.activated)) << c.payload;
        EXPECT_EQ(store->readJsonNow("active.json")["active_path"], u8(c.activated)) << c.payload;
    }
}

TEST_F(ModelRouteTest, ActivationFailuresWriteNothing) {
    const QString a = put("models/a.gguf", "a");
    put("cards/card.json", R"({"tag": "Card"})");
    struct Case {
        Json payload;
        std::string error;
    };
    // Keys are matched exactly: one letter too many or another case finds nothing, and neither
    // does a relative path that would lead to the real file. A number is turned into text for the
    // message, and a missing key leaves the message's end empty.
    const Case cases[] = {
        {{{"action", "activate"}, {"tag", u8(a) + "x"}}, "版本池里没有可激活的权重：" + u8(a) + "x"},
        {{{"action", "activate"}, {"tag", "A.gguf"}}, "版本池里没有可激活的权重：A.gguf"},
        {{{"action", "activate"}, {"tag", "card"}}, "版本池里没有可激活的权重：card"},
        {{{"action", "activate"}, {"tag", "../models/a.gguf"}}, "版本池里没有可激活的权重：../models/a.gguf"},
        {{{"action", "activate"}}, "版本池里没有可激活的权重："},
        {{{"action", "activate"}, {"tag", 3}}, "版本池里没有可激活的权重：3"},
        {{{"action", "rollback"}}, "版本回滚需要真实的历史权重文件；当前版本池里无可回滚版本"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(route(c.payload).dump(), (Json{{"ok", false}, {"error", c.error}}).dump()) << c.payload;
    }
    // One check after the loop is enough, since not one of the cases above may create the record.
    EXPECT_FALSE(QFile::exists(store->file("active.json")));
}

TEST_F(ModelRouteTest, RollbackFailsAlsoAfterActivations) {
    put("models/a.gguf", "a");
    put("models/b.gguf", "b");
    route({{"action", "activate"}, {"tag", "a.gguf"}});
    route({{"action", "activate"}, {"tag", "b.gguf"}});
    // Two activations do not build up a history to go back to: the refusal is the same as on an
    // untouched pool, and b.gguf stays active.
    EXPECT_EQ(route({{"action", "rollback"}})["error"],
              "版本回滚需要真实的历史权重文件；当前版本池里无可回滚版本");
    EXPECT_EQ(store->readJsonNow("active.json")["active_tag"], "b.gguf");
}

// The pool is taken first; its file then goes away or is swapped for a link that leads out of the
// version folders. Neither may become the active model.
TEST_F(ModelRouteTest, ActivationRechecksTheFileAfterThePoolWasTaken) {
    // A ModelRoute of the test's own on the same store lets the two steps be called separately,
    // with changes to the disk in between.
    ModelRoute modelRoute(*store);
    const QString gone = put("models/gone.gguf", "g");
    const QString swapped = put("models/swapped.gguf", "s");
    const QString outside = test::freshFolder("elsewhere") + "/secret.gguf";
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("secret");
    f.close();

    const Json pool = modelRoute._versionPool(Json::object());
    // Both files must go after the pool was taken, and swapped.gguf also before the link is made,
    // because QFile::link does not replace an existing file.
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(QFile::remove(swapped));
    ASSERT_TRUE(QFile::link(outside, swapped));
    // This entry points straight at the outside file, to show that being in the pool is not enough
    // for a path to be accepted.
    Json forged = pool;
    forged.push_back(
        {{"tag", "forged"}, {"name", "forged"}, {"active", false}, {"path", u8(outside)}, {"size", 6}});

    EXPECT_EQ(run(modelRoute._activate({{"tag", "gone.gguf"}}, pool)).dump(),
              (Json{{"ok", false}, {"error", u8("权重文件不存在：" + gone)}}).dump());
    EXPECT_EQ(run(modelRoute._activate({{"tag", "swapped.gguf"}}, pool)).dump(),
              (Json{{"ok", false}, {"error", u8("权重文件不存在：" + swapped)}}).dump());
    // The outside file does exist, yet the reply is the same as for a missing one, because the
    // path lies outside the version folders.
    EXPECT_EQ(run(modelRoute._activate({{"tag", "forged"}}, forged))["error"],
              u8("权重文件不存在：" + outside));
    EXPECT_FALSE(QFile::exists(store->file("active.json")));
}

TEST_F(ModelRouteTest, BrokenActiveFileReadsAsNoActiveModel) {
    const QString a = put("models/a-q4_k_m.gguf", "a");
    // A cut-off object, a list, a plain text, an empty file, and last a proper object that lacks
    // the "active" part.
    const QByteArray broken[] = {"{\"active\": ", "[1, 2]", "\"text\"", "", "{\"active_tag\": \"x\"}"};
    for (const QByteArray& content : broken) {
        put("active.json", content);
        const Json listed = route(Json::object());
        EXPECT_EQ(tags(listed), (std::vector<std::string>{"a-q4_k_m.gguf"})) << content.toStdString();
        // Only the last content is an object, so the listing hands it back as it stands; the other
        // four read as an empty object.
        const Json expectedActive =
            content.startsWith("{\"active_tag") ? Json{{"active_tag", "x"}} : Json::object();
        EXPECT_EQ(listed["active"], expectedActive) << content.toStdString();
        const Json active = activeModel();
        EXPECT_EQ(active["active"], kNoActive) << content.toStdString();
        // The weight in the folder does carry a tag, but the quantisation describes the active
        // model and stays empty while there is none.
        EXPECT_EQ(active["quantization"], "") << content.toStdString();
    }
    // A fresh activation replaces the broken file whole.
    EXPECT_TRUE(route({{"action", "activate"}, {"tag", "a-q4_k_m.gguf"}})["ok"]);
    EXPECT_EQ(activeModel()["active"]["chat"], u8(a));
    EXPECT_EQ(activeModel()["quantization"], "Q4_K_M");
}

TEST_F(ModelRouteTest, ActiveModelWithoutActiveFileOrWeights) {
    const Json expected = {{"ok", true},
                           {"active", kNoActive},
                           {"models", Json::array()},
                           {"quantization", ""},
                           {"source", "local-files"}};
    EXPECT_EQ(activeModel().dump(), expected.dump());
    // The extra "file" key changes nothing: a name in the request is not taken for an active
    // model.
    EXPECT_EQ(dispatch("rpc", {{"action", "active"}, {"file", "x.gguf"}}).dump(), expected.dump());
}

TEST_F(ModelRouteTest, FailedWriteIsReportedAsAFailure) {
    put("models/a.gguf", "a");
    // A folder in the place of active.json makes the final replacement fail although the weight
    // itself is fine. The checks below want the error passed on, the folder kept and the temporary
    // file gone.
    ASSERT_TRUE(QDir().mkpath(store->file("active.json")));
    const Json reply = route({{"action", "activate"}, {"tag", "a.gguf"}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(textAt(reply, "error").startsWith("无法替换文件：")) << reply;
    EXPECT_TRUE(QFileInfo(store->file("active.json")).isDir());
    EXPECT_FALSE(QFile::exists(store->file("active.json.tmp")));
}

TEST(ModelRouteQuantization, ReadsTheTagFromTheFileName) {
    // Just the last part of the path counts, so the folder "/q8_0/" gives no tag. In
    // "q4_k_x-q8_0.gguf" the first candidate has a wrong ending, and the search goes on to Q8_0
    // instead of giving up. The digit U+0663 is not accepted, because only ASCII digits count.
    const std::pair<const char*, const char*> cases[] = {
        {"qwen2.5-0.5b-instruct-q4_k_m.gguf", "Q4_K_M"},
        {"/data/models/llama-q5_k_s.gguf", "Q5_K_S"},
        {"model.Q8_0.gguf", "Q8_0"},
        {"tiny-bf16.gguf", "BF16"},
        {"tiny-f16.gguf", "F16"},
        {"tiny-F32.gguf", "F32"},
        {"q4_k.gguf", ""},
        {"plain.gguf", ""},
        {"/q8_0/plain.gguf", ""},
        {"", ""},
        {"a-q12_k_m-f16.gguf", "Q12_K_M"},
        // The leftmost tag wins, whichever kind it is; a "Q" tag needs its digits and its whole ending.
        {"f16-q4_0.gguf", "F16"},
        {"model-bf16-q4_0.gguf", "BF16"},
        {"q4_k_x-q8_0.gguf", "Q8_0"},
        {"q_0-q_k_m.gguf", ""},
        {"model-q4_k_", ""},
        {"model-q4_k_s", "Q4_K_S"},
        {"model-qq5_0.gguf", "Q5_0"},
        {"model-q\u0663_0.gguf", ""},
    };
    for (const auto& [path, tag] : cases)
        EXPECT_EQ(quantizationTag(path), tag) << path;
}

}  // namespace
