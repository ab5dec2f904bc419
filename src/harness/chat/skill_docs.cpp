/*
 * Reads a skill's name and description out of its file text, and loads and saves the set of
 * disabled skills. Parsing starts from defaults and lets the document override them: JSON files go
 * to parseJsonSkill(), others through the front matter and then the body. The parser works on text
 * alone and touches no store; only the two state methods do.
 */
#include "harness/chat/skill_docs.h"

#include <QStringList>
#include <algorithm>

#include "harness/core/json.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

// Strips one matching pair of quotes. The length check matters for a lone quote character, which
// both starts and ends with itself.
QString unquote(const QString& value) {
    if (value.size() >= 2) {
        if (value.startsWith('"') && value.endsWith('"'))
            return value.mid(1, value.size() - 2);
        if (value.startsWith('\'') && value.endsWith('\''))
            return value.mid(1, value.size() - 2);
    }
    return value;
}

ParsedSkill parseJsonSkill(const QString& content, const QString& defaultName) {
    const QByteArray bytes = content.toUtf8();
    const Json doc = parseJsonOrDiscarded(bytes);
    // Text that is not a JSON object still yields a skill, with the default name and no
    // description.
    if (!doc.is_object())
        return {QString(), defaultName};
    const QString name = doc.contains("name") ? textOf(doc["name"]) : defaultName;
    return {textAt(doc, "description"), name};
}

// Reads "key: value" lines of the front matter; answers the index of the first body line.
int readFrontMatter(const QStringList& lines, ParsedSkill& skill) {
    for (int i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.trimmed() == QLatin1String("---"))
            return i + 1;
        // Indented lines belong to a nested value, so a nested "name:" must not replace the
        // skill's own.
        if (line.startsWith(' ') || line.startsWith('\t'))
            continue;
        // Only the first colon splits: "description: Use: x" gives the value "Use: x". A line with
        // no colon, or with nothing before it, is skipped.
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = unquote(line.mid(colon + 1).trimmed());
        if (value.isEmpty())
            continue;
        if (key == QLatin1String("name"))
            skill.name = value;
        if (key == QLatin1String("description"))
            skill.description = value;
    }
    return int(lines.size());  // never closed: no body
}

}  // namespace

ParsedSkill SkillDocs::_parseSkillDoc(const QString& fileName, const QString& content) {
    // Everything from the first dot on is dropped, so "a.b.md" gives "a".
    const QString defaultName = fileName.section('.', 0, 0);
    if (fileName.toLower().endsWith(QLatin1String(".json")))
        return parseJsonSkill(content, defaultName);

    ParsedSkill skill{QString(), defaultName};
    const QStringList lines = content.split('\n');
    int body = 0;
    if (!lines.isEmpty() && lines.first().trimmed() == QLatin1String("---"))
        body = readFrontMatter(lines, skill);
    if (skill.description.isEmpty()) {
        for (int i = body; i < lines.size(); ++i) {
            const QString line = lines[i].trimmed();
            if (!line.isEmpty() && !line.startsWith('#')) {
                skill.description = line;
                break;
            }
        }
    }
    return skill;
}

QCoro::Task<QSet<QString>> SkillDocs::_skillDisabled() const {
    const Json state = co_await _store.readJson("skill_state.json");
    QSet<QString> disabled;
    const Json list = valueAt(state, "disabled");
    if (list.is_array()) {
        for (const Json& name : list)
            disabled.insert(textOf(name));
    }
    co_return disabled;
}

void SkillDocs::writeDisabled(const QSet<QString>& disabled) const {
    QStringList names(disabled.begin(), disabled.end());
    // QSet has no defined order; sorting makes equal sets write the same list.
    std::sort(names.begin(), names.end());
    _store.writeJsonNow(QStringLiteral("skill_state.json"), Json{{"disabled", toJsonArray(names)}});
}

}  // namespace pavlune
