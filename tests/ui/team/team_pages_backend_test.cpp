// The team pages against the real backend through the bridge: a space created by "我", a member
// added and acting as a viewer, a write refused for that role and listed in the audit log, a file
// written, read and deleted by the owner.
#include <QSignalSpy>
#include <memory>

#include "support/backend_fixture.h"
#include "ui/team/team_page_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// The members are declared in the order they depend on each other: the page sends its requests
// through the client, so the client must be destroyed after it.
class TeamPagesOnBackend : public pavlune::test::BackendFixture {
protected:
    void SetUp() override {
        // The base has to be set up before connectedClient() is called, and the client must exist
        // before the page is given a request function through it.
        BackendFixture::SetUp();
        client = connectedClient();
        page = std::make_unique<TeamPageController>(requestThrough(*client));
        run(page->loadNow());
    }

    std::unique_ptr<BackendClient> client;
    std::unique_ptr<TeamPageController> page;
    // Passed to openSpace. Being declared last it is destroyed first, so any child it holds goes
    // before the page and the client.
    QObject owner;
};

TEST_F(TeamPagesOnBackend, RolesDecideAndTheAuditLogTells) {
    run(page->createNow("研发", ""));
    ASSERT_EQ(page->spaces().size(), 1);
    EXPECT_EQ(page->spaces()[0].toMap()["subtitle"].toString(), "1 名成员");

    auto* space = qobject_cast<TeamSpaceController*>(page->openSpace(0, &owner));
    ASSERT_NE(space, nullptr);
    QSignalSpy toasts(space, &TeamSpaceController::toast);
    QSignalSpy opened(space, &TeamSpaceController::fileOpened);
    run(space->loadNow());
    EXPECT_EQ(space->actorRole(), "当前：owner");
    EXPECT_FALSE(space->members()[0].toMap()["canRemove"].toBool());

    run(space->addMemberNow("小王", "viewer"));
    // The space controller made the change, but the count is read from the page, whose list
    // catches up later; hence the wait.
    ASSERT_TRUE(spinUntil([&] { return page->spaces()[0].toMap()["subtitle"].toString() == "2 名成员"; }));

    run(space->writeFileNow(" docs/plan.md ", "第一版"));
    run(space->writeFileNow("../x.md", "越界"));
    EXPECT_EQ(toasts.last()[0].toString(), "路径越界，已拒绝");
    // Two writes were sent, but the one leading out of the space was refused, so just one file is
    // there.
    ASSERT_EQ(space->files().size(), 1);
    run(space->openFileNow("docs/plan.md"));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened[0][1].toString(), "第一版");

    space->chooseActor(1);
    // The role text shows that the reload as "小王" has come in; only then do the refusals below
    // test the viewer role.
    ASSERT_TRUE(spinUntil([&] { return space->actorRole() == "当前：viewer"; }));
    run(space->writeFileNow("notes.md", "x"));
    EXPECT_EQ(toasts.last()[0].toString(), "当前角色（viewer）无写权限");
    run(space->deleteFileNow("docs/plan.md"));
    EXPECT_EQ(toasts.last()[0].toString(), "当前角色（viewer）无删除权限");
    run(space->loadNow());
    // The refused delete was the latest action, and the first row is expected to be a refusal.
    EXPECT_FALSE(space->audit()[0].toMap()["ok"].toBool());

    space->chooseActor(0);
    // Deleting the file and removing the member need the owner role again, so the test waits until
    // it is back.
    ASSERT_TRUE(spinUntil([&] { return space->actorRole() == "当前：owner"; }));
    run(space->deleteFileNow("docs/plan.md"));
    EXPECT_TRUE(space->files().isEmpty());
    run(space->removeMemberNow("小王"));
    ASSERT_TRUE(spinUntil([&] { return page->spaces()[0].toMap()["subtitle"].toString() == "1 名成员"; }));
}

}  // namespace
