/*
 * Sends the 3D model actions through the backend's dispatcher as code_task requests and checks the
 * replies and the files written. The backend holds one current mesh between calls: primitive,
 * import and info with a path replace it, while export and plain info read it. The order of calls
 * within a test therefore matters, and several tests check that a refused request leaves the
 * current mesh alone. Imports read from the sandbox folder of the store, and exports go to its
 * models3d folder.
 */
#include "harness/model3d/model3d_actions.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"

using namespace pavlune;

namespace {

// A single square despite the name: one face of four corners, which the reader splits into two
// triangles.
const char* kCubeObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
// Both info and export answer with this text while no mesh is current.
const QString kNoMesh = QStringLiteral("还没有载入模型；先生成或导入一个模型");

class Model3dActionsTest : public test::BackendFixture {
protected:
    // Takes the payload by value, so setting the action does not change the caller's object, such
    // as a table entry that is dumped afterwards.
    Json call(const char* action, Json payload = Json::object()) {
        payload["action"] = action;
        return dispatch("code_task", payload);
    }

    QString sandbox() const { return store->sub("sandbox"); }

    // Writes `bytes` to `name` in the sandbox folder and answers the file's path.
    QString putFile(const QString& name, const QByteArray& bytes) const {
        const QString path = sandbox() + "/" + name;
        // The file is closed when this object goes out of scope, so the bytes are written out
        // before the caller imports the path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Lists the keys in the order of the reply, so the comparisons fix the order of the fields as
    // well as their names.
    static std::vector<std::string> keysOf(const Json& object) {
        std::vector<std::string> keys;
        for (const auto& item : object.items())
            keys.push_back(item.key());
        return keys;
    }
};

// Without a kind the deer is built at scale 1. Its 104 vertices are sent as 312 plain numbers.
TEST_F(Model3dActionsTest, PrimitiveMakesTheDeerByDefault) {
    const Json reply = call("model3d_primitive");
    EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"ok", "name", "format", "stats", "mesh"}));
    EXPECT_EQ(reply["name"], "pavune-deer");
    EXPECT_EQ(reply["format"], "procedural");
    EXPECT_EQ(reply["stats"]["vertices"], 104);
    EXPECT_EQ(reply["stats"]["watertight"], true);
    EXPECT_EQ(reply["mesh"]["triangle_count"], 156);
    EXPECT_EQ(reply["mesh"]["vertices"].size(), 312u);
}

TEST_F(Model3dActionsTest, PrimitiveKindsAndScales) {
    struct Case {
        Json payload;
        const char* name;  // "" when refused
        double size;       // the edge of the cube, or the error text's start
        const char* error;
    };
    const char* range = "scale 需在 0~100 之间";
    // The scale may be a number or text. Text that is no number falls back to 1, but "nan" does
    // parse and is refused by the range check. The range leaves out 0 and includes 100. Kinds are
    // lowercased first, so "Cone" appears as cone in the error.
    const Case cases[] = {
        {{{"kind", "BOX"}}, "cube", 1, ""},
        {{{"kind", "cube"}, {"scale", "2.5"}}, "cube", 2.5, ""},
        {{{"kind", "cube"}, {"scale", "abc"}}, "cube", 1, ""},
        {{{"kind", "cube"}, {"scale", 100}}, "cube", 100, ""},
        {{{"kind", "deer"}, {"scale", 0}}, "", 0, range},
        {{{"kind", "deer"}, {"scale", 101}}, "", 0, range},
        {{{"kind", "deer"}, {"scale", "nan"}}, "", 0, range},
        {{{"kind", "cone"}, {"scale", -1}}, "", 0, range},  // the scale is checked before the kind
        {{{"kind", "Cone"}}, "", 0, "未知图元：cone（支持 cube / deer）"},
    };
    for (const Case& c : cases) {
        const Json reply = call("model3d_primitive", c.payload);
        // An empty name marks a case that must be refused; its error is then compared with the
        // whole reply.
        if (*c.name) {
            EXPECT_EQ(reply["name"], c.name) << c.payload.dump();
            EXPECT_EQ(reply["stats"]["bounds"]["size"]["x"], c.size) << c.payload.dump();
        } else {
            EXPECT_EQ(reply, BackendCore::_err(QString::fromUtf8(c.error))) << c.payload.dump();
        }
    }
    // The refusals left the last cube current.
    EXPECT_EQ(call("model3d_info")["stats"]["bounds"]["size"]["x"], 100.0);
}

// The spaces around the path are trimmed, a relative path starts at the sandbox folder, and the
// reply gives the cleaned absolute path without "./". The name keeps its extension.
TEST_F(Model3dActionsTest, ImportReadsAFileOfTheSandboxFolder) {
    const QString path = putFile("cube.obj", kCubeObj);
    const Json reply = call("model3d_import", {{"path", " ./cube.obj "}});
    EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"ok", "name", "format", "stats", "mesh", "path"}));
    EXPECT_EQ(reply["name"], "cube.obj");
    EXPECT_EQ(reply["format"], "obj");
    EXPECT_EQ(reply["path"], u8(path));
    EXPECT_EQ(reply["stats"]["triangles"], 2);

    const Json absolute = call("model3d_import", {{"path", u8(path)}});
    EXPECT_EQ(absolute["path"], u8(path));
}

// Whatever is not a regular file is reported as missing, with the path as the request gave it. The
// unsupported format is reported with the full path instead.
TEST_F(Model3dActionsTest, ImportRefusals) {
    putFile("empty.obj", "");
    putFile("model.fbx", kCubeObj);
    putFile("bad.stl", "solid nothing\n");
    QDir(sandbox()).mkdir("folder.obj");
    // The pipe must really exist, or its case would only repeat the one of the missing file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(sandbox() + "/pipe.obj").constData(), 0600), 0);
    struct Case {
        const char* path;
        QString error;
    };
    const Case cases[] = {
        {"  ", "缺少模型路径"},
        {"missing.obj", "模型文件不存在：missing.obj"},
        {"folder.obj", "模型文件不存在：folder.obj"},
        // A pipe with no writer would block a plain open; it is refused at once.
        {"pipe.obj", "模型文件不存在：pipe.obj"},
        {"/dev/zero", "模型文件不存在：/dev/zero"},
        {"empty.obj", "模型文件为空：empty.obj"},
        {"model.fbx", "不支持的模型格式：" + sandbox() + "/model.fbx（仅支持 .obj/.stl/.ply）"},
        {"bad.stl", "STL 解析失败：既不是合法二进制 STL，也没有 vertex 记录"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("model3d_import", {{"path", c.path}}), BackendCore::_err(c.error)) << c.path;
    }
    // No import above succeeded, so there is still no current mesh.
    EXPECT_EQ(call("model3d_info"), BackendCore::_err(kNoMesh));
}

TEST_F(Model3dActionsTest, ImportTakesUpTo64MiB) {
    const qint64 limit = 64LL * 1024 * 1024;
    QByteArray bytes = kCubeObj;
    bytes += '#';
    // The padding is one long comment line, so the file reaches 67108864 bytes while the mesh
    // stays the small square. The size is taken after the '#' was added, and 1 is left for the
    // line break.
    bytes += QByteArray(limit - bytes.size() - 1, 'x');
    bytes += '\n';
    ASSERT_EQ(bytes.size(), limit);
    putFile("limit.obj", bytes);
    EXPECT_EQ(call("model3d_import", {{"path", "limit.obj"}})["ok"], true);
    // One more byte crosses the limit, which itself is still allowed.
    bytes += '\n';
    putFile("over.obj", bytes);
    EXPECT_EQ(call("model3d_import", {{"path", "over.obj"}}), BackendCore::_err("模型超过 64MB 上限"));
}

// The file exists and is read, and fails only in the PLY reader. The current mesh may be replaced
// only after the parse has succeeded.
TEST_F(Model3dActionsTest, AFailedImportKeepsThePreviousMesh) {
    call("model3d_primitive", {{"kind", "cube"}});
    putFile("broken.ply", "ply\nformat binary_little_endian 1.0\nend_header\n");
    EXPECT_EQ(call("model3d_import", {{"path", "broken.ply"}}),
              BackendCore::_err("PLY 仅支持 ASCII 格式（binary 暂未实现）"));
    const Json info = call("model3d_info");
    EXPECT_EQ(keysOf(info), (std::vector<std::string>{"ok", "name", "stats"}));
    EXPECT_EQ(info["name"], "cube");
    EXPECT_EQ(info["stats"]["vertices"], 8);
}

// With a path the reply also has the format, but neither the mesh nor the path. The import lasts:
// the next info without a path still describes that file.
TEST_F(Model3dActionsTest, InfoWithAPathImportsFirst) {
    putFile("cube.obj", kCubeObj);
    const Json info = call("model3d_info", {{"path", "cube.obj"}});
    EXPECT_EQ(keysOf(info), (std::vector<std::string>{"ok", "name", "format", "stats"}));
    EXPECT_EQ(info["name"], "cube.obj");
    EXPECT_EQ(info["format"], "obj");
    EXPECT_EQ(call("model3d_info")["name"], "cube.obj");
    EXPECT_EQ(call("model3d_info", {{"path", "nothing.obj"}}),
              BackendCore::_err("模型文件不存在：nothing.obj"));
}

TEST_F(Model3dActionsTest, ExportWritesIntoModels3d) {
    EXPECT_EQ(call("model3d_export"), BackendCore::_err(kNoMesh));
    call("model3d_primitive", {{"kind", "cube"}});
    const QString folder = store->sub("models3d");

    // The format is matched without regard to case and answered in lower case. Without a name the
    // current mesh's name is used.
    const Json stl = call("model3d_export", {{"format", "STL"}});
    EXPECT_EQ(keysOf(stl), (std::vector<std::string>{"ok", "format", "path", "bytes", "name"}));
    EXPECT_EQ(stl["format"], "stl");
    EXPECT_EQ(stl["path"], u8(folder + "/cube.stl"));
    EXPECT_EQ(stl["bytes"], 684);
    EXPECT_EQ(QFileInfo(folder + "/cube.stl").size(), 684);

    // The two Chinese characters and the space become one underscore, which is trimmed from the
    // start and leaves "A". The same short name goes into the OBJ's object line.
    const Json named = call("model3d_export", {{"name", "模型 A"}});
    EXPECT_EQ(named["name"], "A");
    EXPECT_EQ(named["path"], u8(folder + "/A.obj"));
    QFile obj(folder + "/A.obj");
    ASSERT_TRUE(obj.open(QIODevice::ReadOnly));
    EXPECT_TRUE(obj.readAll().contains("\no A\n"));

    // Only underscores are left to trim here, so nothing remains and the default name steps in.
    EXPECT_EQ(call("model3d_export", {{"name", "__"}})["name"], "pavlune-model");
    EXPECT_EQ(call("model3d_export", {{"format", "fbx"}}),
              BackendCore::_err("不支持的导出格式：fbx（支持 obj / stl）"));

    putFile("cube.obj", kCubeObj);
    call("model3d_import", {{"path", "cube.obj"}});
    // An imported mesh is named after its file with the extension, and the export adds its own.
    // OBJ is the format when none is given.
    EXPECT_EQ(call("model3d_export")["path"], u8(folder + "/cube.obj.obj"));
}

TEST_F(Model3dActionsTest, AFailedExportLeavesNoFile) {
    // An OBJ may hold a vertex that cannot be welded; the OBJ writer refuses it, the STL writer not.
    putFile("far.obj", "v 1e300 0 0\nv 0 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_EQ(call("model3d_import", {{"path", "far.obj"}})["ok"], true);
    const Json refused = call("model3d_export", {{"name", "far"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(qs(refused["error"]).contains("NaN")) << refused.dump();
    // This looks in the export folder; the imported file of the same name lies in the sandbox. The
    // refusal must come without leaving an empty or partial file.
    EXPECT_FALSE(QFile::exists(store->sub("models3d") + "/far.obj"));
    // Binary STL stores the corners without welding them: 84 bytes and one triangle of 50.
    EXPECT_EQ(call("model3d_export", {{"name", "far"}, {"format", "stl"}})["bytes"], 134);

    // A folder in the way of the file: the write fails and says so.
    call("model3d_primitive", {{"kind", "cube"}});
    QDir(store->sub("models3d")).mkdir("blocked.obj");
    const Json blocked = call("model3d_export", {{"name", "blocked"}});
    EXPECT_TRUE(qs(blocked["error"]).startsWith("模型导出失败：")) << blocked.dump();
}

// Letters, digits, dots and hyphens stay. Each run of anything else becomes one underscore, and
// underscores at the ends are trimmed. In "../x" the slash is replaced, so the result has no
// folder part. The emoji is two UTF-16 units but still one run.
TEST(Model3dExportStemTest, RunsOfOtherCharactersBecomeOneUnderscore) {
    const std::pair<const char*, const char*> cases[] = {
        {"cube", "cube"}, {"模型 A", "A"},       {"a b  c", "a_b_c"},     {"_a_", "a"},
        {"../x", ".._x"}, {"", "pavlune-model"}, {"鹿", "pavlune-model"}, {"v1.2-final", "v1.2-final"},
        {"a😀b", "a_b"},
    };
    for (const auto& [name, stem] : cases) {
        EXPECT_EQ(Model3dActions::exportStem(QString::fromUtf8(name)), stem) << name;
    }
}

}  // namespace
