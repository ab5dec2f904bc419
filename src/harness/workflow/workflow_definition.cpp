/*
 * Turns workflow JSON from a save or an import into the record that gets stored, and decides from
 * a stored record whether its daily time has come. checkedDefinition stops at the first failed
 * check and returns that refusal, and checkedStep does the same for one step, so a record is
 * either built complete or not at all. importedDefinition only reshapes its input and leaves
 * checking the steps to a later checkedDefinition call. The save time and the clock reading come
 * in as arguments.
 */
#include "harness/workflow/workflow_definition.h"

#include <optional>

#include "harness/core/time_util.h"
#include "harness/shell/shell_script_builder.h"

namespace pavlune::workflow {

namespace {

const QStringList kStepTypes = {QStringLiteral("prompt"), QStringLiteral("shell"), QStringLiteral("knowledge")};

QString numbered(int number, const char* what) {
    return QStringLiteral("第 ") + QString::number(number) + QString::fromUtf8(what);
}

// Why a shell step's variable could never arrive, if one could not: the shell expands nothing in the
// body of a quoted here-document, so a "{{name}}" there is refused now rather than at every run.
std::optional<QString> unreachableVariable(const QString& input) {
    // Fed the input piece by piece, with an empty value at each placeholder, only to learn whether
    // it would refuse one there. The script it builds is thrown away.
    ShellScriptBuilder builder;
    qsizetype copied = 0;
    for (qsizetype at = input.indexOf(QLatin1String("{{")); at >= 0; at = input.indexOf(QLatin1String("{{"), copied)) {
        const qsizetype end = input.indexOf(QLatin1String("}}"), at + 2);
        if (end < 0)
            break;
        // For "echo {{a}} b" this appends "echo " (at is 5, end is 8), takes "a" as the name and
        // goes on from offset 10.
        builder.appendCode(input.mid(copied, at - copied));
        const QString name = input.mid(at + 2, end - at - 2);
        if (!builder.appendValue({})) {
            if (builder.refusal() == ShellScriptBuilder::Refusal::quotedHereDocument)
                return QStringLiteral("变量「") + name + QStringLiteral("」") + builder.refusedPlace() +
                       QStringLiteral("，无法作为数据传入");
            // A value refused for another reason is no error here. The placeholder goes in as
            // plain text, so the builder still sees everything that precedes the next one.
            builder.appendCode(input.mid(at, end + 2 - at));
        }
        copied = end + 2;
    }
    // Text after the last placeholder is never appended, since it comes too late to affect any of
    // them.
    return std::nullopt;
}

// One step as it is stored, or the refusal of step `number`.
std::variant<Json, QString> checkedStep(const Json& step, int number) {
    if (!step.is_object())
        return numbered(number, " 步格式无效");
    const QString type = textAt(step, "type", QStringLiteral("prompt"));
    if (!kStepTypes.contains(type))
        return numbered(number, " 步类型只支持 prompt / shell / knowledge");
    // "content" stands in for "input". Trimming comes before the empty check, so a step of blanks
    // alone is refused.
    const QString input = textAt(step, "input", textAt(step, "content")).trimmed();
    if (input.isEmpty())
        return numbered(number, " 步内容为空");
    if (type == QLatin1String("shell")) {
        if (const std::optional<QString> refusal = unreachableVariable(input))
            return numbered(number, " 步的") + *refusal;
    }
    // The step is rebuilt from these keys, so others in the given step are dropped. A third step
    // without an id becomes "step-3".
    return Json{
        {"id", u8(textAt(step, "id", QStringLiteral("step-") + QString::number(number)))},
        {"name", u8(textAt(step, "name", numbered(number, " 步")))},
        {"type", u8(type)},
        {"input", u8(input)},
        {"save_as", u8(textAt(step, "save_as"))},
        {"continue_on_error", isTrueAt(step, "continue_on_error")},
    };
}

// The text after `key` of a stored definition, "" when it has none.
std::string keptText(const Json& stored, const char* key) {
    return u8(textAt(stored, key));
}

}  // namespace

std::variant<Json, QString> checkedDefinition(const Json& given, const Json& stored, const QString& now) {
    if (!given.is_object())
        return QStringLiteral("缺少 workflow 定义");
    const QString name = textAt(given, "name").trimmed();
    if (name.isEmpty())
        return QStringLiteral("工作流名称不能为空");
    const Json& steps = valueAt(given, "steps");
    if (!steps.is_array() || steps.empty())
        return QStringLiteral("至少需要一个步骤");
    // The refusal spells out 20, so it must change together with kMaxSteps.
    if (steps.size() > size_t(kMaxSteps))
        return QStringLiteral("步骤上限 20 个");
    Json normalised = Json::array();
    int number = 0;
    for (const Json& step : steps) {
        // Incremented before the call, so refusals and default ids count steps from 1.
        auto checked = checkedStep(step, ++number);
        if (auto* refusal = std::get_if<QString>(&checked))
            return *refusal;
        normalised.push_back(std::move(std::get<Json>(checked)));
    }
    QString id = textAt(given, "id");
    if (id.isEmpty())
        id = prefixedId(QStringLiteral("wf"));
    const Json variables = valueAt(given, "variables");
    const Json triggers = valueAt(given, "triggers");
    const QString created = textAt(stored, "created_at");
    // Only a literal false disables a workflow; a missing "enabled" counts as on. The creation
    // time, last run and last status come from `stored`, not from `given`, so an edit in the
    // editor cannot overwrite them.
    return Json{
        {"id", u8(id)},
        {"name", u8(name)},
        {"description", u8(textAt(given, "description").trimmed())},
        {"enabled", valueAt(given, "enabled") != Json(false)},
        {"steps", std::move(normalised)},
        {"variables", variables.is_object() ? variables : Json::object()},
        {"triggers", triggers.is_object() ? triggers : Json{{"manual", true}, {"schedule", ""}}},
        {"created_at", u8(created.isEmpty() ? now : created)},
        {"updated_at", u8(now)},
        {"last_run_at", keptText(stored, "last_run_at")},
        {"last_status", keptText(stored, "last_status")},
    };
}

std::variant<Json, QString> importedDefinition(const Json& payload) {
    Json value = valueAt(payload, "json");
    if (value.is_null())
        value = valueAt(payload, "workflow");
    // Either key may hold the workflow as text. A parse failure shows up as a discarded value,
    // which has to be tested before the object check to get its own message.
    if (value.is_string()) {
        value = parseJsonOrDiscarded(value.get<std::string>());
        if (value.is_discarded())
            return QStringLiteral("JSON 解析失败");
    }
    if (!value.is_object())
        return QStringLiteral("导入内容不是工作流对象");
    const QString name = textAt(value, "name", QStringLiteral("导入的工作流"));
    value["id"] = "";
    value["name"] = u8(name + QStringLiteral("（导入）"));
    dropSchedule(value);
    return value;
}

// Edits in place. Missing triggers are not added, because checkedDefinition fills in a default
// whose schedule is empty.
void dropSchedule(Json& definition) {
    if (!definition.is_object())
        return;
    const auto triggers = definition.find("triggers");
    if (triggers != definition.end() && triggers->is_object())
        (*triggers)["schedule"] = "";
}

QString dayKey(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// Date and time are taken from the same reading, so they cannot fall on different sides of
// midnight.
DueClock::DueClock(const QDateTime& now) : today(u8(dayKey(now.date()))), time(now.time()) {}

namespace {

// The minutes since midnight of a daily time of one or two hour digits, ":" and two minute digits.
std::optional<int> scheduledMinute(const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // The colon sits at index 1 or 2 with exactly two characters after it: "7:05" and "07:05"
    // pass, "7:5" does not.
    if (colon < 1 || colon > 2 || text.size() != colon + 3)
        return std::nullopt;
    int hour = 0;
    int minute = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i == colon)
            continue;
        const char16_t c = text.at(i).unicode();
        // Compared with ASCII digits only, so digits of other scripts are refused. With at most
        // two digits a part, the sums below cannot overflow.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        int& part = i < colon ? hour : minute;
        part = part * 10 + (c - u'0');
    }
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return hour * 60 + minute;
}

}  // namespace

bool isDue(const Json& definition, const DueClock& now) {
    if (!definition.is_object() || valueAt(definition, "enabled") == Json(false))
        return false;
    const auto triggers = definition.find("triggers");
    if (triggers == definition.end() || !triggers->is_object())
        return false;
    const std::optional<int> minute = scheduledMinute(textAt(*triggers, "schedule").trimmed());
    // "07:30" is minute 450: not due at 07:29 (449), and still due at 09:00 (540), so a scheduler
    // that starts late catches up the same day.
    if (!minute || *minute > now.time.hour() * 60 + now.time.minute())
        return false;
    const auto lastRun = definition.find("last_run_at");
    if (lastRun == definition.end())
        return true;
    const std::string last = lastRun->is_string() ? lastRun->get<std::string>() : u8(textOf(*lastRun));
    // A last run of "2026-03-07T08:00:00.000" begins with the day key "2026-03-07", so the
    // workflow is done for that day, even if that run was started by hand. An empty value has no
    // such prefix and leaves it due.
    return last.rfind(now.today, 0) != 0;
}

}  // namespace pavlune::workflow
