/*
 * Checks the knowledge base through its "knowledge_base" control calls: libraries, the documents
 * split into chunks inside them, their snapshots, and the one JSON file that holds the state.
 * Helpers send a request and return its reply, and storedFile reads the file back, so a test can
 * compare what was answered with what was saved. Later tests replace or damage that file behind
 * the backend, or overlap several calls, where the order of reads and saves decides the result.
 * One test builds KnowledgeBase objects of its own over the same store, because it has to see
 * whether a call finishes without waiting.
 */
#include "harness/knowledge/knowledge_base.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>

#include "harness/knowledge/knowledge_fixture.h"
#include "harness/store/harness_store.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

class KnowledgeBaseTest : public KnowledgeFixture {};

TEST_F(KnowledgeBaseTest, ListIsTheDefaultActionAndUnknownActionsAreNamed) {
    const QString id = createLibrary("手册", {{"persona_ids", {"p1", "", 3}}, {"visibility", "team"}});
    // A payload without an action is answered like "libraries"; other tests use "list" for the
    // same reply.
    const Json list = kb(Json::object());
    EXPECT_EQ(list, kb({{"action", "libraries"}}));
    EXPECT_EQ(list["library_count"], 1);
    EXPECT_EQ(list["enabled_libraries"], 1);
    EXPECT_EQ(list["data_file"], u8(store->file("knowledge_base.json")));
    const Json& library = list["libraries"][0];
    EXPECT_EQ(library["id"], u8(id));
    EXPECT_TRUE(id.startsWith("kb-"));
    // Of {"p1", "", 3} the empty entry is dropped and the number becomes the text "3".
    EXPECT_EQ(library["persona_ids"], Json({"p1", "3"}));
    EXPECT_EQ(library["visibility"], "team");
    EXPECT_EQ(library["enabled"], true);
    EXPECT_EQ(library["doc_count"], 0);
    EXPECT_EQ(library["chunk_count"], 0);
    // The keys are compared in order, not just as a set. The order isn't alphabetical, so it also
    // relies on Json keeping the order of insertion. The two counts follow the other fields.
    std::vector<std::string> keys;
    for (auto it = library.begin(); it != library.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "enabled", "persona_ids", "visibility",
                                              "created_at", "updated_at", "snapshots", "doc_count", "chunk_count"}));

    EXPECT_EQ(kb({{"action", "nope"}}), Json({{"ok", false}, {"error", "未知知识库动作：nope"}}));
}

// Each refusal answers its text and leaves the stored libraries as they were.
TEST_F(KnowledgeBaseTest, RefusalsChangeNothing) {
    const QString id = createLibrary("A");
    createLibrary("B");
    // Names are trimmed before they are compared, so " A " collides with "A", and a null name
    // counts as given but empty. The update to "B" also carries a description: the whole request
    // is refused, not just the name. For ingest_file and ingest_url the library is looked up
    // first, so an unknown one is reported although the path or address could be used.
    const Json cases[][2] = {
        {{{"action", "create"}, {"name", "  "}}, "知识库名称不能为空"},
        {{{"action", "create"}, {"name", " A "}}, "同名知识库已存在：A"},
        {{{"action", "update"}, {"id", "kb-x"}, {"name", "C"}}, "知识库不存在"},
        {{{"action", "update"}, {"id", u8(id)}, {"name", nullptr}}, "知识库名称不能为空"},
        {{{"action", "update"}, {"id", u8(id)}, {"name", "B"}, {"description", "d"}}, "同名知识库已存在：B"},
        {{{"action", "delete"}, {"id", "kb-x"}}, "知识库不存在"},
        {{{"action", "docs"}, {"library_id", "kb-x"}}, "知识库不存在"},
        {{{"action", "dump"}}, "知识库不存在"},
        {{{"action", "delete_doc"}, {"document_id", "doc-x"}}, "文档不存在"},
        {{{"action", "snapshot"}, {"library_id", "kb-x"}}, "知识库不存在"},
        {{{"action", "snapshots"}, {"library_id", "kb-x"}}, "知识库不存在"},
        {{{"action", "restore"}, {"library_id", u8(id)}, {"snapshot_id", "snap-x"}}, "快照不存在：snap-x"},
        {{{"action", "ingest_text"}, {"library_id", u8(id)}, {"text", " \n "}}, "内容为空，未入库"},
        {{{"action", "ingest_file"}, {"library_id", "kb-x"}, {"path", "/etc/hostname"}}, "知识库不存在"},
        {{{"action", "ingest_file"}, {"library_id", u8(id)}, {"path", "  "}}, "文件路径为空"},
        {{{"action", "ingest_url"}, {"library_id", "kb-x"}, {"url", "http://a"}}, "知识库不存在"},
        {{{"action", "ingest_url"}, {"library_id", u8(id)}, {"url", "ftp://a/b"}}, "仅支持 http/https 网页地址"},
        {{{"action", "ingest_url"}, {"library_id", u8(id)}, {"url", "not an address"}}, "仅支持 http/https 网页地址"},
    };
    // The whole file is compared at the end, so a refused call that saved anything, even a new
    // time, would show.
    const Json before = storedFile();
    for (const auto& [payload, error] : cases) {
        const Json reply = kb(payload);
        EXPECT_EQ(reply, Json({{"ok", false}, {"error", error}})) << payload.dump();
    }
    EXPECT_EQ(storedFile(), before);
}

TEST_F(KnowledgeBaseTest, UpdateAppliesOnlyThePresentKeys) {
    const QString id = createLibrary("A", {{"description", " d "}, {"persona_ids", {"p"}}});
    const Json unchanged = kb({{"action", "update"}, {"id", u8(id)}});
    EXPECT_EQ(unchanged["library"]["description"], "d");
    EXPECT_EQ(unchanged["library"]["persona_ids"], Json({"p"}));
    EXPECT_EQ(unchanged["library"]["enabled"], true);

    // Odd values are reduced, not refused: the text "true" isn't a boolean and gives false, null
    // empties the list, and "TEAM" isn't "team" and falls back to "private". Sending the library's
    // own name with spaces must not count as a duplicate of itself.
    const Json changed = kb({{"action", "update"},
                             {"id", u8(id)},
                             {"name", " A "},
                             {"enabled", "true"},
                             {"persona_ids", nullptr},
                             {"visibility", "TEAM"}});
    EXPECT_EQ(changed["ok"], true) << changed.dump();
    EXPECT_EQ(changed["library"]["name"], "A");
    EXPECT_EQ(changed["library"]["enabled"], false);
    EXPECT_EQ(changed["library"]["persona_ids"], Json::array());
    EXPECT_EQ(changed["library"]["visibility"], "private");
    // A library differing only in letter case is another library.
    EXPECT_EQ(kb({{"action", "create"}, {"name", "a"}})["ok"], true);
    // The lowercase "a" is enabled and "A" was just switched off, which leaves one.
    EXPECT_EQ(kb({{"action", "stats"}})["enabled_libraries"], 1);
}

TEST_F(KnowledgeBaseTest, DocumentsAreListedNewestFirstDumpedByOrdinalAndDeletedWithTheirChunks) {
    const QString id = createLibrary("A");
    const QString other = createLibrary("B");
    // 700 characters are more than one chunk holds. Chunks are up to 600 long and the next starts
    // 80 before the end of the last, so this text gives 0 to 600 and 520 to 700, two chunks.
    const QString first = QString(700, u'x');
    const Json one = ingestText(id, first, "one");
    const Json two = ingestText(id, "第二篇\r\n\r\n第二段", "two");
    ingestText(other, "别处", "three");
    ASSERT_EQ(one["chunks"], 2);

    const Json docs = kb({{"action", "docs"}, {"library_id", u8(id)}});
    ASSERT_EQ(docs["documents"].size(), 2u);
    EXPECT_EQ(docs["documents"][0]["name"], "two");
    EXPECT_EQ(docs["documents"][1]["name"], "one");

    const Json dump = kb({{"action", "dump"}, {"library_id", u8(id)}});
    EXPECT_EQ(dump["library"], Json({{"name", "A"}, {"description", ""}, {"persona_ids", Json::array()},
                                     {"visibility", "private"}}));
    ASSERT_EQ(dump["documents"].size(), 2u);
    // The dump joins the chunks with a blank line and keeps their overlap, so the 700 characters
    // come back as 600 + 2 + 180 = 782.
    EXPECT_EQ(dump["documents"][0]["text"], u8(first.left(600) + "\n\n" + first.mid(520)));
    // The Windows line ends and the blank line between the paragraphs are reduced to a single line
    // break when the text is taken in.
    EXPECT_EQ(dump["documents"][1]["text"], u8(QStringLiteral("第二篇\n第二段")));

    EXPECT_EQ(kb({{"action", "delete_doc"}, {"document_id", one["document"]["id"]}})["ok"], true);
    const Json list = kb({{"action", "list"}});
    EXPECT_EQ(list["libraries"][0]["doc_count"], 1);
    EXPECT_EQ(list["libraries"][0]["chunk_count"], 1);
    // This count covers every library: one chunk of "two" is left in A and one of "three" in B.
    EXPECT_EQ(list["chunks"], 2);

    EXPECT_EQ(kb({{"action", "delete"}, {"id", u8(id)}}), Json({{"ok", true}, {"deleted", u8(id)}}));
    const Json after = kb({{"action", "stats"}});
    // Only B and its document "three" remain, so deleting A also removed "two".
    EXPECT_EQ(after["library_count"], 1);
    EXPECT_EQ(after["documents"], 1);
    EXPECT_EQ(two["ok"], true);
}

TEST_F(KnowledgeBaseTest, TheNewestTenSnapshotsAreKeptAndRestoreReplacesOnlyThatLibrary) {
    const QString id = createLibrary("A");
    const QString other = createLibrary("B");
    ingestText(id, "原来的内容");
    QStringList snapshots;
    // Eleven is one more than the limit of ten, so the first snapshot drops off the list and the
    // list starts with the second.
    for (int i = 0; i < 11; ++i) {
        const Json reply = kb({{"action", "snapshot"}, {"library_id", u8(id)}});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(reply["snapshot"]["documents"], 1);
        snapshots << qs(reply["snapshot"]["id"].get<std::string>());
    }
    // removeDuplicates returns how many entries it removed. Zero means the ids differ even though
    // the snapshots are taken in quick succession.
    EXPECT_EQ(snapshots.removeDuplicates(), 0);
    const Json kept = kb({{"action", "snapshots"}, {"library_id", u8(id)}})["snapshots"];
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept[0]["id"], u8(snapshots[1]));
    EXPECT_EQ(kept[9]["id"], u8(snapshots[10]));
    // Dropping a snapshot removes it from the list and leaves its file on disk. Restore goes by
    // the list, so the id is refused although the file could still be read.
    EXPECT_TRUE(QFile::exists(store->file("knowledge_snapshots/" + snapshots[0] + ".json")));
    EXPECT_EQ(kb({{"action", "restore"}, {"library_id", u8(id)}, {"snapshot_id", u8(snapshots[0])}})["error"],
              u8("快照不存在：" + snapshots[0]));

    // Both libraries change after the snapshots. The restore has to drop this later document from
    // A and leave the one in B alone.
    ingestText(id, "后来的内容");
    ingestText(other, "别的库");
    const Json restored = kb({{"action", "restore"}, {"library_id", u8(id)}, {"snapshot_id", u8(snapshots[5])}});
    EXPECT_EQ(restored, Json({{"ok", true}, {"restored", u8(snapshots[5])}, {"documents", 1}, {"chunks", 1}}));
    const Json file = storedFile();
    ASSERT_EQ(file["documents"].size(), 2u);
    // A's documents are taken out and the restored ones appended, so B's document moves to the
    // front.
    EXPECT_EQ(file["documents"][0]["library_id"], u8(other));
    EXPECT_EQ(file["documents"][1]["name"], "doc");
    EXPECT_EQ(file["chunks"][1]["text"], u8(QStringLiteral("原来的内容")));
    EXPECT_EQ(kb({{"action", "snapshots"}, {"library_id", u8(id)}})["snapshots"], kept);
}

// A snapshot whose file is gone or empty must not wipe the library it would restore.
TEST_F(KnowledgeBaseTest, RestoringAMissingOrEmptySnapshotFileKeepsTheLibrary) {
    const QString id = createLibrary("A");
    ingestText(id, "内容");
    const Json first = kb({{"action", "snapshot"}, {"library_id", u8(id)}})["snapshot"];
    const Json second = kb({{"action", "snapshot"}, {"library_id", u8(id)}})["snapshot"];
    // The two snapshots fail in different ways, one without a file and one with an empty object,
    // while both ids are still listed. Each must give the same error as an unknown id.
    ASSERT_TRUE(QFile::remove(store->file(qs(first["file"].get<std::string>()))));
    store->writeJsonNow(qs(second["file"].get<std::string>()), Json::object());
    const Json before = storedFile();
    for (const Json& snapshot : {first, second}) {
        const Json reply = kb({{"action", "restore"}, {"library_id", u8(id)}, {"snapshot_id", snapshot["id"]}});
        EXPECT_EQ(reply["error"], "快照不存在：" + snapshot["id"].get<std::string>());
    }
    EXPECT_EQ(storedFile()["documents"], before["documents"]);
    EXPECT_EQ(storedFile()["chunks"], before["chunks"]);
}

TEST_F(KnowledgeBaseTest, TheFileKeepsItsOtherKeysAndIsReadOnceByOverlappingFirstCalls) {
    // A file with foreign parts: keys the knowledge base doesn't use, a library entry that is a
    // number, and documents of the wrong type. The unusable parts are dropped and the unknown keys
    // have to survive the next save.
    store->writeJsonNow("knowledge_base.json",
                        Json{{"version", 7},
                             {"custom", {{"kept", true}}},
                             {"libraries", {{{"id", "kb-1"}, {"name", "旧库"}}, 5}},
                             {"documents", "not a list"}});
    // Both calls are sent before either is awaited, so the second arrives while the first is
    // loading. The first counts one library, the usable kb-1, and the second must add to that same
    // state, not to a state of its own.
    auto first = client->sendControl("knowledge_base", {{"action", "stats"}});
    auto second = client->sendControl("knowledge_base", {{"action", "create"}, {"name", "新库"}});
    EXPECT_EQ(run(std::move(first)).payload["library_count"], 1);
    EXPECT_EQ(run(std::move(second)).payload["ok"], true);
    const Json file = storedFile();
    EXPECT_EQ(file["version"], 7);
    EXPECT_EQ(file["custom"], Json({{"kept", true}}));
    ASSERT_EQ(file["libraries"].size(), 2u);
    // A stored library without "enabled" counts as enabled.
    EXPECT_EQ(kb({{"action", "stats"}})["enabled_libraries"], 2);
    EXPECT_EQ(file["documents"], Json::array());
    EXPECT_TRUE(file.contains("updated_at"));
}

// Another writer (a backup restore) replaces the file: the next change starts from its content
// instead of writing the older state over it.
TEST_F(KnowledgeBaseTest, AFileReplacedByAnotherWriterIsTakenUpBeforeTheNextSave) {
    createLibrary("A");
    Json replaced = storedFile();
    replaced["libraries"] = Json::array({{{"id", "kb-9"}, {"name", "从备份恢复"}}});
    store->writeJsonNow("knowledge_base.json", replaced);
    createLibrary("B");
    const Json file = storedFile();
    // Two libraries and not three: "A" lived on only in the backend's memory and must not come
    // back with the save.
    ASSERT_EQ(file["libraries"].size(), 2u);
    EXPECT_EQ(file["libraries"][0]["name"], "从备份恢复");
    EXPECT_EQ(file["libraries"][1]["name"], "B");
}

// Requests that overlap the read of a replaced file all wait for it: none changes the older state,
// whose save would be refused.
TEST_F(KnowledgeBaseTest, RequestsOverlappingTheReadOfAReplacedFileAllWaitForIt) {
    createLibrary("A");
    Json replaced = storedFile();
    replaced["libraries"] = Json::array({{{"id", "kb-9"}, {"name", "从备份恢复"}}});
    store->writeJsonNow("knowledge_base.json", replaced);
    auto stats = client->sendControl("knowledge_base", {{"action", "stats"}});
    auto create = client->sendControl("knowledge_base", {{"action", "create"}, {"name", "B"}});
    // A count of 1 would fit the older state as well, which held just "A". The names in the file,
    // checked below, tell the two apart.
    EXPECT_EQ(run(std::move(stats)).payload["library_count"], 1);
    const Json created = run(std::move(create)).payload;
    EXPECT_EQ(created["ok"], true) << created.dump();
    const Json file = storedFile();
    ASSERT_EQ(file["libraries"].size(), 2u);
    EXPECT_EQ(file["libraries"][0]["name"], "从备份恢复");
    EXPECT_EQ(file["libraries"][1]["name"], "B");
}

// A file that holds no JSON object reads as empty libraries; it is moved aside, not overwritten.
TEST_F(KnowledgeBaseTest, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite) {
    QFile damaged(store->file("knowledge_base.json"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"libraries\": [");
    // Closing flushes the cut-off JSON to disk, so the backend's first read finds it complete as
    // written here.
    damaged.close();
    // Reading alone reports no libraries. The check for the file set aside follows the create,
    // which is the first call that has to save.
    EXPECT_EQ(kb({{"action", "stats"}})["library_count"], 0);
    createLibrary("A");
    // The name ends in a part that varies, so the file is found by pattern. Exactly one match is
    // expected, and its bytes must be the damaged ones unchanged.
    const QStringList aside =
        QDir(store->root()).entryList({"knowledge_base.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(store->root() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{\"libraries\": [");
    EXPECT_EQ(storedFile()["libraries"].size(), 1u);
}

// The backend warms its knowledge base as it starts: the first chat turn's block then searches
// at once instead of waiting for the file's read and the index's build off the event loop.
TEST_F(KnowledgeBaseTest, AWarmedBaseAnswersItsFirstBlockAtOnceWithTheSameCitations) {
    ingestText(createLibrary("部署手册"), "部署前先备份数据库", "步骤");
    QNetworkAccessManager network;
    // A separate object that was not warmed gives the reference text. The check that it cites the
    // library keeps the final comparison from passing with two empty blocks.
    KnowledgeBase cold(*store, network);
    const QString expected = run(cold.contextBlock("部署 备份"));
    ASSERT_TRUE(expected.contains("库「部署手册」")) << expected.toStdString();

    KnowledgeBase warmed(*store, network);
    run(warmed.warm());
    // A QCoro task runs at once up to its first real suspension. Being ready right after the call
    // therefore means that the block was made without waiting for a file or a worker, which only
    // holds once warm has finished.
    QCoro::Task<QString> warmBlock = warmed.contextBlock("部署 备份");
    EXPECT_TRUE(warmBlock.isReady());
    EXPECT_EQ(run(std::move(warmBlock)), expected);
}

// Changes made while a save runs are all written, in order, and every caller sees its own.
TEST_F(KnowledgeBaseTest, OverlappingChangesAreAllSaved) {
    const QString id = createLibrary("A");
    // The tasks are collected without being awaited, so later requests arrive while earlier
    // changes are still being saved. The number in each text keeps them distinct; equal texts
    // could be reported as duplicates.
    std::vector<QCoro::Task<BridgeEnvelope>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(client->sendControl(
            "knowledge_base", {{"action", "ingest_text"}, {"library_id", u8(id)}, {"text", "文本 " + std::to_string(i)}}));
    }
    for (auto& call : calls)
        EXPECT_EQ(run(std::move(call)).payload["duplicate"], false);
    EXPECT_EQ(storedFile()["documents"].size(), 8u);

    // A new backend over the same folder reads what was saved.
    client.reset();
    backend.reset();
    backend = run(EmbeddedBackend::create(*store));
    client = connectedClient();
    EXPECT_EQ(kb({{"action", "stats"}})["documents"], 8);
}

}  // namespace
