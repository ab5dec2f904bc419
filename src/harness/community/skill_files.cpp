/*
 * Manages skill documents as files under "skills" and keeps their on/off state apart from them, as
 * a set of disabled file names reached through SkillDocs. A file is enabled simply by not being in
 * that set, so list joins the folder scan with the set, and setEnabled edits the set without
 * touching the file. The actions that take a name trim it and check it with
 * InstalledPlugin::isValidName before a path is built from it.
 */
#include "harness/community/skill_files.h"

#include <QSet>

#include "harness/chat/skill_docs.h"
#include "harness/plugins/installed_plugin.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const QString kInvalidName = QStringLiteral("非法技能名称");

QString trimmedText(const Json& payload, const char* key) {
    return textAt(payload, key).trimmed();
}

// Does no checking of its own: a name from a payload must have passed isValidName before it comes
// here.
QString skillPath(const QString& file) {
    return QStringLiteral("skills/") + file;
}

bool isCleanUnit(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-' || (c >= 0x4E00 && c <= 0x9FA5);
}

}  // namespace

// Works unit by unit, so the length never changes: "my notes" becomes "my_notes", and a character
// stored as a surrogate pair becomes two underscores.
QString SkillFiles::cleanName(const QString& name) {
    QString clean = name;
    for (QChar& unit : clean) {
        if (!isCleanUnit(unit.unicode()))
            unit = u'_';
    }
    return clean;
}

QString SkillFiles::writeSkill(const QString& file, const QString& content) const {
    _store.writeBytesNow(skillPath(file), content.toUtf8());
    return _store.file(skillPath(file));
}

QCoro::Task<Json> SkillFiles::list() const {
    const Json files =
        _store.scanFiles(QStringLiteral("skills"), {QStringLiteral(".md"), QStringLiteral(".json")});
    const QSet<QString> disabled = co_await SkillDocs(_store)._skillDisabled();
    Json skills = Json::array();
    for (const Json& entry : files) {
        const QString file = textAt(entry, "name");
        const std::optional<QByteArray> bytes = _store.readBytesNow(skillPath(file));
        // Stands in when the file can no longer be read after the scan, so the entry is still
        // listed. It takes the part before the first dot: "notes.v2.md" gives "notes".
        ParsedSkill parsed{QString(), file.section('.', 0, 0)};
        if (bytes)
            parsed = SkillDocs::_parseSkillDoc(file, QString::fromUtf8(*bytes));
        skills.push_back({{"name", u8(parsed.name)},
                          {"file", u8(file)},
                          {"description", u8(parsed.description.isEmpty() ? QStringLiteral("本地技能文件")
                                                                          : parsed.description)},
                          {"size", valueAt(entry, "size", 0)},
                          {"enabled", !disabled.contains(file)}});
    }
    co_return _ok({{"skills", std::move(skills)}, {"dir", u8(_store.sub(QStringLiteral("skills")))}});
}

// The name must be the full file name with its ending, because list looks up exactly that in the
// set. The file's existence is not checked, so a name can be disabled before its file is there.
QCoro::Task<Json> SkillFiles::setEnabled(Json payload) const {
    const QString name = trimmedText(payload, "name");
    if (!InstalledPlugin::isValidName(name))
        co_return _err(kInvalidName);
    const bool wanted = isTrueAt(payload, "enabled");
    const SkillDocs docs(_store);
    QSet<QString> disabled = co_await docs._skillDisabled();
    if (wanted)
        disabled.remove(name);
    else
        disabled.insert(name);
    docs.writeDisabled(disabled);
    co_return _ok({{"name", u8(name)}, {"enabled", wanted}});
}

Json SkillFiles::read(const Json& payload) const {
    const QString name = trimmedText(payload, "name");
    if (!InstalledPlugin::isValidName(name))
        return _err(kInvalidName);
    const std::optional<QByteArray> bytes = _store.readBytesNow(skillPath(name));
    if (!bytes)
        return _err(QStringLiteral("技能文件不存在：") + name);
    return _ok({{"name", u8(name)}, {"content", u8(QString::fromUtf8(*bytes))}});
}

// Unlike add, the name is written as given, and a missing ending is refused instead of supplied.
// The comparison is case-sensitive, so "notes.MD" is refused.
Json SkillFiles::save(const Json& payload) const {
    const QString name = trimmedText(payload, "name");
    if (!InstalledPlugin::isValidName(name))
        return _err(kInvalidName);
    if (!name.endsWith(QLatin1String(".md")) && !name.endsWith(QLatin1String(".json")))
        return _err(QStringLiteral("技能文件必须是 .md 或 .json"));
    const QString path = writeSkill(name, textAt(payload, "content"));
    return _ok({{"name", u8(name)}, {"path", u8(path)}});
}

// The ending is looked for after cleaning and ".md" is appended when there is none, so "notes" is
// stored as "notes.md". The reply's "name" stays without the appended ending; its "path" shows the
// real file.
Json SkillFiles::add(const Json& payload) const {
    const QString name = trimmedText(payload, "name");
    if (!InstalledPlugin::isValidName(name))
        return _err(kInvalidName);
    const QString clean = cleanName(name);
    const bool hasEnding = clean.endsWith(QLatin1String(".md")) || clean.endsWith(QLatin1String(".json"));
    const QString path =
        writeSkill(hasEnding ? clean : clean + QStringLiteral(".md"), textAt(payload, "content"));
    return _ok({{"name", u8(clean)}, {"path", u8(path)}, {"installed", true}});
}

// Takes the name without its ending and removes both possible files. "ok" is true when at least
// one was removed; otherwise the reply carries no error text.
QCoro::Task<Json> SkillFiles::remove(Json payload) const {
    const QString name = trimmedText(payload, "name");
    if (!InstalledPlugin::isValidName(name))
        co_return _err(kInvalidName);
    const QStringList files = {name + QStringLiteral(".md"), name + QStringLiteral(".json")};
    bool removed = false;
    // The removal stands on the left of || so that it runs for both files; the other way round, a
    // removed ".md" would leave the ".json" in place.
    for (const QString& file : files)
        removed = _store.removeFileNow(skillPath(file)) || removed;
    if (removed) {
        const SkillDocs docs(_store);
        QSet<QString> disabled = co_await docs._skillDisabled();
        // Without this, a skill added later under the same file name would start out disabled.
        for (const QString& file : files)
            disabled.remove(file);
        docs.writeDisabled(disabled);
    }
    co_return Json{{"ok", removed}, {"name", u8(name)}};
}

}  // namespace pavlune
