/*
 * Fills {{name}} markers in the text of workflow steps, in two ways. renderLiteral rewrites the
 * whole text once for each variable. renderShell walks the original text once, passes code and
 * values to a ShellScriptBuilder separately and collects a readable copy beside the command. In
 * both, variables that are not a JSON object count as none, so the text keeps its markers.
 */
#include "harness/workflow/workflow_render.h"

namespace pavlune::workflow {

namespace {

QString markerOf(const std::string& name) {
    return QStringLiteral("{{") + qs(name) + QStringLiteral("}}");
}

}  // namespace

QString renderLiteral(const QString& text, const Json& variables) {
    QString out = text;
    if (!variables.is_object())
        return out;
    for (auto it = variables.begin(); it != variables.end(); ++it)
        out.replace(markerOf(it.key()), textOf(it.value()));
    return out;
}

std::variant<ShellStep, QString> renderShell(const QString& text, const Json& variables) {
    struct Marker {
        QString marker;
        QString value;
        QString name;
    };
    std::vector<Marker> markers;
    if (variables.is_object()) {
        for (auto it = variables.begin(); it != variables.end(); ++it)
            markers.push_back({markerOf(it.key()), textOf(it.value()), qs(it.key())});
    }
    ShellScriptBuilder builder;
    ShellStep step;
    qsizetype copied = 0;  // the text before this position is in the command already
    qsizetype at = text.indexOf(QLatin1String("{{"));
    while (at >= 0) {
        // The first variable in the map's order whose marker stands here, as the literal rendering
        // would have replaced it first.
        const Marker* found = nullptr;
        for (const Marker& marker : markers) {
            if (QStringView(text).mid(at).startsWith(marker.marker)) {
                found = &marker;
                break;
            }
        }
        if (!found) {
            // Moves on by one character, not two, so that a marker starting at the second brace is
            // found: with x known, "{{{x}}" fails at 0 and matches at 1.
            at = text.indexOf(QLatin1String("{{"), at + 1);
            continue;
        }
        const QString code = text.mid(copied, at - copied);
        // The code before the marker goes in ahead of the value, because the builder quotes the
        // value for the place reached so far.
        builder.appendCode(code);
        step.shown += code;
        if (found->value.contains(QChar(0)))
            return QStringLiteral("变量「") + found->name + QStringLiteral("」含 NUL 字符，拒绝执行");
        if (!builder.appendValue(found->value))
            return QStringLiteral("变量「") + found->name + QStringLiteral("」") + builder.refusedPlace() +
                   QStringLiteral("，无法作为数据传入");
        step.shown += found->value;
        copied = at + found->marker.size();
        at = text.indexOf(QLatin1String("{{"), copied);
    }
    const QString rest = text.mid(copied);
    builder.appendCode(rest);
    step.shown += rest;
    step.command = builder.command();
    return step;
}

}  // namespace pavlune::workflow
