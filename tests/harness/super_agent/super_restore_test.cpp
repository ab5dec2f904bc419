// The coordinator's tickets when something else (a restored snapshot) replaces their file.
#include "super_agent_fixture.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

using SuperRestoreTest = SuperAgentFixture;

// The file is replaced while a worker waits on its step: the worker's ticket is not in it, so the
// worker ends there, writes nothing back and asks for no further step; the other ticket is taken as
// the file has it.
TEST_F(SuperRestoreTest, AWorkerWhoseTicketVanishedEndsAtItsNextStep) {
    holdChat();
    seed({{"max_workers", 2}}, Json::array({storedTicket("t-run", "queued"), storedTicket("t-keep", "paused")}));
    act("queue");
    ASSERT_TRUE(spinUntil([&] { return held.waiting == 1; }));
    ASSERT_EQ(agent->runningCount(), 1);

    store->writeJsonNow("super_tickets.json", Json::array({storedTicket("t-keep", "paused", {{"priority", 2}})}));
    held.release("第一步的结果");
    ASSERT_TRUE(spinUntil([&] { return agent->runningCount() == 0; }));

    const Json stored = store->readRecordsNow("super_tickets");
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored[0]["id"], "t-keep");
    EXPECT_EQ(stored[0]["priority"], 2);
    EXPECT_EQ(act("ticket", {{"id", "t-run"}})["ok"], false);
    EXPECT_EQ(ticketOf("t-keep")["priority"], 2);
    EXPECT_EQ(held.prompts.size(), 1);
    EXPECT_EQ(held.waiting, 0);
}

}  // namespace
