/*
 * Sends create, list, status, restore and delete requests to the snapshot service and compares the
 * replies with real files. A create writes copies under snapshots/<id>/files with a manifest.json
 * beside them; many cases then alter the live files, the copies or the manifest by hand, so that
 * the next request has to cope with what is on disk. A restore takes a backup snapshot of the
 * present state before it writes, which is why the number of snapshots tells how far a restore
 * got. The fixture's root and service are shared by its helpers, and useLimits swaps the service
 * for one with other caps.
 */
#include "harness/snapshot/snapshot_service.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "harness/core/confined_folder.h"
#include "harness/plugin_kernel/file_kernel_persistence.h"
#include "harness/snapshot/snapshot_capture.h"
#include "support/backend_fixture.h"

using namespace pavlune;
using pavlune::test::fileBytes;
using pavlune::test::run;
using pavlune::test::writeFile;

namespace {

// Computed by Qt and not by the snapshot code, so a digest in a manifest is checked against a
// second implementation.
std::string sha256Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Keeps the manifest's order, so comparing the result also checks the order in which files were
// captured.
std::vector<std::string> pathsOf(const Json& manifest) {
    std::vector<std::string> paths;
    for (const Json& entry : manifest["files"])
        paths.push_back(entry["path"].get<std::string>());
    return paths;
}

// A snapshot service over a data folder of its own; `limits` small enough for quick cases.
class SnapshotTest : public test::StoreFixture {
protected:
    // The base set-up comes first, because the root and the service are both taken from its store.
    void SetUp() override {
        StoreFixture::SetUp();
        root = store->root();
        useLimits({});
    }

    // Makes a new service over the same store: snapshots taken under earlier limits stay on disk
    // and are seen by the new one.
    void useLimits(snapshot::Limits limits) { service = std::make_unique<SnapshotService>(*store, limits); }

    Json snap(Json payload) { return run(service->handle(std::move(payload))); }
    // Callers pass just the extra fields; the action is filled in here, over any they gave.
    Json create(Json payload = Json::object()) {
        payload["action"] = "create";
        return snap(std::move(payload));
    }
    Json restore(const std::string& id) { return snap({{"action", "restore"}, {"id", id}}); }

    void put(const QString& path, const QByteArray& bytes) { writeFile(root + "/" + path, bytes); }
    QByteArray live(const QString& path) const { return fileBytes(root + "/" + path); }
    // The folder is found through the manifest's own id, so a manifest edited by a test must keep
    // its id for this to work.
    QString copyOf(const Json& manifest, const QString& path) const {
        return root + "/snapshots/" + qs(manifest["id"].get<std::string>()) + "/files/" + path;
    }

    QString root;
    std::unique_ptr<SnapshotService> service;
};

TEST_F(SnapshotTest, CreateCopiesTheCapturedSetInCopyOrderWithItsManifest) {
    // The files are written in an order unlike the expected one, so the manifest's order can only
    // be the capture's own: top-level data files by name, then knowledge_snapshots, cards and
    // work.
    put("settings.json", "{\"a\":1}");
    put("agents.json", "[]");
    put("knowledge_base.json", "{}");
    put("team_spaces.json", "[]");  // not captured
    put("work/w.txt", "work");
    put("cards/sub/b.txt", "bee");
    put("cards/a.txt", "ay");
    put("knowledge_snapshots/k.json", "{}");
    put("sandbox/s.txt", "sand");
    ::mkfifo(QFile::encodeName(root + "/cards/pipe").constData(), 0600);  // never blocks a create

    const Json reply = create({{"label", "  周报  "}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_FALSE(reply.contains("warning"));
    const Json& manifest = reply["snapshot"];
    // The expected keys are not alphabetical: they come out in the order they were put in, and the
    // test pins that order.
    std::vector<std::string> keys;
    for (auto it = manifest.begin(); it != manifest.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "created_at", "include_workspace", "file_count",
                                              "total_bytes", "files", "truncated", "cloud"}));
    EXPECT_EQ(manifest["label"], "周报");
    EXPECT_EQ(manifest["include_workspace"], false);
    EXPECT_EQ(manifest["truncated"], false);
    EXPECT_EQ(manifest["cloud"], false);
    EXPECT_EQ(pathsOf(manifest), (std::vector<std::string>{"agents.json", "knowledge_base.json", "settings.json",
                                                            "knowledge_snapshots/k.json", "cards/a.txt",
                                                            "cards/sub/b.txt", "work/w.txt"}));
    // Three top-level files, one in knowledge_snapshots, two in cards and one in work; the pipe,
    // the sandbox file and team_spaces.json are not among them.
    EXPECT_EQ(manifest["file_count"], 7);
    qint64 total = 0;
    // The live files have not changed since the create, so they can stand for what the copies,
    // sizes and digests must match.
    for (const Json& entry : manifest["files"]) {
        const QString path = qs(entry["path"].get<std::string>());
        const QByteArray bytes = live(path);
        EXPECT_EQ(fileBytes(copyOf(manifest, path)), bytes) << path.toStdString();
        EXPECT_EQ(entry["size"], bytes.size());
        EXPECT_EQ(entry["sha256"], sha256Of(bytes));
        total += bytes.size();
    }
    EXPECT_EQ(manifest["total_bytes"], total);
    // The file says what the reply says, indented by two spaces.
    const QString folder = root + "/snapshots/" + qs(manifest["id"].get<std::string>());
    EXPECT_EQ(fileBytes(folder + "/manifest.json").toStdString(), manifest.dump(2));
    // Nothing of the writing is left beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{"files", "manifest.json"}));

    // Workspace files come after all others, so the last path tells whether the sandbox was
    // included. With no label given, the default one is used.
    const Json withWorkspace = create({{"include_workspace", true}});
    EXPECT_EQ(withWorkspace["snapshot"]["label"], "手动快照");
    EXPECT_EQ(pathsOf(withWorkspace["snapshot"]).back(), "sandbox/s.txt");
    // Only exactly true asks for the workspace.
    EXPECT_EQ(pathsOf(create({{"include_workspace", "true"}})["snapshot"]).back(), "work/w.txt");
}

TEST_F(SnapshotTest, AnEmptyDataFolderGivesNoSnapshotAndStopsARestoreBeforeItsBackup) {
    const char* const empty = "没有可备份的数据文件（harness 数据目录为空）";
    EXPECT_EQ(create(), (Json{{"ok", false}, {"error", empty}}));
    // A create that finds nothing to copy must not leave a snapshot folder behind.
    EXPECT_TRUE(QDir(root + "/snapshots").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    put("settings.json", "{}");
    const std::string id = create()["snapshot"]["id"];
    // The data folder now holds only the earlier snapshot, which does not count as data to back
    // up.
    QFile::remove(root + "/settings.json");
    // The snapshot could be restored, but with no backup of the present state the restore stops
    // before writing, and the reply carries the create's reason behind its own prefix.
    EXPECT_EQ(restore(id), (Json{{"ok", false}, {"error", std::string("恢复前备份失败，已中止：") + empty}}));
    EXPECT_FALSE(QFileInfo::exists(root + "/settings.json"));
    EXPECT_EQ(snap({{"action", "status"}})["snapshots"], 1);
}

// The caps of one snapshot: the byte cap skips the file that crosses it and everything after it,
// the file cap stops the listing and marks the snapshot truncated even with nothing left over.
TEST_F(SnapshotTest, CapsStopTheCopyingAndMarkItTruncated) {
    // The limits are files first, then bytes. The five files have 4, 10, 1, 3 and 1 bytes, 19 in
    // all. With 12 bytes, a.txt fits, b.txt would make 14, and c.txt is left out as well although
    // 4 + 1 would fit. With 18, the first four fill the cap exactly and x.txt would make 19. With
    // a file cap of 5 all five are taken and the snapshot still counts as truncated.
    const struct {
        const char* name;
        snapshot::Limits limits;
        std::vector<std::string> paths;
        bool truncated;
    } cases[] = {
        {"byte cap", {100, 12}, {"cards/a.txt"}, true},
        {"byte cap exactly reached", {100, 18}, {"cards/a.txt", "cards/b.txt", "cards/c.txt", "work/w.txt"}, true},
        {"room for all", {100, 19}, {"cards/a.txt", "cards/b.txt", "cards/c.txt", "work/w.txt", "work/x.txt"}, false},
        {"file cap reached exactly", {5, 1000}, {"cards/a.txt", "cards/b.txt", "cards/c.txt", "work/w.txt", "work/x.txt"}, true},
        {"file cap skips later folders", {3, 1000}, {"cards/a.txt", "cards/b.txt", "cards/c.txt"}, true},
    };
    put("cards/a.txt", "1234");
    put("cards/b.txt", "1234567890");
    put("cards/c.txt", "1");
    put("work/w.txt", "123");
    put("work/x.txt", "1");
    // The snapshots of earlier cases stay in the data folder; they are not captured, so they use
    // up none of a later case's caps.
    for (const auto& c : cases) {
        useLimits(c.limits);
        const Json reply = create();
        ASSERT_EQ(reply["ok"], true) << c.name;
        EXPECT_EQ(pathsOf(reply["snapshot"]), c.paths) << c.name;
        EXPECT_EQ(reply["snapshot"]["truncated"], c.truncated) << c.name;
        EXPECT_EQ(reply.contains("warning"), c.truncated) << c.name;
        if (c.truncated) {
            EXPECT_EQ(reply["warning"], "数据量超过上限，快照已截断；可在 manifest 中查看已备份文件。");
        }
    }
}

TEST_F(SnapshotTest, LinksInsideAreFollowedAndLinksLeadingOutOrLoopingAreRefused) {
    const QString outside = test::freshFolder("outside");
    writeFile(outside + "/secret", "ssh key");
    put("work/w.txt", "work");
    put("cards/sub/b.txt", "bee");
    put("sandbox/real.txt", "real");
    // A relative target is resolved from the folder that holds the link, so ../work/w.txt placed
    // in cards leads to work/w.txt under the root.
    const auto link = [&](const QString& target, const QString& at) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root + "/" + at).constData()), 0);
    };
    link("../work/w.txt", "cards/inner");
    link("../work", "cards/folder");
    link(root + "/work/w.txt", "cards/absolute");  // absolute, but inside
    link(outside + "/secret", "cards/out");
    link(outside, "cards/outdir");
    // From cards/sub this leads back to cards, its own ancestor; following it would never end.
    link("../../cards", "cards/sub/loop");
    link("../snapshots", "cards/snaps");
    link("../cards/sub/b.txt", "sandbox/link");
    // Made beforehand so that cards/snaps leads to a real folder and is not left out merely for
    // dangling.
    QDir(root).mkpath("snapshots");

    const Json reply = create({{"include_workspace", true}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    // Linked files appear under the link's path, not the target's: work/w.txt is captured four
    // times, as itself and through three links. The loop, the link to the snapshots and
    // sandbox/link add nothing.
    EXPECT_EQ(pathsOf(reply["snapshot"]),
              (std::vector<std::string>{"cards/absolute", "cards/folder/w.txt", "cards/inner", "cards/sub/b.txt",
                                        "work/w.txt", "sandbox/real.txt"}));
    // Only the two links that lead out of the data folder are reported; the other links left out
    // are passed over without a word.
    EXPECT_EQ(reply["refused"], (Json{"cards/out", "cards/outdir"}));
    EXPECT_EQ(fileBytes(copyOf(reply["snapshot"], "cards/inner")), "work");
}

TEST_F(SnapshotTest, TwoCreatesInOneMillisecondGetFoldersOfTheirOwn) {
    put("settings.json", "{}");
    // A fixed time makes the clash certain; two creates through the service would seldom start in
    // the same millisecond.
    const QDateTime at = QDateTime::fromString("2026-03-01T09:15:02.007", Qt::ISODateWithMs);
    EXPECT_EQ(snapshot::idAt(at), "snap-20260301-091502-007");
    const auto take = [&] {
        // Calls the capture directly, since the start time can be set in its request.
        snapshot::CaptureRequest request;
        request.root = std::make_shared<const ConfinedFolder>(root);
        request.started = at;
        request.label = "x";
        return snapshot::capture(request);
    };
    const snapshot::CaptureOutcome first = take();
    const snapshot::CaptureOutcome second = take();
    ASSERT_FALSE(first.error);
    ASSERT_FALSE(second.error);
    EXPECT_EQ(first.manifest["id"], "snap-20260301-091502-007");
    // The id of the first is taken, so the second moves on by one millisecond, from 007 to 008,
    // and does not write into the first one's folder.
    EXPECT_EQ(second.manifest["id"], "snap-20260301-091502-008");
    // The service lists both although neither was made through it: it goes by the folders on disk.
    EXPECT_EQ(snap({{"action", "list"}})["snapshots"].size(), 2u);
}

TEST_F(SnapshotTest, RestoreTakesABackupThenPutsBackEveryCapturedFile) {
    put("settings.json", "v1");
    put("cards/a.txt", "A1");
    const std::string id = create({{"label", "before"}})["snapshot"]["id"];
    put("settings.json", "v2");
    put("cards/a.txt", "A2");
    put("cards/new.txt", "N");

    const Json reply = restore(id);
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it)
        keys.push_back(it.key());
    // Pins the reply's keys together with their order.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "restored", "errors", "backup_snapshot", "restart_hint"}));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["restored"], 2);
    EXPECT_EQ(reply["errors"], Json::array());
    EXPECT_EQ(reply["restart_hint"], "恢复完成；界面可重新进入页面读取最新数据。");
    EXPECT_EQ(live("settings.json"), "v1");
    EXPECT_EQ(live("cards/a.txt"), "A1");
    EXPECT_EQ(live("cards/new.txt"), "N");  // a restore only overwrites and adds

    const Json listed = snap({{"action", "list"}});
    ASSERT_EQ(listed["snapshots"].size(), 2u);
    // The newest snapshot is listed first, and the restore made its backup after the snapshot it
    // restores.
    const Json& backup = listed["snapshots"][0];
    EXPECT_EQ(backup["id"], reply["backup_snapshot"]);
    EXPECT_EQ(backup["label"], "恢复前自动备份（" + id + "）");
    // The backup must be taken before the first file is overwritten: a later one would hold v1 and
    // the present state would be lost.
    EXPECT_EQ(fileBytes(copyOf(backup, "settings.json")), "v2");
}

TEST_F(SnapshotTest, RestoreReportsEachRefusedFileAndLeavesItsLiveFile) {
    put("settings.json", "v1");
    put("agents.json", "a1");
    put("cards/a.txt", "A1");
    put("cards/b.txt", "B1");
    const Json made = create()["snapshot"];
    const std::string id = made["id"];
    put("settings.json", "v2");
    put("agents.json", "a2");
    put("cards/a.txt", "A2");
    put("cards/b.txt", "B2");
    put("sandbox/s.txt", "S");
    // The copy no longer matches the digest in the manifest, so the live agents.json has to stay
    // as a2.
    writeFile(copyOf(made, "agents.json"), "tampered");
    QFile::remove(copyOf(made, "cards/a.txt"));
    // The copy exists and its digest in the manifest is right, so only the scope can refuse it:
    // this snapshot was made without the workspace.
    writeFile(root + "/snapshots/" + qs(id) + "/files/sandbox/s.txt", "X");

    // The create gave four entries: agents.json, settings.json, cards/a.txt and cards/b.txt. The
    // ones added here are therefore numbers 5 to 12, which is where the 9 and the 12 in the
    // expected errors come from.
    Json manifest = made;
    manifest["files"].push_back({{"path", "../escape.txt"}, {"size", 1}, {"sha256", sha256Of("x")}});
    manifest["files"].push_back({{"path", "sandbox/s.txt"}, {"size", 1}, {"sha256", sha256Of("X")}});
    manifest["files"].push_back({{"path", "snapshots/other/manifest.json"}, {"size", 1}, {"sha256", ""}});
    manifest["files"].push_back({{"path", "cards/b.txt"}});  // no digest
    manifest["files"].push_back("not an object");
    manifest["files"].push_back({{"path", "cards\\..\\..\\escape.txt"}, {"size", 1}, {"sha256", sha256Of("x")}});
    // Size and digest are those of the real cards/b.txt, so the backslash alone is the reason for
    // the refusal.
    manifest["files"].push_back({{"path", "cards\\b.txt"}, {"size", 2}, {"sha256", sha256Of("B1")}});
    manifest["files"].push_back({{"size", 1}, {"sha256", sha256Of("x")}});
    writeFile(root + "/snapshots/" + qs(id) + "/manifest.json", QByteArray::fromStdString(manifest.dump(2)));

    const Json reply = restore(id);
    // One refused entry is enough for ok to be false, yet the good entries are still written and
    // counted.
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["restored"], 2);  // settings.json, and cards/b.txt of the original entries
    // Every entry left out is named, in the manifest's order.
    EXPECT_EQ(reply["errors"], (Json{"agents.json：SHA256 校验失败，拒绝覆盖", "cards/a.txt：快照文件缺失",
                                     "../escape.txt：路径含“..”或反斜杠，拒绝恢复",
                                     "sandbox/s.txt：不在快照范围内，拒绝恢复",
                                     "snapshots/other/manifest.json：不在快照范围内，拒绝恢复",
                                     "cards/b.txt：SHA256 校验失败，拒绝覆盖", "第 9 项不是文件条目，拒绝恢复",
                                     "cards\\..\\..\\escape.txt：路径含“..”或反斜杠，拒绝恢复",
                                     "cards\\b.txt：路径含“..”或反斜杠，拒绝恢复", "第 12 项没有路径，拒绝恢复"}))
        << reply.dump();
    EXPECT_EQ(live("settings.json"), "v1");
    EXPECT_EQ(live("agents.json"), "a2");
    EXPECT_EQ(live("cards/a.txt"), "A2");
    // The first entry for this path restored it; the later one without a digest was refused and
    // changed nothing.
    EXPECT_EQ(live("cards/b.txt"), "B1");
    EXPECT_EQ(live("sandbox/s.txt"), "S");
    EXPECT_FALSE(QFileInfo::exists(root + "/../escape.txt"));
}

// Write failures and links leading out at a restored path fail that file alone.
TEST_F(SnapshotTest, RestoreWritesNoWhereOutsideAndSurvivesAFolderInTheWay) {
    const QString outside = test::freshFolder("outside");
    writeFile(outside + "/target", "outside");
    put("settings.json", "v1");
    put("cards/a.txt", "A1");
    put("work/w.txt", "W1");
    const std::string id = create()["snapshot"]["id"];
    QFile::remove(root + "/settings.json");
    // A folder with something in it now stands where the file belongs, and a file cannot be
    // renamed over it.
    QDir(root).mkpath("settings.json/inside");
    QFile::remove(root + "/cards/a.txt");
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/target").constData(),
                        QFile::encodeName(root + "/cards/a.txt").constData()),
              0);
    // Besides differing from W1, this gives the backup a regular file to copy; a capture that
    // finds nothing would stop the restore before it tried any path.
    put("work/w.txt", "W2");

    const Json reply = restore(id);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["restored"], 1);
    ASSERT_EQ(reply["errors"].size(), 2u) << reply.dump();
    // Only the path at the start is compared; the reason after it is left open.
    EXPECT_TRUE(qs(reply["errors"][0]).startsWith("settings.json：")) << reply.dump();
    EXPECT_TRUE(qs(reply["errors"][1]).startsWith("cards/a.txt：")) << reply.dump();
    // The write did not go through the link planted at cards/a.txt.
    EXPECT_EQ(fileBytes(outside + "/target"), "outside");
    EXPECT_TRUE(QFileInfo(root + "/settings.json").isDir());
    EXPECT_EQ(live("work/w.txt"), "W1");
}

TEST_F(SnapshotTest, IdsThatNameNoSnapshotAreAnsweredAsMissing) {
    put("settings.json", "v1");
    const std::string id = create()["snapshot"]["id"];
    QDir(root).mkpath("snapshots/empty");
    // An id must be a plain folder name. "../snapshots/" and the id would lead to a snapshot that
    // exists, and is still answered as missing; "empty" is a proper name, but its folder has no
    // manifest.
    const std::vector<std::string> ids = {"", "..", "../snapshots/" + id, "a/b", "a\\b", ".", "nope", "empty"};
    for (const std::string& bad : ids) {
        for (const char* action : {"restore", "delete"}) {
            const Json reply = snap({{"action", action}, {"id", bad}});
            // Deleting a folder that exists without a manifest is sent like the others, but its
            // answer is not pinned.
            if (bad == "empty" && std::string(action) == "delete")
                continue;
            EXPECT_EQ(reply, (Json{{"ok", false}, {"error", "快照不存在：" + bad}})) << action << " " << bad;
        }
    }
    // The real snapshot outlived every delete above, including the one that reached it by a
    // detour.
    EXPECT_EQ(snap({{"action", "status"}})["snapshots"], 1);
    EXPECT_EQ(snap({{"action", "delete"}, {"id", id}}), (Json{{"ok", true}, {"deleted", id}}));
    EXPECT_FALSE(QFileInfo::exists(root + "/snapshots/" + qs(id)));
    EXPECT_EQ(snap({{"action", "delete"}, {"id", id}})["ok"], false);
}

TEST_F(SnapshotTest, ListSkipsBrokenManifestsAndSeesChangedOnes) {
    put("settings.json", "v1");
    const std::string older = create({{"label", "older"}})["snapshot"]["id"];
    const std::string newer = create({{"label", "newer"}})["snapshot"]["id"];
    // Three ways to have no usable manifest: none at all, text that does not parse, and valid JSON
    // that is not an object. Each is skipped and the list still succeeds.
    put("snapshots/no-manifest/files/x", "x");
    put("snapshots/broken/manifest.json", "{not json");
    put("snapshots/list/manifest.json", "[1, 2]");

    const Json listed = snap({{"action", "list"}});
    EXPECT_EQ(listed["ok"], true);
    EXPECT_EQ(listed["root"], u8(root));
    EXPECT_EQ(listed["cloud_enabled"], false);
    EXPECT_EQ(listed["note"], "本地快照真实落盘；加密云端同步尚未配置，不提供假开关。");
    ASSERT_EQ(listed["snapshots"].size(), 2u);
    EXPECT_EQ(listed["snapshots"][0]["id"], newer);
    EXPECT_EQ(listed["snapshots"][1]["id"], older);
    EXPECT_EQ(snap(Json::object()), listed);  // "list" by default
    EXPECT_EQ(snap({{"action", "status"}}),
              (Json{{"ok", true}, {"snapshots", 2}, {"root", u8(root)}, {"cloud_enabled", false}}));

    // A manifest changed on disk is read again.
    Json changed = listed["snapshots"][1];
    changed["label"] = "renamed elsewhere";
    // Sorts after any present-day date, so the older snapshot must move to the front: the order
    // follows created_at as the file now has it, not the id.
    changed["created_at"] = "9999";
    put("snapshots/" + qs(older) + "/manifest.json", QByteArray::fromStdString(changed.dump(2)));
    EXPECT_EQ(snap({{"action", "list"}})["snapshots"][0]["label"], "renamed elsewhere");
}

// Lists in a row each give every manifest whole, "files" included, and see a delete and a change
// made between them.
TEST_F(SnapshotTest, ListsInARowGiveTheWholeManifests) {
    put("settings.json", "v1");
    put("cards/a.txt", "a");
    const Json older = create({{"label", "older"}})["snapshot"];
    const Json newer = create({{"label", "newer"}})["snapshot"];
    // Whole manifests are compared, as the creates returned them, newest first.
    const Json both = Json::array({newer, older});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(snap({{"action", "list"}})["snapshots"], both) << "list " << i;
    EXPECT_EQ(snap({{"action", "status"}})["snapshots"], 2);
    EXPECT_EQ(older["files"].size(), 2u);

    EXPECT_EQ(snap({{"action", "delete"}, {"id", newer["id"]}})["ok"], true);
    EXPECT_EQ(snap({{"action", "list"}})["snapshots"], Json::array({older}));
    Json changed = older;
    // Only the entry goes; file_count still says 2, and the list must return the manifest as it
    // stands in the file, not put it right.
    changed["files"].erase(1);
    put("snapshots/" + qs(older["id"].get<std::string>()) + "/manifest.json", QByteArray::fromStdString(changed.dump(2)));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(snap({{"action", "list"}})["snapshots"], Json::array({changed})) << "list " << i;
}

// A request waits for the one before it: a list sent while a create runs sees the new snapshot.
TEST_F(SnapshotTest, RequestsAreServedOneAfterAnother) {
    // Enough files to keep the create busy while the next two requests arrive.
    for (int i = 0; i < 200; ++i)
        put(QString("cards/f%1.txt").arg(i), QByteArray(1000, 'x'));
    // A QCoro task starts when it is called, so all three requests are under way before any is
    // waited for. The list is waited for first: it can only show the new snapshot if it queued
    // behind the create.
    QCoro::Task<Json> creating = service->handle({{"action", "create"}});
    // Names no snapshot, so it fails by itself and takes nothing away from what the list sees.
    QCoro::Task<Json> deleting = service->handle({{"action", "delete"}, {"id", "later"}});
    QCoro::Task<Json> listing = service->handle({{"action", "list"}});
    const Json listed = run(std::move(listing));
    ASSERT_EQ(listed["snapshots"].size(), 1u);
    EXPECT_EQ(listed["snapshots"][0]["file_count"], 200);
    EXPECT_EQ(run(std::move(creating))["ok"], true);
    EXPECT_EQ(run(std::move(deleting))["ok"], false);
}

TEST_F(SnapshotTest, AtTheFullFileCapEightThousandFilesAreTakenAndTheRestLeft) {
    // One file more than the default cap, spread over folders of 500: numbers 0 to 8000 fill
    // sixteen of them and put a single file in the seventeenth.
    for (int i = 0; i < 8001; ++i)
        put(QString("cards/%1/f%2.txt").arg(i / 500).arg(i), QByteArray::number(i));
    const Json reply = create();
    ASSERT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["snapshot"]["file_count"], 8000);
    EXPECT_EQ(reply["snapshot"]["truncated"], true);
    EXPECT_TRUE(reply.contains("warning"));
    // A manifest far longer than one block of its writing reads back as the reply's, byte for byte.
    const QString manifest =
        root + "/snapshots/" + qs(reply["snapshot"]["id"].get<std::string>()) + "/manifest.json";
    EXPECT_EQ(fileBytes(manifest).toStdString(), reply["snapshot"].dump(2));
}

// A manifest past what a capture within the limits can write is refused before it is read whole:
// by a restore with the reason (before its backup is taken), by a list without a word.
TEST_F(SnapshotTest, AManifestPastTheCapsIsRefusedUnread) {
    const snapshot::Limits limits{3, 100};
    useLimits(limits);
    put("settings.json", "v1");
    const std::string id = create()["snapshot"]["id"];
    const QString manifest = root + "/snapshots/" + qs(id) + "/manifest.json";
    const auto entry = [](int i, qint64 size) {
        return Json{{"path", "cards/" + std::to_string(i)}, {"size", size}, {"sha256", sha256Of("x")}}.dump();
    };
    // The manifests are put together as text, because one of them has to be broken JSON, which a
    // Json value could not produce.
    const std::string head = "{\"id\": \"" + id + "\", \"include_workspace\": false, \"files\": [";
    const std::string fits = head + entry(0, 1) + "]}";
    const qint64 byteLimit = snapshot::manifestByteLimit(limits);
    // Each text breaks one limit: a fourth entry where 3 are allowed, sizes of 50 + 51 = 101
    // against 100, a size no integer can hold, and a file padded with as many spaces as the byte
    // limit. The padding leaves the JSON valid, so its length alone is refused, and the error
    // gives that length as the original text plus the limit.
    const struct {
        const char* name;
        std::string text;
        QString error;
    } cases[] = {
        // The reading stops at the fourth entry: the broken text after it is never reached.
        {"four entries", head + entry(0, 1) + "," + entry(1, 1) + "," + entry(2, 1) + "," + entry(3, 1) + ", {broken",
         "快照清单的文件条目超过 3 个，已拒绝读取"},
        {"101 bytes", head + entry(0, 50) + "," + entry(1, 51) + "]}", "快照清单的文件总量超过 100 字节，已拒绝读取"},
        {"a size past any number", head + entry(0, 1) + "," + "{\"path\": \"cards/x\", \"size\": 1e300}]}",
         "快照清单的文件总量超过 100 字节，已拒绝读取"},
        {"a file longer than the entries can make", fits + std::string(size_t(byteLimit), ' '),
         QStringLiteral("快照清单过大（%1 字节，上限 %2 字节），已拒绝读取").arg(qint64(fits.size()) + byteLimit).arg(byteLimit)},
    };
    for (const auto& c : cases) {
        writeFile(manifest, QByteArray::fromStdString(c.text));
        EXPECT_EQ(restore(id), (Json{{"ok", false}, {"error", u8(c.error + "：" + qs(id))}})) << c.name;
        // A backup would show up here, since its own manifest is within the caps; the empty list
        // covers both it and the oversized manifest.
        EXPECT_EQ(snap({{"action", "list"}})["snapshots"], Json::array()) << c.name;
    }
    // No backup was taken for any of them; one within the caps is restored.
    writeFile(manifest, QByteArray::fromStdString(fits));
    EXPECT_EQ(snap({{"action", "list"}})["snapshots"].size(), 1u);
    // The restore got as far as the entry itself, which has no copy behind it, so the manifest was
    // accepted.
    EXPECT_EQ(restore(id)["errors"], Json{"cards/0：快照文件缺失"});
    // A label is kept short enough for the manifest's room.
    EXPECT_EQ(create({{"label", std::string(1001, 'x')}}),
              (Json{{"ok", false}, {"error", "快照标签过长（最多 1000 个字符）"}}));
}

// The kernel's event log is taken from, and put back to, the file the kernel writes.
TEST_F(SnapshotTest, TheKernelsEventLogIsTakenWhereTheKernelWritesIt) {
    // Writes through the kernel's own persistence class, so the test fails if the path it uses and
    // the path the snapshot captures drift apart.
    FileKernelPersistence log(store->sub("kernel"));
    log.appendEvent({{"seq", 1}, {"topic", "kernel.boot"}});
    ASSERT_EQ(log.readEventsNow().size(), 1u);
    const Json made = create()["snapshot"];
    EXPECT_EQ(pathsOf(made), std::vector<std::string>{"kernel/kernel_events.jsonl"});
    log.appendEvent({{"seq", 2}, {"topic", "session.fork"}});
    ASSERT_EQ(log.readEventsNow().size(), 2u);

    const Json reply = restore(made["id"]);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["restored"], 1);
    // Event 2 was logged after the snapshot, so the restored file no longer has it.
    EXPECT_EQ(log.readEventsNow(), std::vector<Json>{Json({{"seq", 1}, {"topic", "kernel.boot"}})});
    log.appendEvent({{"seq", 3}, {"topic", "kernel.boot"}});
    // Events 1 and 3. The same log object has to go on with the restored file; had it kept writing
    // to a replaced one, event 3 would be missing here.
    EXPECT_EQ(log.readEventsNow().size(), 2u);
}

// Goes through the whole backend, so that the routing of the topic is tested along with the
// service.
class SnapshotTopicTest : public test::BackendFixture {};

// A hard link planted among a snapshot's files may be a file from anywhere on the disk: it is not
// restored, even when the manifest names its content.
TEST_F(SnapshotTest, RestoreRefusesASnapshotFileWithASecondName) {
    const QString outside = test::freshFolder("outside") + "/secret";
    writeFile(outside, "secret");
    put("cards/a.txt", "A1");
    Json manifest = create()["snapshot"];
    put("cards/a.txt", "A2");
    const QString copy = copyOf(manifest, "cards/a.txt");
    // The copy has to go first, since link does not replace an existing name.
    ASSERT_TRUE(QFile::remove(copy));
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(copy).constData()), 0);
    // The digest is made to match the planted content, so the checksum has no objection and the
    // refusal must come from the file's second name.
    for (Json& entry : manifest["files"]) {
        if (entry["path"] == "cards/a.txt")
            entry["sha256"] = sha256Of("secret");
    }
    writeFile(root + "/snapshots/" + qs(manifest["id"].get<std::string>()) + "/manifest.json",
              QByteArray::fromStdString(manifest.dump(2)));

    const Json reply = restore(manifest["id"]);
    EXPECT_EQ(reply["errors"], Json::array({"cards/a.txt：快照文件链接越界，拒绝恢复"})) << reply.dump();
    EXPECT_EQ(live("cards/a.txt"), "A2");
}

TEST_F(SnapshotTopicTest, TheBackendServesTheTopic) {
    // An unknown action is answered with an error that repeats its name.
    EXPECT_EQ(dispatch("snapshot", {{"action", "upload"}}), (Json{{"ok", false}, {"error", "未知快照动作：upload"}}));
    // With no payload the topic answers as it does for a list.
    const Json listed = dispatch("snapshot");
    EXPECT_EQ(listed["ok"], true);
    EXPECT_EQ(listed["snapshots"], Json::array());
}

}  // namespace
