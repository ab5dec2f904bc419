// The knowledge page against the real backend through the bridge: a library is created, a text
// file and pasted text are ingested and found, a snapshot is restored and a document deleted.
#include <QSignalSpy>
#include <memory>

#include "support/backend_fixture.h"
#include "ui/knowledge/knowledge_page_controller.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// The client is declared before the page that sends through it and so outlives it; the spy on the
// page is destroyed first.
class KnowledgePageOnBackend : public pavlune::test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        client = connectedClient();
        page = std::make_unique<KnowledgePageController>(requestThrough(*client));
        toasts = std::make_unique<QSignalSpy>(page.get(), &KnowledgePageController::toast);
        run(page->loadNow());
    }
    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last()[0].toString(); }

    std::unique_ptr<BackendClient> client;
    std::unique_ptr<KnowledgePageController> page;
    std::unique_ptr<QSignalSpy> toasts;
};

TEST_F(KnowledgePageOnBackend, IngestSearchSnapshotRestoreAndDelete) {
    run(page->createNow(" 手册 ", " 产品 "));
    ASSERT_EQ(page->libraries().size(), 1);
    // Refused as a duplicate of the name given with spaces around it above, so that name was
    // stored trimmed.
    run(page->createNow("手册", ""));
    EXPECT_EQ(lastToast(), "同名知识库已存在：手册");
    page->open(0);
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return page->openTitle() == "「手册」文档"; }));

    const QString folder = pavlune::test::freshFolder("files");
    pavlune::test::writeFile(folder + "/价格.md", "旗舰版的价格是每年九百九十九元，含三次上门服务。");
    pavlune::test::writeFile(folder + "/图.png", "\x89PNG");
    // One file is given as a URL and one as a plain path, and both forms must be understood. The
    // picture is there to be refused, which shows that the other file is still ingested.
    run(page->ingestFilesNow({QUrl::fromLocalFile(folder + "/价格.md").toString(), folder + "/图.png"}));
    EXPECT_TRUE(lastToast().startsWith("入库 1 个；1 个失败：图.png：")) << lastToast().toStdString();
    ASSERT_EQ(page->documents().size(), 1);

    run(page->ingestTextNow("", "上门服务只在工作日提供。"));
    EXPECT_EQ(lastToast(), "已入库");
    // The text is the same under another name, so duplicates are judged by content and not by
    // name.
    run(page->ingestTextNow("再来", "上门服务只在工作日提供。"));
    EXPECT_EQ(lastToast(), "内容相同，已跳过");
    // The empty name given with the first paste was replaced by a stock one.
    EXPECT_EQ(page->documents()[0].toMap()["name"].toString(), "粘贴文本");

    run(page->searchNow("价格"));
    ASSERT_FALSE(page->hits().isEmpty());
    EXPECT_TRUE(page->hits()[0].toMap()["heading"].toString().startsWith("「手册」/ 价格.md #0 · "));

    // Taken while there are two documents, the file and the pasted text; the restore below is
    // measured against that number.
    run(page->snapshotNow());
    EXPECT_EQ(lastToast(), "快照已保存");
    ASSERT_EQ(page->snapshots().size(), 1);
    // Takes the id straight from the backend's first document. It does not matter which of the two
    // goes, since the checks count documents.
    run(page->deleteDocNow(qs(dispatch("knowledge_base", Json{{"action", "docs"}, {"library_id", dispatch("knowledge_base")["libraries"][0]["id"]}})["documents"][0]["id"].get<std::string>())));
    EXPECT_EQ(page->documents().size(), 1);
    page->restore(0);
    // restore returns at once, so its toast is awaited before the documents are counted: two, then
    // one after the delete, then two again.
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return lastToast() == "已恢复到快照版本"; }));
    EXPECT_EQ(page->documents().size(), 2);

    run(page->toggleNow(qs(dispatch("knowledge_base")["libraries"][0]["id"].get<std::string>()), false));
    EXPECT_FALSE(page->libraries()[0].toMap()["enabled"].toBool());
    // The address is refused for its scheme, so the host is of no importance.
    run(page->ingestUrlNow("ftp://example.invalid/x"));
    EXPECT_EQ(lastToast(), "仅支持 http/https 网页地址");
}

}  // namespace
