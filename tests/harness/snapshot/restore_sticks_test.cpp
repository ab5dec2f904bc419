// Services that keep a data file in memory take a restored snapshot's file before they act again,
// so their next write keeps the restored content instead of putting back what they held.
#include <algorithm>
#include <string>
#include <vector>

#include "support/backend_fixture.h"

using namespace pavlune;

namespace {

// Puts three services through the same course: each one changes its data, a snapshot is taken,
// each changes its data again, the snapshot is restored and each writes once more. Every service
// must have been used before the restore, or it would hold nothing stale and the test would prove
// nothing. Requests go through dispatch, while the name and priority helpers read the files
// straight from the store, so it is the written content that gets compared. The final check asks a
// service instead, to see that its answer agrees with the file.
class RestoreSticksTest : public test::BackendFixture {
protected:
    static Json pausedTicket(const char* id) {
        return {{"id", id}, {"goal", std::string("目标 ") + id}, {"source", "manual"}, {"priority", 5},
                {"status", "paused"}};
    }

    Json ingest(const char* name) {
        return dispatch("knowledge_base",
                        {{"action", "ingest_text"}, {"library_id", library}, {"text", std::string("内容 ") + name},
                         {"name", name}});
    }
    Json saveWorkflow(const char* name) {
        const Json step = {{"type", "prompt"}, {"input", "你好"}, {"save_as", "out"}};
        return dispatch("workflow", {{"action", "save"}, {"workflow", {{"name", name}, {"steps", {step}}}}});
    }
    Json setPriority(const char* id, int priority) {
        return dispatch("super_agent", {{"action", "set_priority"}, {"id", id}, {"priority", priority}});
    }

    // Sorted, so the comparison does not depend on the order of the documents in the file.
    std::vector<std::string> documentNames() {
        std::vector<std::string> names;
        const Json file = store->readJsonNow("knowledge_base.json");
        for (const Json& document : file["documents"])
            names.push_back(document["name"]);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> workflowNames() {
        std::vector<std::string> names;
        const Json file = store->readJsonNow("workflows.json");
        for (const Json& workflow : file["workflows"])
            names.push_back(workflow["name"]);
        std::sort(names.begin(), names.end());
        return names;
    }
    Json priorities() {
        Json found = Json::object();
        for (const Json& ticket : store->readRecordsNow("super_tickets"))
            found[ticket["id"].get<std::string>()] = ticket["priority"];
        return found;
    }

    // Filled from the reply to the create request; ingest sends it, so it must be set before the
    // first ingest.
    std::string library;
};

TEST_F(RestoreSticksTest, AnIngestAWorkflowSaveAndATicketChangeKeepTheRestoredContent) {
    // The tickets are put into the store before the first super_agent request of the test.
    store->writeJsonNow("super_tickets.json", Json::array({pausedTicket("ticket-1"), pausedTicket("ticket-2")}));
    const Json created = dispatch("knowledge_base", {{"action", "create"}, {"name", "手册"}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    library = created["library"]["id"];
    ASSERT_EQ(ingest("before")["ok"], true);
    ASSERT_EQ(saveWorkflow("before")["ok"], true);
    // 3 differs from the 5 written at the start, so a later 3 can only be the snapshot's value.
    ASSERT_EQ(setPriority("ticket-1", 3)["ok"], true);
    const Json snapshot = dispatch("snapshot", {{"action", "create"}});
    ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();

    // Changes after the snapshot, which the restore takes back; every service holds them in memory.
    ASSERT_EQ(ingest("after")["ok"], true);
    ASSERT_EQ(saveWorkflow("after")["ok"], true);
    ASSERT_EQ(setPriority("ticket-1", 8)["ok"], true);
    const Json restored = dispatch("snapshot", {{"action", "restore"}, {"id", snapshot["snapshot"]["id"]}});
    ASSERT_EQ(restored["ok"], true) << restored.dump();

    EXPECT_EQ(ingest("again")["ok"], true);
    // A service that wrote back what it held would bring "after" into this list.
    EXPECT_EQ(documentNames(), (std::vector<std::string>{"again", "before"}));
    EXPECT_EQ(saveWorkflow("again")["ok"], true);
    EXPECT_EQ(workflowNames(), (std::vector<std::string>{"again", "before"}));
    // The change goes to the other ticket, so ticket-1 shows whether the whole file was taken
    // anew: 3 from the snapshot, 8 from stale memory.
    EXPECT_EQ(setPriority("ticket-2", 1)["ok"], true);
    EXPECT_EQ(priorities(), (Json{{"ticket-1", 3}, {"ticket-2", 1}}));
    EXPECT_EQ(dispatch("super_agent", {{"action", "ticket"}, {"id", "ticket-1"}})["ticket"]["priority"], 3);
}

}  // namespace
