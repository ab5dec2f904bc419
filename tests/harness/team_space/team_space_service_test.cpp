/*
 * Drives the team_space topic through a backend and checks replies, stored files and audit entries
 * against each other. Set-up creates one space with an owner, an editor and a viewer; the helpers
 * then send an action in the name of one of them. The first tests cover the space, its members and
 * roles, and the later ones the files in its folder: paths, links, sizes and encodings. Refusals
 * are compared as whole replies, so their exact texts are part of what is tested. Most checks read
 * the newest audit entry right after the action that made it.
 */
#include "harness/team_space/team_space_service.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/backend_fixture.h"

using namespace pavlune;
using pavlune::test::fileBytes;
using pavlune::test::run;
using pavlune::test::writeFile;

namespace {

// A backend with one space "Alpha" owned by "ann", with "eve" as editor and "vic" as viewer.
class TeamSpaceTest : public test::BackendFixture {
protected:
    // The base class creates the backend and its store, so it runs first. The space's id is known
    // only from the reply, and the folder's path is built from it. Vic is added without a role and
    // so becomes a viewer. These three actions leave three audit entries, which later counts
    // include.
    void SetUp() override {
        BackendFixture::SetUp();
        const Json created = team({{"action", "create"}, {"name", "Alpha"}, {"actor", "ann"}});
        ASSERT_EQ(created["ok"], true) << created.dump();
        id = qs(created["space"]["id"].get<std::string>());
        area = store->root() + "/team/" + id;
        ASSERT_EQ(inSpace("members", "ann", {{"op", "add"}, {"name", "eve"}, {"role", "editor"}})["ok"], true);
        ASSERT_EQ(inSpace("members", "ann", {{"op", "add"}, {"name", "vic"}})["ok"], true);
    }

    Json team(const Json& payload) { return dispatch("team_space", payload); }

    // Takes the payload by value and sets action, id and actor last, so a test cannot change these
    // three through the payload. To use another id, or no actor, it calls team() directly.
    Json inSpace(const char* action, const char* actor, Json payload = Json::object()) {
        payload["action"] = action;
        payload["id"] = u8(id);
        payload["actor"] = actor;
        return team(payload);
    }

    // Entries come newest first. Reading them adds none, so counts taken before and after an
    // action can be compared. No actor is sent, and the request also works once the space is
    // deleted.
    Json audit() { return team({{"action", "audit"}, {"id", u8(id)}})["audit"]; }

    // The complete reply of a refusal; comparing with it also shows that no other field was sent.
    static Json refusal(const char* error) { return {{"ok", false}, {"error", error}}; }

    QString id;
    QString area;
};

TEST_F(TeamSpaceTest, ANewSpaceHasItsCreatorAsOwnerAFolderAndAnAuditEntry) {
    const Json spaces = team(Json::object());
    ASSERT_EQ(spaces["ok"], true);
    EXPECT_EQ(spaces["local_only"], true);
    EXPECT_EQ(spaces["note"], "本机协作空间；跨设备实时同步未配置，可通过快照备份迁移。");
    const Json& space = spaces["spaces"][0];
    std::vector<std::string> keys;
    for (auto it = space.begin(); it != space.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "members", "created_at", "dir"}));
    EXPECT_TRUE(QString::fromStdString(space["id"]).startsWith("team-"));
    EXPECT_EQ(space["dir"], u8("team/" + id));
    EXPECT_EQ(space["members"][0], (Json{{"name", "ann"}, {"role", "owner"}}));
    EXPECT_TRUE(QFileInfo(area).isDir());
    const Json entries = audit();
    // Newest first, the entries are adding vic, adding eve and creating the space, so the creation
    // stands at index 2.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2]["action"], "create");
    EXPECT_EQ(entries[2]["target"], "Alpha");
    EXPECT_EQ(entries[2]["detail"], "创建团队空间");
    EXPECT_EQ(entries[0]["action"], "members_add");
    EXPECT_EQ(entries[0]["target"], "vic");

    // A blank actor makes "我" the owner, while the audit keeps the actor as given (trimmed).
    const Json blank = team({{"action", "create"}, {"name", "Beta"}, {"actor", "  "}});
    EXPECT_EQ(blank["space"]["members"][0]["name"], "我");
    EXPECT_EQ(team({{"action", "audit"}, {"id", blank["space"]["id"]}})["audit"][0]["actor"], "");
}

// Each refusal of the space and member actions, by its exact text.
TEST_F(TeamSpaceTest, RefusalsAnswerTheirTexts) {
    // The rows also fix the order of the checks. Eve's unknown member operation is refused for her
    // role, and ann's same operation for its name. Setting the role boss for an unknown member is
    // refused for the role, so roles are checked before members. The name "Alpha " counts as taken
    // because it is trimmed first.
    const struct {
        Json payload;
        Json reply;
    } cases[] = {
        {{{"action", "create"}, {"name", "  "}}, refusal("团队空间名称不能为空")},
        {{{"action", "create"}, {"name", "Alpha "}}, refusal("同名团队空间已存在")},
        {{{"action", "files"}, {"id", "team-0"}}, refusal("团队空间不存在")},
        {{{"action", "rename"}, {"id", u8(id)}}, refusal("未知团队空间动作：rename")},
        {{{"action", "update"}, {"id", u8(id)}, {"actor", "eve"}, {"name", "X"}}, refusal("只有 owner 可修改空间设置")},
        {{{"action", "update"}, {"id", u8(id)}, {"actor", "ann"}, {"name", nullptr}}, refusal("名称不能为空")},
        {{{"action", "delete"}, {"id", u8(id)}, {"actor", "eve"}}, refusal("只有 owner 可删除空间")},
        {{{"action", "members"}, {"id", u8(id)}, {"actor", "mallory"}}, refusal("不是该空间成员")},
        {{{"action", "members"}, {"id", u8(id)}, {"actor", "eve"}, {"op", "bogus"}}, refusal("只有 owner 可管理成员")},
        {{{"action", "members"}, {"id", u8(id)}, {"actor", "ann"}, {"op", "bogus"}}, refusal("未知成员操作：bogus")},
        {{{"action", "members"}, {"id", u8(id)}, {"actor", "ann"}, {"op", "add"}, {"name", " "}},
         refusal("成员名不能为空")},
        {{{"action", "members"}, {"id", u8(id)}, {"actor", "ann"}, {"op", "add"}, {"name", "eve"}}, refusal("成员已存在")},
        {{{"action", "set_role"}, {"id", u8(id)}, {"actor", "eve"}, {"name", "vic"}, {"role", "owner"}},
         refusal("只有 owner 可调整角色")},
        {{{"action", "set_role"}, {"id", u8(id)}, {"actor", "ann"}, {"name", "nobody"}, {"role", "boss"}},
         refusal("角色只能是 owner/editor/runner/viewer")},
        {{{"action", "set_role"}, {"id", u8(id)}, {"actor", "ann"}, {"name", "nobody"}, {"role", "editor"}},
         refusal("成员不存在")},
        {{{"action", "files"}, {"id", u8(id)}, {"actor", "mallory"}}, refusal("不是该空间成员")},
        {{{"action", "read"}, {"id", u8(id)}, {"actor", "mallory"}, {"path", "a.txt"}}, refusal("不是该空间成员")},
        {{{"action", "write"}, {"id", u8(id)}, {"actor", "mallory"}, {"path", "a.txt"}},
         refusal("当前角色（非成员）无写权限")},
        {{{"action", "delete_file"}, {"id", u8(id)}, {"actor", "vic"}, {"path", "a.txt"}},
         refusal("当前角色（viewer）无删除权限")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(team(c.payload), c.reply) << c.payload.dump();
    // Nothing refused changed the space.
    const Json members = inSpace("members", "vic")["members"];
    // Still the three members from the set-up: neither the blank name nor the second eve was
    // added.
    EXPECT_EQ(members.size(), 3u);
    EXPECT_EQ(team(Json::object())["spaces"][0]["name"], "Alpha");
}

TEST_F(TeamSpaceTest, OwnersRenameAndChangeMembersAndRoles) {
    // A name differing in case is another name; a rename may take an existing name.
    ASSERT_EQ(team({{"action", "create"}, {"name", "alpha"}})["ok"], true);
    // Name and description are stored trimmed. Two spaces are now called alpha, and only their ids
    // tell them apart.
    const Json renamed = inSpace("update", "ann", {{"name", " alpha "}, {"description", " shared "}});
    EXPECT_EQ(renamed["space"]["name"], "alpha");
    EXPECT_EQ(renamed["space"]["description"], "shared");

    const Json added = inSpace("members", "ann", {{"op", "add"}, {"name", "rob"}, {"role", "boss"}});
    // On adding, an unknown role becomes viewer, whereas set_role refuses the same word. A new
    // member goes to the end of the list, so rob is at index 3 after ann, eve and vic.
    EXPECT_EQ(added["members"][3], (Json{{"name", "rob"}, {"role", "viewer"}}));
    EXPECT_EQ(inSpace("set_role", "ann", {{"name", "rob"}, {"role", "runner"}})["members"][3]["role"], "runner");
    EXPECT_EQ(audit()[0]["detail"], "角色改为 runner");
    const Json listed = inSpace("members", "rob");
    // The list also tells the asking member his own role, here the one that was set just before.
    EXPECT_EQ(listed["my_role"], "runner");
    const Json removed = inSpace("members", "ann", {{"op", "remove"}, {"name", "rob"}});
    EXPECT_EQ(removed["members"].size(), 3u);
    // Removal takes effect with the next request, which gets the refusal meant for strangers.
    EXPECT_EQ(inSpace("members", "rob"), refusal("不是该空间成员"));
}

TEST_F(TeamSpaceTest, OverlappingChangesOfOneSpaceAreAllKept) {
    // Every change starts before any is answered.
    std::vector<QCoro::Task<BackendReply>> pending;
    // The tasks are kept in the vector and not awaited one by one; awaiting each here would put
    // the changes in sequence and test nothing.
    for (const char* name : {"m1", "m2", "m3", "m4"}) {
        pending.push_back(backend->dispatch(
            "team_space", {{"action", "members"}, {"id", u8(id)}, {"actor", "ann"}, {"op", "add"}, {"name", name}}));
    }
    for (auto& task : pending)
        EXPECT_EQ(run(std::move(task)).reply["ok"], true);
    // 3 + 4 = 7 members. A change that started from a list read before another one was stored
    // would write it back without that member, and the count would be lower.
    EXPECT_EQ(inSpace("members", "ann")["members"].size(), 7u);
}

TEST_F(TeamSpaceTest, EditorsWriteAndDeleteFilesThatMembersListAndRead) {
    // The path is trimmed and its backslash becomes a slash, and the reply gives it in that form.
    // The folder notes did not exist and is created by the write.
    const Json written = inSpace("write", "eve", {{"path", " notes\\plan.md "}, {"text", "计划 A"}});
    EXPECT_EQ(written, (Json{{"ok", true}, {"path", "notes/plan.md"}}));
    EXPECT_EQ(fileBytes(area + "/notes/plan.md"), QByteArray("计划 A"));
    // The audit of a write counts characters: two Chinese ones, a space and a letter make 4. In
    // UTF-8 these are 3 + 3 + 1 + 1 = 8 bytes, the size that the listing and the read report.
    EXPECT_EQ(audit()[0]["detail"], "4 字符");
    EXPECT_EQ(audit()[0]["target"], u8(area + "/notes/plan.md"));
    ASSERT_EQ(inSpace("write", "ann", {{"path", "b.txt"}, {"text", "b"}})["ok"], true);

    const Json files = inSpace("files", "vic");
    EXPECT_EQ(files["my_role"], "viewer");
    ASSERT_EQ(files["files"].size(), 2u);
    // The list is sorted by path and not by time, as b.txt was written last.
    EXPECT_EQ(files["files"][0]["path"], "b.txt");
    EXPECT_EQ(files["files"][1]["path"], "notes/plan.md");
    EXPECT_EQ(files["files"][1]["size"], 8);

    const Json read = inSpace("read", "vic", {{"path", "notes/plan.md"}});
    EXPECT_EQ(read, (Json{{"ok", true}, {"text", "计划 A"}, {"size", 8}}));
    EXPECT_EQ(audit()[0]["detail"], "8 字节");

    // A viewer's write is refused and audited; its delete is refused without an entry.
    EXPECT_EQ(inSpace("write", "vic", {{"path", "c.txt"}, {"text", "c"}}), refusal("当前角色（viewer）无写权限"));
    EXPECT_EQ(audit()[0]["ok"], false);
    // A write refused for the role is logged with the path as it was asked for, while the accepted
    // one above has the full path on disk.
    EXPECT_EQ(audit()[0]["target"], "c.txt");
    EXPECT_EQ(audit()[0]["detail"], "角色 viewer 无写权限");
    const size_t entries = audit().size();
    EXPECT_EQ(inSpace("delete_file", "vic", {{"path", "b.txt"}})["ok"], false);
    EXPECT_EQ(audit().size(), entries);

    EXPECT_EQ(inSpace("delete_file", "eve", {{"path", "b.txt"}}), (Json{{"ok", true}, {"deleted", "b.txt"}}));
    EXPECT_FALSE(QFile::exists(area + "/b.txt"));
    // A file already deleted and a folder get the same answer, so this action does not remove
    // folders.
    EXPECT_EQ(inSpace("delete_file", "eve", {{"path", "b.txt"}}), refusal("文件不存在"));
    EXPECT_EQ(inSpace("delete_file", "eve", {{"path", "notes"}}), refusal("文件不存在"));
    EXPECT_EQ(inSpace("read", "eve", {{"path", "b.txt"}}), refusal("文件不存在"));
}

TEST_F(TeamSpaceTest, PathsThatLeaveTheAreaByTheirTextAreRefused) {
    // A step upwards, an absolute path, a network share written with backslashes, a path that
    // climbs out only once it is resolved ("a/../../b.txt" is "../b.txt"), and a blank one.
    for (const char* path : {"../x.txt", "/etc/passwd", "\\\\server\\share.txt", "a/../../b.txt", "  "}) {
        EXPECT_EQ(inSpace("write", "eve", {{"path", path}, {"text", "x"}}), refusal("路径越界，已拒绝")) << path;
        EXPECT_EQ(inSpace("delete_file", "eve", {{"path", path}}), refusal("路径越界，已拒绝")) << path;
        EXPECT_EQ(inSpace("read", "vic", {{"path", path}}), refusal("路径越界，已拒绝")) << path;
        // The newest entry belongs to the read just before. Its target is the path exactly as
        // sent, so even the blanks of the last path are kept.
        EXPECT_EQ(audit()[0]["detail"], "路径越界被拒绝") << path;
        EXPECT_EQ(audit()[0]["target"], path);
    }
}

// Links made in the area (by any shell command of the agent) are followed while they stay inside
// and refused where they lead out; the outside is neither read nor written.
TEST_F(TeamSpaceTest, LinksLeadingOutOfTheAreaAreRefusedAndLoopsEnd) {
    const QString outside = test::freshFolder("outside");
    writeFile(outside + "/secret.txt", "secret");
    writeFile(area + "/docs/a.txt", "alpha");
    // The links in turn: a folder outside, a file outside, and a folder inside the area. They
    // separate a link that leads out from one that stays in.
    ASSERT_TRUE(QFile::link(outside, area + "/out"));
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", area + "/secret.txt"));
    ASSERT_TRUE(QFile::link(area + "/docs", area + "/docs-link"));
    // docs/up points back to the area itself, so a listing that followed each link would go
    // through docs/up/docs/up without end.
    ASSERT_EQ(::symlink("..", QFile::encodeName(area + "/docs/up").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(area + "/pipe.txt").constData(), 0600), 0);

    const Json files = inSpace("files", "vic")["files"];
    QStringList paths;
    for (const Json& file : files)
        paths << qs(file["path"]);
    // The file under docs appears twice, since the linked folder lies inside the area. Missing are
    // the two links that lead out, the pipe, which is no regular file, and whatever would be found
    // again through docs/up.
    EXPECT_EQ(paths, (QStringList{"docs-link/a.txt", "docs/a.txt"}));
    EXPECT_EQ(inSpace("read", "vic", {{"path", "docs-link/a.txt"}})["text"], "alpha");

    // The first path goes through a linked folder, the second ends in a linked file; both must be
    // resolved before the check.
    for (const char* path : {"out/secret.txt", "secret.txt"}) {
        EXPECT_EQ(inSpace("read", "vic", {{"path", path}}), refusal("路径越界，已拒绝")) << path;
        EXPECT_EQ(inSpace("write", "eve", {{"path", path}, {"text", "x"}}), refusal("路径越界，已拒绝")) << path;
    }
    EXPECT_EQ(inSpace("delete_file", "eve", {{"path", "out/secret.txt"}}), refusal("路径越界，已拒绝"));
    // new.txt does not exist, so there is no file to resolve. The refusal has to come from the
    // folder on the way to it.
    EXPECT_EQ(inSpace("write", "eve", {{"path", "out/new.txt"}, {"text", "x"}}), refusal("路径越界，已拒绝"));
    // The refusals alone do not prove that nothing happened outside, so the file's bytes and the
    // folder's list are checked as well.
    EXPECT_EQ(fileBytes(outside + "/secret.txt"), QByteArray("secret"));
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{"secret.txt"});
    // A FIFO is not read (it would wait for a writer for ever).
    EXPECT_EQ(inSpace("read", "vic", {{"path", "pipe.txt"}}), refusal("文件不存在"));
}

// A hard link needs no path out of the area: a file with a second name may be any file of the disk,
// one outside the data folder too, so it is not read. The area's own files have one name.
TEST_F(TeamSpaceTest, FilesWithASecondNameAreNotRead) {
    const QString outside = test::freshFolder("outside") + "/secret.txt";
    writeFile(outside, "secret");
    // A hard link can only be made within one file system, so the temporary folder and the area
    // must share one.
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(area + "/x.txt").constData()),
              0);
    EXPECT_EQ(inSpace("read", "vic", {{"path", "x.txt"}}),
              refusal("文件另有硬链接，可能是目录之外的文件，已拒绝读取"));
    EXPECT_EQ(audit()[0]["detail"], "硬链接被拒绝");
    EXPECT_EQ(audit()[0]["target"], "x.txt");
    // Written anew, it is the area's own file.
    ASSERT_EQ(inSpace("write", "eve", {{"path", "x.txt"}, {"text", "own"}})["ok"], true);
    // The write put a new file under this name, which has no second name and may be read. The file
    // outside keeps its bytes.
    EXPECT_EQ(inSpace("read", "vic", {{"path", "x.txt"}})["text"], "own");
    EXPECT_EQ(fileBytes(outside), QByteArray("secret"));
}

TEST_F(TeamSpaceTest, TextsAreBoundedAtTwoMebibytesAndPreviewsAreStrictUtf8) {
    // A text of exactly the limit must pass, and one more character must be refused. As the
    // letters are ASCII, characters and bytes are equal in number here.
    const std::string limit(size_t(TeamSpaceService::kTextLimit), 'a');
    EXPECT_EQ(inSpace("write", "eve", {{"path", "big.txt"}, {"text", limit}})["ok"], true);
    EXPECT_EQ(inSpace("write", "eve", {{"path", "big.txt"}, {"text", limit + "a"}}), refusal("文本超过 2MB"));
    EXPECT_EQ(inSpace("read", "vic", {{"path", "big.txt"}})["size"], TeamSpaceService::kTextLimit);
    // Placed on disk directly, because the service itself would refuse to write a file of this
    // size. Reading has its own limit check and its own text.
    writeFile(area + "/bigger.txt", QByteArray(limit.data(), qsizetype(limit.size())) + "a");
    EXPECT_EQ(inSpace("read", "vic", {{"path", "bigger.txt"}}), refusal("文件超过 2MB，请用沙箱工具处理"));
    // The byte e9 is a letter in Latin-1, but in UTF-8 it opens a sequence of three bytes and
    // nothing follows it. The read must refuse it and not substitute a replacement character.
    writeFile(area + "/latin1.txt", "caf\xe9");
    EXPECT_EQ(inSpace("read", "vic", {{"path", "latin1.txt"}}), refusal("不是 UTF-8 文本，拒绝预览"));
}

// A write puts a new file in place of the old one instead of changing its bytes, so another name
// of the old file (a hard link from outside the area) keeps what it held.
TEST_F(TeamSpaceTest, WritesReplaceFilesInsteadOfChangingThemInPlace) {
    const QString outside = test::freshFolder("outside") + "/kept.txt";
    writeFile(outside, "old");
    // Both names now refer to one file, so writing into it in place would show up under the
    // outside name.
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(area + "/shared.txt").constData()), 0);
    ASSERT_EQ(inSpace("write", "eve", {{"path", "shared.txt"}, {"text", "new"}})["ok"], true);
    EXPECT_EQ(fileBytes(area + "/shared.txt"), QByteArray("new"));
    EXPECT_EQ(fileBytes(outside), QByteArray("old"));
}

TEST_F(TeamSpaceTest, ADeletedSpaceKeepsItsFilesAndItsNewestAuditEntries) {
    // With the 3 entries from the set-up and the one of the deletion this makes 214, of which only
    // the newest kAuditLimit may remain.
    for (int i = 0; i < 210; ++i)
        ASSERT_EQ(inSpace("write", "eve", {{"path", "log.txt"}, {"text", std::to_string(i)}})["ok"], true);
    const Json deleted = inSpace("delete", "ann");
    EXPECT_EQ(deleted, (Json{{"ok", true},
                             {"deleted", u8(id)},
                             {"note", u8("空间记录已删除；磁盘文件保留在 team/" + id + "，避免误删。")}}));
    // The files stay on disk with the last text written, for i = 209.
    EXPECT_EQ(fileBytes(area + "/log.txt"), QByteArray("209"));
    EXPECT_EQ(team(Json::object())["spaces"], Json::array());
    // The record is gone, so its former owner can no longer list the files, although the folder
    // exists and the audit still answers for this id.
    EXPECT_EQ(inSpace("files", "ann"), refusal("团队空间不存在"));
    const Json entries = audit();
    ASSERT_EQ(entries.size(), size_t(TeamSpaceService::kAuditLimit));
    EXPECT_EQ(entries[0]["action"], "delete");
    EXPECT_EQ(entries[0]["detail"], "删除空间记录（文件保留）");
    // The entry before the deletion is the last write, whose text "209" has 3 characters, so the
    // older entries were dropped and not the newer ones.
    EXPECT_EQ(entries[1]["detail"], "3 字符");
    // Ids go on rising after old entries are dropped, so an id cannot be taken for a position in
    // the list.
    EXPECT_GT(entries[0]["id"].get<qint64>(), entries[1]["id"].get<qint64>());
}

}  // namespace
