// A skill document, both as Markdown with front matter and as JSON.
#include "harness/chat/skill_docs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString content = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)pavlune::SkillDocs::_parseSkillDoc(QStringLiteral("skill.md"), content);
    (void)pavlune::SkillDocs::_parseSkillDoc(QStringLiteral("skill.json"), content);
    return 0;
}
