/*
 * Turns the JSON of packages and install records into display text: market tiles, installed rows
 * and the paragraphs of the install dialog. The functions keep no state, so they can be called in
 * any order and the result depends on the argument alone. Lists are read through one helper that
 * turns anything but an array into an empty one, so a malformed package still yields text. The
 * dialog text takes its shell verdicts from app_package.
 */
#include "ui/app_market/app_package_view.h"

#include "harness/workflow/app_package.h"

namespace pavlune::appPackageView {

namespace {

// Returns by value because the fallback is a temporary. With {"tags": "x"} the key "tags" gives
// [], so callers can loop without checking the type.
Json listAt(const Json& map, const char* key) {
    const Json value = valueAt(map, key);
    return value.is_array() ? value : Json::array();
}

// A price written as text, such as "5", is no number and counts as unpaid, like 0 or a negative
// one. Tiles and rows both decide through here, so they agree.
bool paid(const Json& map) {
    const Json price = valueAt(map, "price");
    return price.is_number() && price.get<double>() > 0;
}

// Counts raw elements, whatever their type; a missing list gives "0".
QString count(const Json& map, const char* key) {
    return QString::number(listAt(map, key).size());
}

// `shellAllowed` is the verdict for the whole package, because the permissions belong to the
// package and not to a single workflow.
QString workflowText(const Json& workflow, bool shellAllowed) {
    QStringList lines{QStringLiteral("工作流「") + textAt(workflow, "name") + QStringLiteral("」")};
    const QString description = textAt(workflow, "description").trimmed();
    if (!description.isEmpty())
        lines << description;
    int number = 0;
    for (const Json& step : listAt(workflow, "steps")) {
        ++number;
        const QString type = textAt(step, "type", QStringLiteral("prompt"));
        const QString head = QString::number(number) + QStringLiteral(". ") + textAt(step, "name") +
                             QStringLiteral("（") + type + QStringLiteral("）");
        // The command gets its own line, whole and untrimmed, so the user sees what would run.
        // "input" comes first, and "content" is the fallback.
        if (type == QLatin1String("shell"))
            lines << head + QStringLiteral(" 将运行命令：") << textAt(step, "input", textAt(step, "content"));
        else
            lines << head;
    }
    if (app_package::hasShellSteps(workflow) && !shellAllowed)
        lines << QStringLiteral("含 shell 步骤，但权限建议未列出 shell：这个工作流不会被创建。");
    return lines.join('\n');
}

QString libraryText(const Json& library) {
    QStringList lines{QStringLiteral("知识库「") + textAt(library, "name") + QStringLiteral("」：") +
                      count(library, "documents") + QStringLiteral(" 篇文档")};
    for (const Json& document : listAt(library, "documents"))
        lines << QStringLiteral("· ") + textAt(document, "name");
    return lines.join('\n');
}

QString personaText(const Json& persona) {
    QStringList lines{QStringLiteral("人格「") + textAt(persona, "name").trimmed() + QStringLiteral("」")};
    // The order here is the order of the lines in the dialog.
    const std::pair<const char*, const char*> fields[] = {
        {"identity", "身份："}, {"personality", "性格："}, {"audience", "服务对象："}};
    for (const auto& [key, label] : fields) {
        const QString text = textAt(persona, key).trimmed();
        if (!text.isEmpty())
            lines << QString::fromUtf8(label) + text;
    }
    return lines.join('\n');
}

}  // namespace

// Because other elements are dropped, positions can shift: [5, {"name": "a"}] gives a list whose
// index 0 was index 1 in the reply.
Json mapsAt(const Json& reply, const char* key) {
    Json maps = Json::array();
    for (const Json& item : listAt(reply, key)) {
        if (item.is_object())
            maps.push_back(item);
    }
    return maps;
}

QString priceWord(const Json& map) {
    return paid(map) ? QStringLiteral("付费") : QStringLiteral("免费");
}

// An empty list gives "[]", which keeps "nothing listed" apart from the dash of an absent value.
QString permissionText(const Json& value) {
    if (value.is_null())
        return QStringLiteral("—");
    if (!value.is_array())
        return textOf(value);
    QStringList parts;
    for (const Json& item : value)
        parts << textOf(item);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

QVariantMap tile(const Json& package) {
    const QString meta = textAt(package, "author") + QStringLiteral(" · v") + textAt(package, "version") +
                         QStringLiteral(" · ") + priceWord(package);
    QStringList tags;
    for (const Json& tag : listAt(package, "tags"))
        tags << textOf(tag);
    const Json permissions = valueAt(package, "permissions");
    const QString permissionLine =
        permissions.is_object() ? QStringLiteral("权限建议：工具 ") + permissionText(valueAt(permissions, "tools")) +
                                      QStringLiteral(" · 文件 ") + permissionText(valueAt(permissions, "files"))
                                : QString();
    return {{"name", textAt(package, "name")},
            {"meta", meta},
            {"description", textAt(package, "description")},
            {"tags", tags},
            {"permissions", permissionLine}};
}

// Two workflow ids, no "knowledge_ids" and no price give "2 个工作流 · 0 个知识库 · 免费".
QVariantMap row(const Json& record) {
    QString meta = count(record, "workflow_ids") + QStringLiteral(" 个工作流 · ") + count(record, "knowledge_ids") +
                   QStringLiteral(" 个知识库");
    if (paid(record))
        meta += QStringLiteral(" · 付费 ") + textOf(valueAt(record, "price")) + u' ' + textAt(record, "currency");
    else
        meta += QStringLiteral(" · 免费");
    return {{"name", textAt(record, "name")}, {"meta", meta}};
}

QStringList preview(const Json& package) {
    QStringList parts;
    const QString description = textAt(package, "description");
    if (!description.isEmpty())
        parts << description;
    parts << QStringLiteral("将创建：") + count(package, "workflows") + QStringLiteral(" 个工作流 · ") +
                 count(package, "knowledge") +
                 QStringLiteral(" 个知识库。\n人格预设可在安装后选择是否启用。\n权限建议只展示，不会自动放宽。");
    const bool shellAllowed = app_package::allowsShell(package);
    for (const Json& workflow : listAt(package, "workflows"))
        parts << workflowText(workflow, shellAllowed);
    for (const Json& library : listAt(package, "knowledge"))
        parts << libraryText(library);
    // A persona with a blank name is left out, even when its other texts are filled.
    const Json persona = valueAt(package, "persona");
    if (persona.is_object() && !textAt(persona, "name").trimmed().isEmpty())
        parts << personaText(persona);
    const Json permissions = valueAt(package, "permissions");
    if (permissions.is_object()) {
        QString line = QStringLiteral("权限建议：工具 ") + permissionText(valueAt(permissions, "tools")) +
                       QStringLiteral(" · 文件 ") + permissionText(valueAt(permissions, "files"));
        // The note joins the same paragraph on a new line instead of becoming a paragraph of its
        // own.
        const QString note = textAt(permissions, "note").trimmed();
        if (!note.isEmpty())
            line += u'\n' + note;
        parts << line;
    }
    return parts;
}

}  // namespace pavlune::appPackageView
