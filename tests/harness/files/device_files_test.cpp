/*
 * Sends file requests for a sandbox folder through the "device_file" topic and checks both the
 * reply and what is then on disk. The fixture builds a real folder tree with links leading out of
 * it; each test goes through dispatch, or through a connected client in the last one, so path
 * resolution, the file work and the shape of the reply are tested together. Tests that could reach
 * through a link finish by comparing the outside folder with its starting state. Where a reply is
 * compared by its dumped text, an extra or missing field fails the test just as a wrong value
 * does.
 */
#include "harness/files/device_files.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "bridge/backend_client.h"
#include "support/backend_fixture.h"

using namespace pavlune;
using pavlune::test::fileBytes;
using pavlune::test::run;
using pavlune::test::writeFile;

namespace {

// A sandbox with a folder "docs" holding "a.txt", and an outside folder with a secret file that
// links inside the sandbox point at.
class DeviceFileTest : public test::BackendFixture {
protected:
    // The base SetUp has to run first, because the sandbox folder is taken from the store it
    // prepares. The three links cover a folder, an existing file and a target that does not exist;
    // a symbolic link can be made without its target, so the last one succeeds too.
    void SetUp() override {
        BackendFixture::SetUp();
        root = store->sub("sandbox");
        outside = test::freshFolder("outside");
        writeFile(root + "/docs/a.txt", "alpha");
        writeFile(outside + "/secret.txt", "secret");
        ASSERT_TRUE(QFile::link(outside, root + "/out"));
        ASSERT_TRUE(QFile::link(outside + "/secret.txt", root + "/outfile"));
        ASSERT_TRUE(QFile::link(outside + "/not-yet.txt", root + "/dangling"));
    }

    // Returns the whole reply, successful or not, so the refusal tests can look at its error and
    // at which fields it has.
    Json device(const QString& action, const Json& args = Json::object()) {
        return dispatch("device_file", {{"action", u8(action)}, {"args", args}});
    }

    // For requests that must succeed. It uses EXPECT rather than ASSERT because a fatal gtest
    // assertion returns without a value, which a function returning Json cannot do.
    Json data(const QString& action, const Json& args = Json::object()) {
        const Json reply = device(action, args);
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(reply["error"], "") << reply.dump();
        return reply["data"];
    }

    // The entries of the outside folder: what a refused request must not have changed.
    QStringList outsideState() const {
        // Hidden entries are included so that a leftover dot file would show up. The secret's
        // content is appended last, so the untouched folder gives exactly two strings:
        // "secret.txt", "secret".
        QStringList state = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        state << QString::fromUtf8(fileBytes(outside + "/secret.txt"));
        return state;
    }

    // The absolute path in UTF-8, which is how replies report a path whatever form the request
    // used.
    std::string in(const QString& rest) const { return u8(root + "/" + rest); }

    QString root;
    QString outside;
};

// A request with neither action nor args counts as "status", and access is reported as granted
// from the start.
TEST_F(DeviceFileTest, NoActionAnswersTheStatusWithOneRoot) {
    const Json reply = dispatch("device_file", Json::object());
    const Json expected = {{"ok", true},
                           {"op", "status"},
                           {"data", {{"access", "granted"}, {"roots", {u8(root)}}, {"writable", true}}},
                           {"error", ""},
                           {"needs_permission", false}};
    EXPECT_EQ(reply.dump(), expected.dump());
    EXPECT_EQ(data("request_access").dump(), R"({"access":"granted","granted":true})");
}

TEST_F(DeviceFileTest, ArgsThatAreNotAMapCountAsEmpty) {
    // "docs" holds one entry and root holds four, so the count of 4 shows that the text is dropped
    // and not taken as a path.
    const Json reply = dispatch("device_file", {{"action", "list"}, {"args", "docs"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["data"].size(), 4u);  // root itself: docs, out, outfile and dangling
}

TEST_F(DeviceFileTest, WriteCreatesParentsReplacesAndReadsBack) {
    // Backslashes in the request count as separators and come back as slashes. "written" counts
    // bytes, not characters: two Chinese characters of 3 bytes each, a space and "world" make 6 +
    // 1 + 5 = 12.
    const Json written = data("write", {{"path", "notes\\day\\今天.txt"}, {"content", "你好 world"}});
    EXPECT_EQ(written.dump(), (Json{{"path", in("notes/day/今天.txt")}, {"written", 12}}).dump());
    EXPECT_EQ(fileBytes(root + "/notes/day/今天.txt"), QByteArray("你好 world"));

    data("write", {{"path", "notes/day/今天.txt"}});  // missing content writes the empty text
    // An empty result here also proves that the earlier 12 bytes were replaced, not kept or
    // appended to.
    EXPECT_EQ(data("read", {{"path", "notes/day/今天.txt"}}).dump(),
              (Json{{"path", in("notes/day/今天.txt")}, {"content", ""}}).dump());
    EXPECT_EQ(data("read", {{"path", "docs/a.txt"}})["content"], "alpha");
}

TEST_F(DeviceFileTest, PathsOutsideTheTextOfRootAreJoinedBelowIt) {
    // A leading slash does not mean the top of the file system: "/tmp/x" becomes tmp/x below root.
    // Only a path that already begins with root is taken as it stands, as the read of docs/a.txt
    // shows, and is not joined a second time.
    EXPECT_EQ(data("write", {{"path", "/tmp/x"}, {"content", "1"}})["path"], in("tmp/x"));
    EXPECT_TRUE(QFileInfo::exists(root + "/tmp/x"));
    EXPECT_EQ(data("read", {{"path", u8(root + "/docs/a.txt")}})["path"], in("docs/a.txt"));
    // The error names the joined path, which shows that the host's own /etc/hosts was not what was
    // looked for. This kind of failure has only "ok" and "error", without the "op" and
    // "needs_permission" that a confinement refusal has.
    const Json missing = device("read", {{"path", "/etc/hosts"}});
    EXPECT_EQ(missing.dump(), (Json{{"ok", false}, {"error", "文件不存在：" + in("etc/hosts")}}).dump());
}

TEST_F(DeviceFileTest, ReadRefusesFoldersAndFilesOverTheLimit) {
    // A folder gets the same answer as a missing file, so a caller cannot tell the two apart from
    // the reply.
    EXPECT_EQ(device("read", {{"path", "docs"}}).dump(),
              (Json{{"ok", false}, {"error", "文件不存在：" + in("docs")}}).dump());
    // The limit is inclusive: a file of exactly kReadLimit bytes is returned whole, and one more
    // byte turns the read into a failure instead of a shortened text.
    writeFile(root + "/big.txt", QByteArray(DeviceFiles::kReadLimit, 'x'));
    EXPECT_EQ(data("read", {{"path", "big.txt"}})["content"].get<std::string>().size(),
              size_t(DeviceFiles::kReadLimit));
    writeFile(root + "/big.txt", QByteArray(DeviceFiles::kReadLimit + 1, 'x'));
    EXPECT_EQ(device("read", {{"path", "big.txt"}}).dump(),
              (Json{{"ok", false}, {"error", "文件超过 1MB 读取上限"}}).dump());
}

TEST_F(DeviceFileTest, ReadOfTextThatIsNotUtf8IsAFailureReply) {
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so this content cannot be carried as JSON
    // text. The read has to fail as a whole, not return just the valid "ok" in front.
    writeFile(root + "/bin.dat", QByteArray("ok\xff\xfe", 4));
    const Json reply = device("read", {{"path", "bin.dat"}});
    EXPECT_EQ(reply.dump(), (Json{{"ok", false},
                                  {"op", "read"},
                                  {"error", "文件不是有效的 UTF-8 文本：" + in("bin.dat")},
                                  {"needs_permission", false}})
                                .dump());
}

TEST_F(DeviceFileTest, MkdirCreatesParentsAndAcceptsAnExistingFolder) {
    EXPECT_EQ(data("mkdir", {{"path", "workspace/a/b"}}).dump(),
              (Json{{"path", in("workspace/a/b")}}).dump());
    EXPECT_TRUE(QFileInfo(root + "/workspace/a/b").isDir());
    // Asking again for a folder that exists is a success, so callers need not check first. A
    // regular file in the way is still a failure, and its content is not a folder to descend into.
    EXPECT_EQ(device("mkdir", {{"path", "workspace"}})["ok"], true);
    const Json onFile = device("mkdir", {{"path", "docs/a.txt"}});
    EXPECT_EQ(onFile["ok"], false);
    EXPECT_EQ(onFile["op"], "mkdir");
}

TEST_F(DeviceFileTest, ListShowsEntriesWithoutFollowingLinks) {
    writeFile(root + "/docs/b.bin", "12345");
    QDir().mkpath(root + "/docs/sub");
    // This link points at a folder inside the sandbox, so a listing that followed it would report
    // a directory. The expected false and size 0 describe the link itself.
    ASSERT_TRUE(QFile::link(root + "/docs/sub", root + "/docs/sublink"));
    const Json entries = data("list", {{"path", "docs"}});
    std::map<std::string, Json> byName;
    // Keyed by name so that the test does not depend on the order of the listing. The four entries
    // are a.txt, b.bin, sub and sublink.
    for (const Json& e : entries)
        byName[e["name"].get<std::string>()] = e;
    ASSERT_EQ(byName.size(), 4u) << entries.dump();
    EXPECT_EQ(byName["b.bin"]["path"], in("docs/b.bin"));
    EXPECT_EQ(byName["b.bin"]["size"], 5);
    EXPECT_EQ(byName["b.bin"]["is_directory"], false);
    EXPECT_EQ(byName["sub"]["is_directory"], true);
    EXPECT_EQ(byName["sub"]["size"], 0);
    EXPECT_EQ(byName["sublink"]["is_directory"], false);
    EXPECT_EQ(byName["sublink"]["size"], 0);
    // The time has exactly three digits of milliseconds and no zone: "2024-01-02T03:04:05.678"
    // matches, the same text with a "Z" behind it does not.
    const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$)");
    for (const auto& [name, e] : byName)
        EXPECT_TRUE(iso.match(qs(e["modified"])).hasMatch()) << e.dump();

    // An empty path means root, and entries directly below it still carry their full path.
    const Json atRoot = data("list", {{"path", ""}});
    bool sawDocs = false;
    for (const Json& e : atRoot)
        sawDocs |= e["path"] == in("docs");
    EXPECT_TRUE(sawDocs) << atRoot.dump();
    // A dangling link is listed with its own time.
    for (const Json& e : atRoot) {
        if (e["name"] == "dangling") {
            EXPECT_FALSE(e["modified"].get<std::string>().empty());
        }
    }
    EXPECT_EQ(device("list", {{"path", "nope"}}).dump(),
              (Json{{"ok", false}, {"error", "目录不存在：" + in("nope")}}).dump());
}

TEST_F(DeviceFileTest, CopyReplacesTheTargetAndFailsOntoAMissingFolder) {
    writeFile(root + "/b.txt", "old");
    EXPECT_EQ(data("copy", {{"from", "docs/a.txt"}, {"to", "b.txt"}}).dump(), R"({"ok":true})");
    EXPECT_EQ(fileBytes(root + "/b.txt"), QByteArray("alpha"));
    EXPECT_EQ(fileBytes(root + "/docs/a.txt"), QByteArray("alpha"));

    // Unlike write and mkdir, copy does not create missing parents: it fails and leaves no
    // "missing" folder behind.
    const Json reply = device("copy", {{"from", "docs/a.txt"}, {"to", "missing/c.txt"}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["op"], "copy");
    EXPECT_EQ(reply["needs_permission"], false);
    EXPECT_FALSE(QFileInfo::exists(root + "/missing"));
    // A failed copy must also leave no temporary file in root. The names begin with a dot, so the
    // Hidden filter is needed for the check to see them.
    EXPECT_EQ(QDir(root).entryList(QStringList{".pavlune-copy-*"}, QDir::Hidden | QDir::Files).size(), 0);
}

TEST_F(DeviceFileTest, MoveAndRenameTakeTheNewPathFromRoot) {
    EXPECT_EQ(data("move", {{"from", "docs/a.txt"}, {"to", "docs/moved.txt"}}).dump(), R"({"ok":true})");
    EXPECT_EQ(fileBytes(root + "/docs/moved.txt"), QByteArray("alpha"));
    EXPECT_FALSE(QFileInfo::exists(root + "/docs/a.txt"));

    // new_name is resolved from root and not from the file's present folder, so renaming
    // docs/moved.txt to "b.txt" also moves it out of docs.
    data("rename", {{"path", "docs/moved.txt"}, {"new_name", "b.txt"}});
    EXPECT_EQ(fileBytes(root + "/b.txt"), QByteArray("alpha"));
    EXPECT_FALSE(QFileInfo::exists(root + "/docs/b.txt"));

    const Json missing = device("move", {{"from", "docs/none.txt"}, {"to", "x.txt"}});
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["op"], "move");
}

TEST_F(DeviceFileTest, DeleteRemovesFoldersAndLinksButNothingOutside) {
    QDir().mkpath(root + "/ws/deep");
    writeFile(root + "/ws/deep/f.txt", "f");
    // A link to the outside folder deep in the tree: the recursive delete has to remove the link
    // and not go on into its target. The comparison with outsideState below would show it if it
    // did.
    ASSERT_TRUE(QFile::link(outside, root + "/ws/deep/out"));
    EXPECT_EQ(data("delete", {{"path", "ws"}}).dump(), (Json{{"deleted", in("ws")}}).dump());
    EXPECT_FALSE(QFileInfo::exists(root + "/ws"));

    data("delete", {{"path", "out"}});  // the link itself, not the folder it points at
    // isSymLink looks at the link itself, while an existence check would follow it and answer for
    // the target.
    EXPECT_FALSE(QFileInfo(root + "/out").isSymLink());
    data("delete", {{"path", "outfile"}});
    data("delete", {{"path", "docs/a.txt"}});
    EXPECT_FALSE(QFileInfo::exists(root + "/docs/a.txt"));
    EXPECT_EQ(outsideState(), (QStringList{"secret.txt", "secret"}));

    // Four spellings of root itself. Each must fail, since deleting it would take the whole
    // sandbox away; the texts of the errors are left open.
    for (const char* path : {"", "/", ".", "docs/.."}) {
        const Json reply = device("delete", {{"path", path}});
        EXPECT_EQ(reply["ok"], false) << path;
        EXPECT_EQ(reply["op"], "delete") << path;
    }
    EXPECT_TRUE(QFileInfo(root + "/docs").isDir());
    EXPECT_EQ(device("delete", {{"path", "gone"}})["ok"], false);
}

TEST_F(DeviceFileTest, SearchMatchesPathsWithoutCaseAndStopsAt200) {
    writeFile(root + "/docs/Report.TXT", "r");
    const Json found = data("search", {{"path", "docs"}, {"keyword", "report"}});
    EXPECT_EQ(found.dump(),
              (Json::array({{{"path", in("docs/Report.TXT")}, {"is_directory", false}}})).dump());

    // None of these entries has "sandbox" in its own name, so they match only because the keyword
    // is compared with the full path, which includes the root folder. More than 210 entries
    // qualify and the result stops at 200.
    for (int i = 0; i < 210; ++i)
        writeFile(root + "/many/f" + QString::number(i), "x");
    EXPECT_EQ(data("search", {{"keyword", "sandbox"}}).size(), 200u);
    // Links are entries but never walked into: nothing of the outside folder is found.
    const Json everything = data("search", {{"path", ""}, {"keyword", "secret"}});
    EXPECT_EQ(everything.size(), 0u) << everything.dump();
    EXPECT_EQ(device("search", {{"path", "nope"}})["error"], "目录不存在：" + in("nope"));
}

TEST_F(DeviceFileTest, LargestFilesKeepsTheTwentyLargest) {
    // The sizes run from 10 to 250 bytes in steps of 10. The twenty largest, biggest first, are
    // 250 down to 60, so index 19 holds 60 and the files of 10 to 50 bytes are dropped.
    for (int i = 1; i <= 25; ++i)
        writeFile(root + "/sizes/" + QString::number(i), QByteArray(i * 10, 'x'));
    const Json largest = data("largest_files", {{"path", "sizes"}});
    ASSERT_EQ(largest.size(), 20u);
    EXPECT_EQ(largest[0].dump(), (Json{{"path", in("sizes/25")}, {"size", 250}}).dump());
    EXPECT_EQ(largest[19]["size"], 60);
    // The outside file behind "outfile" is never counted.
    for (const Json& e : data("largest_files"))
        EXPECT_NE(e["path"], in("outfile"));
}

// Every path that leaves the sandbox by text or through a link is refused before anything is done.
TEST_F(DeviceFileTest, PathsLeavingTheSandboxAreRefused) {
    // "given" is the path a refusal must quote, exactly as it was sent and not joined to root. For
    // copy and move it is whichever of the two paths leaves the sandbox.
    struct Case {
        const char* action;
        Json args;
        std::string given;
    };
    // Begins with root's own text and then climbs out, so comparing the beginning of the path
    // alone would let it through.
    const std::string upward = u8(root) + "/../x";
    // Two dots are refused wherever they stand: "docs/../x" would end up inside and "a..b" is an
    // ordinary name, yet both are rejected. "dangling" matters for writes, because following it
    // would create not-yet.txt in the outside folder. Deleting "out/secret.txt" is refused
    // although deleting the link "out" itself is allowed.
    const std::vector<Case> cases = {
        {"list", {{"path", "docs/../x"}}, "docs/../x"},
        {"list", {{"path", upward}}, upward},
        {"read", {{"path", "a..b"}}, "a..b"},
        {"read", {{"path", "out/secret.txt"}}, "out/secret.txt"},
        {"read", {{"path", "outfile"}}, "outfile"},
        {"write", {{"path", "out/new.txt"}, {"content", "x"}}, "out/new.txt"},
        {"write", {{"path", "outfile"}, {"content", "x"}}, "outfile"},
        {"write", {{"path", "dangling"}, {"content", "x"}}, "dangling"},
        {"write", {{"path", "..\\escape.txt"}, {"content", "x"}}, "..\\escape.txt"},
        {"mkdir", {{"path", "out/sub"}}, "out/sub"},
        {"copy", {{"from", "outfile"}, {"to", "stolen.txt"}}, "outfile"},
        {"copy", {{"from", "docs/a.txt"}, {"to", "out/a.txt"}}, "out/a.txt"},
        {"move", {{"from", "docs/a.txt"}, {"to", "out/a.txt"}}, "out/a.txt"},
        {"move", {{"from", "out/secret.txt"}, {"to", "mine.txt"}}, "out/secret.txt"},
        {"rename", {{"path", "docs/a.txt"}, {"new_name", "../a.txt"}}, "../a.txt"},
        {"delete", {{"path", "out/secret.txt"}}, "out/secret.txt"},
        {"delete", {{"path", "../outside"}}, "../outside"},
        {"search", {{"path", "out"}, {"keyword", ""}}, "out"},
        {"largest_files", {{"path", "out"}}, "out"},
    };
    // The cases share one sandbox, so a refused move or copy that still did part of its work would
    // show in the checks after the loop.
    for (const Case& c : cases) {
        const Json reply = device(c.action, c.args);
        const Json expected = {{"ok", false},
                               {"op", c.action},
                               {"error", "路径越界被拒绝：" + c.given},
                               {"needs_permission", false}};
        EXPECT_EQ(reply.dump(), expected.dump()) << c.action << " " << c.args.dump();
    }
    EXPECT_EQ(outsideState(), (QStringList{"secret.txt", "secret"}));
    EXPECT_EQ(fileBytes(root + "/docs/a.txt"), QByteArray("alpha"));
    EXPECT_FALSE(QFileInfo::exists(root + "/stolen.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/mine.txt"));
}

TEST_F(DeviceFileTest, LinksThatStayInsideAreFollowed) {
    // A relative link inside is followed. The kernel resolves an absolute link from the top of the
    // file system, outside the confinement, so one is refused even when it names a folder inside.
    ASSERT_EQ(::symlink("docs", QFile::encodeName(root + "/docslink").constData()), 0);
    ASSERT_TRUE(QFile::link(root + "/docs", root + "/absdocs"));
    EXPECT_EQ(device("read", {{"path", "absdocs/a.txt"}})["error"], "路径越界被拒绝：absdocs/a.txt");
    // The reply keeps the path through the link as it was asked for and does not report the
    // resolved docs/a.txt.
    EXPECT_EQ(data("read", {{"path", "docslink/a.txt"}}).dump(),
              (Json{{"path", in("docslink/a.txt")}, {"content", "alpha"}}).dump());
    data("write", {{"path", "docslink/b.txt"}, {"content", "beta"}});
    EXPECT_EQ(fileBytes(root + "/docs/b.txt"), QByteArray("beta"));
    const Json listed = data("list", {{"path", "docslink"}});
    ASSERT_EQ(listed.size(), 2u);
    // "/docslink/" is 10 characters long, so this takes root plus that piece and shows that listed
    // entries keep the link's name as well.
    EXPECT_EQ(qs(listed[0]["path"]).left(root.size() + 10), root + "/docslink/");
}

TEST_F(DeviceFileTest, TheClientReachesTheTopicWithRealFiles) {
    // The client gets its backend from a coroutine. The fixture keeps ownership and hands out a
    // plain pointer, so the client must not be used after the fixture's backend is gone.
    BackendClient client([this]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
    run(client.connect());
    const Json written =
        run(client.deviceFile("write", Json{{"path", "workspace/readme.md"}, {"content", "# hi"}}));
    EXPECT_EQ(written.dump(), (Json{{"ok", true},
                                    {"op", "write"},
                                    {"data", {{"path", in("workspace/readme.md")}, {"written", 4}}},
                                    {"error", ""},
                                    {"needs_permission", false}})
                                  .dump());
    EXPECT_EQ(run(client.deviceFile("read", Json{{"path", "workspace/readme.md"}}))["data"]["content"],
              "# hi");
    const Json status = run(client.deviceFile("status"));
    EXPECT_EQ(status["data"]["roots"], Json::array({u8(root)}));
    // Through the client a refusal also arrives as an ordinary reply with an error, not as an
    // exception.
    const Json refused = run(client.deviceFile("delete", Json{{"path", "out/secret.txt"}}));
    EXPECT_EQ(refused["error"], "路径越界被拒绝：out/secret.txt");
    EXPECT_EQ(run(client.deviceFile("delete", Json{{"path", "workspace"}}))["data"]["deleted"],
              in("workspace"));
    EXPECT_FALSE(QFileInfo::exists(root + "/workspace"));
    EXPECT_EQ(outsideState(), (QStringList{"secret.txt", "secret"}));
}

}  // namespace
