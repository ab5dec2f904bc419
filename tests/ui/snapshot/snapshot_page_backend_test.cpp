// The snapshot page against the real backend through the bridge: a snapshot of the data folder is
// taken, a changed file is restored from it (after the automatic backup), and a snapshot deleted.
#include <QSignalSpy>
#include <memory>

#include "support/backend_fixture.h"
#include "ui/snapshot/snapshot_page_controller.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class SnapshotPageOnBackend : public pavlune::test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        client = connectedClient();
        page = std::make_unique<SnapshotPageController>(requestThrough(*client));
        toasts = std::make_unique<QSignalSpy>(page.get(), &SnapshotPageController::toast);
        run(page->loadNow());
    }
    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last()[0].toString(); }

    std::unique_ptr<BackendClient> client;
    std::unique_ptr<SnapshotPageController> page;
    std::unique_ptr<QSignalSpy> toasts;
};

TEST_F(SnapshotPageOnBackend, TakeRestoreAndDelete) {
    EXPECT_FALSE(page->loading());
    dispatch("workflow", Json{{"action", "save"}, {"workflow", {{"name", "日报"}, {"steps", Json::array({{{"input", "x"}}})}}}});
    run(page->createNow("  发布前  ", false));
    ASSERT_TRUE(lastToast().startsWith("已保存：")) << lastToast().toStdString();
    ASSERT_EQ(page->snapshots().size(), 1);
    EXPECT_EQ(page->snapshots()[0].toMap()["label"].toString(), "发布前");
    EXPECT_TRUE(page->rootText().startsWith("数据目录："));

    dispatch("workflow", Json{{"action", "save"}, {"workflow", {{"name", "周报"}, {"steps", Json::array({{{"input", "y"}}})}}}});
    ASSERT_EQ(dispatch("workflow")["workflows"].size(), 2u);
    page->restore(0);
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return lastToast().startsWith("已恢复 "); }, std::chrono::seconds(20)))
        << lastToast().toStdString();
    // The automatic backup before the restore, once the list that follows the restore is read.
    EXPECT_TRUE(pavlune::test::spinUntil([&] { return page->snapshots().size() == 2; }))
        << page->snapshots().size();
    const Json workflows = dispatch("workflow")["workflows"];
    ASSERT_EQ(workflows.size(), 1u);
    EXPECT_EQ(workflows[0]["name"], "日报");

    const int before = page->snapshots().size();
    page->remove(0);
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return page->snapshots().size() == before - 1; }));
}

}  // namespace
