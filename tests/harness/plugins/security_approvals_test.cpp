/*
 * Checks security_approval: request files a pending record, approve and deny change its status,
 * and list returns the records as stored. Replies are compared with the approvals read straight
 * from the store, so a refused request is also shown to change nothing.
 */
#include "harness/plugins/security_approvals.h"

#include "support/backend_fixture.h"

using namespace pavlune;

namespace {

using SecurityApprovalsTest = test::BackendFixture;

TEST_F(SecurityApprovalsTest, RequestStoresAPendingRecordInKeyOrder) {
    // The request's name ends up under the record's "action" key; the payload's own "action" just
    // selects the operation.
    EXPECT_EQ(dispatch("security_approval", {{"action", "request"}, {"name", "rm -rf build"}}).dump(),
              R"({"ok":true,"id":1})");
    EXPECT_EQ(dispatch("security_approval", {{"action", "request"}}).dump(), R"({"ok":true,"id":2})");
    // An empty name is kept as given; the default text is for a missing one.
    EXPECT_EQ(dispatch("security_approval", {{"action", "request"}, {"name", ""}})["id"], 3);

    const Json records = store->readRecordsNow("approvals");
    ASSERT_EQ(records.size(), 3u);
    std::vector<std::string> keys;
    for (auto it = records[0].begin(); it != records[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "action", "status", "ts"}));
    EXPECT_EQ(records[0]["action"], "rm -rf build");
    EXPECT_EQ(records[0]["status"], "pending");
    EXPECT_TRUE(records[0]["ts"].is_number_float());
    EXPECT_EQ(records[1]["action"], "未命名操作");
    EXPECT_EQ(records[2]["action"], "");

    const Json list = dispatch("security_approval");
    EXPECT_EQ(list["ok"], true);
    EXPECT_EQ(list["approvals"], records);
}

TEST_F(SecurityApprovalsTest, ApproveAndDenyPatchTheStatusByParsedId) {
    for (int i = 0; i < 7; ++i)
        dispatch("security_approval", {{"action", "request"}, {"name", "op"}});
    // Rows build on each other. Whole numbers and their text form with outer blanks are accepted,
    // while 7.5, "7x", true and a missing id are refused. Each refused deny would show, since the
    // third row left the record approved.
    const struct {
        const char* action;
        Json id;
        bool ok;
        const char* status;  // of record 7 afterwards
    } cases[] = {
        {"approve", "7", true, "approved"},   {"deny", 7, true, "denied"},
        {"approve", " 7 ", true, "approved"}, {"deny", 7.5, false, "approved"},
        {"deny", "7x", false, "approved"},    {"deny", nullptr, false, "approved"},
        {"approve", 8, false, "approved"},    {"deny", true, false, "approved"},
    };
    for (const auto& c : cases) {
        Json payload = {{"action", c.action}};
        if (!c.id.is_null())
            payload["id"] = c.id;
        EXPECT_EQ(dispatch("security_approval", payload).dump(), Json({{"ok", c.ok}}).dump())
            << payload.dump();
        EXPECT_EQ(store->readRecordsNow("approvals")[6]["status"], c.status) << payload.dump();
    }
    EXPECT_EQ(store->readRecordsNow("approvals").size(), 7u);
    // The neighbour with id 6 proves that one record was patched, not several.
    EXPECT_EQ(store->readRecordsNow("approvals")[5]["status"], "pending");
}

TEST_F(SecurityApprovalsTest, MalformedFileReadsAsEmpty) {
    // An object where a list belongs counts as no records, so approving finds no id 1.
    store->writeJsonNow("approvals.json", Json::object({{"not", "a list"}}));
    EXPECT_EQ(dispatch("security_approval", {{"action", "list"}}).dump(), R"({"ok":true,"approvals":[]})");
    EXPECT_EQ(dispatch("security_approval", {{"action", "approve"}, {"id", 1}}).dump(), R"({"ok":false})");
}

}  // namespace
