/*
 * Checks how a skill's file name and text give its name and description, and how the stored list
 * of disabled skills is read. Parsing is a static call tried on a table of inputs, while the
 * disabled set needs a store in a fresh folder, rewritten between reads.
 */
#include "harness/chat/skill_docs.h"

#include <QDir>
#include <QFile>

#include "harness/store/harness_store.h"
#include "support/deep_json.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

struct SkillCase {
    const char* file;
    const char* content;
    const char* name;
    const char* description;
};

TEST(SkillDocsTest, ParsesNamesAndDescriptions) {
    // Without a usable name the file name up to its first dot is taken, so "plain.v2.md" gives
    // "plain". Without a description, the first body line that is neither blank nor a heading is
    // used. Indented keys are ignored, the last of two equal keys wins, and an unclosed front
    // matter leaves no body to describe.
    const SkillCase cases[] = {
        {"deploy.md", "---\nname: \"部署助手\"\ndescription: '一键部署'\n---\n# 标题\n正文", "部署助手",
         "一键部署"},
        {"q.md", "---\nname: \"\ndescription: \"\"\n---\nbody", "\"", "body"},
        {"nested.md", "---\nmeta:\n  name: inner\n\tdescription: tab\n---\nfirst line", "nested",
         "first line"},
        {"plain.v2.md", "# Heading\n\n  A paragraph line  \nmore", "plain", "A paragraph line"},
        {"open.md", "---\nname: open-skill\n# never closed\nstill front matter", "open-skill", ""},
        {"colon.md", "---\n:novalue\nname:   spaced   \n---\n", "spaced", ""},
        {"later.md", "---\nname: a\nname: b\n---\n", "b", ""},
        {"crlf.md", "---\r\nname: win\r\n---\r\nbody\r\n", "win", "body"},
        {".md", "text", "", "text"},
        {"tool.json", R"({"name":"JSON 技能","description":42})", "JSON 技能", "42"},
        {"noname.JSON", R"({"description":"d"})", "noname", "d"},
        {"list.json", "[1,2]", "list", ""},
        {"broken.json", "{", "broken", ""},
    };
    // Nesting 100000 levels deep must not cost the whole document: the name is still read and only
    // the description comes out empty.
    const QByteArray deep = R"({"name":"deep","description":)" + test::deepArrayText(100000) + "}";
    const ParsedSkill tooDeep = SkillDocs::_parseSkillDoc("deep.json", QString::fromUtf8(deep));
    EXPECT_EQ(tooDeep.name, "deep");
    EXPECT_EQ(tooDeep.description, "");
    for (const auto& c : cases) {
        const ParsedSkill skill = SkillDocs::_parseSkillDoc(c.file, QString::fromUtf8(c.content));
        EXPECT_EQ(skill.name, QString::fromUtf8(c.name)) << c.file;
        EXPECT_EQ(skill.description, QString::fromUtf8(c.description)) << c.file;
    }
}

TEST(SkillDocsTest, DisabledSetIsReadLeniently) {
    HarnessStore store(test::freshFolder("skills") + "/pavlune_harness");
    SkillDocs docs(store);
    EXPECT_TRUE(run(docs._skillDisabled()).isEmpty());
    // A bare string instead of a list counts as nothing disabled.
    run(store.writeJson("skill_state.json", Json{{"disabled", "foo.md"}}));
    EXPECT_TRUE(run(docs._skillDisabled()).isEmpty());
    // List entries that are not strings are turned into text, so the number 3 is found as "3".
    run(store.writeJson("skill_state.json", Json{{"disabled", {"foo.md", 3}}}));
    const QSet<QString> disabled = run(docs._skillDisabled());
    EXPECT_TRUE(disabled.contains("foo.md"));
    EXPECT_TRUE(disabled.contains("3"));
    EXPECT_FALSE(disabled.contains("foo.json"));
}

}  // namespace
