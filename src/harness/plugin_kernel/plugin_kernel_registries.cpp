// The memory-only registries of PluginKernel: pages, text overrides, permission policies, widget
// slots and prompt sections.
#include <QSet>
#include <algorithm>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/plugin_kernel/plugin_kernel.h"

namespace pavlune {

namespace {

const QString kKernelSource = QStringLiteral("kernel");

}  // namespace

Json KernelPage::toJson() const {
    return Json{{"id", u8(id)}, {"meta", meta}, {"owner", u8(owner)}};
}

Json PluginKernel::listPages() const {
    Json pages = Json::array();
    for (const KernelPage& page : _pages)
        pages.push_back(page.toJson());
    return pages;
}

Json PluginKernel::addPage(const QString& id, const Json& meta) {
    if (id.isEmpty())
        return BackendCore::_err(QStringLiteral("页面 id 不能为空"));
    // Keeps page ids unique, which removePage and reorderPages rely on when they take the first
    // page with an id.
    const bool present =
        std::any_of(_pages.begin(), _pages.end(), [&id](const KernelPage& page) { return page.id == id; });
    if (present)
        return BackendCore::_err("页面 " + id + " 已存在");
    // A "meta" that is not an object is stored as {}, so a page added here has an object there. No
    // owner is given, so that member keeps its default.
    KernelPage page{id, meta.is_object() ? meta : Json::object()};
    _pages.append(page);
    emitEvent(QStringLiteral("kernel.page_added"), kKernelSource, Json{{"page", u8(id)}});
    return BackendCore::_ok(Json{{"page", page.toJson()}});
}

Json PluginKernel::removePage(const QString& id) {
    const auto it =
        std::find_if(_pages.begin(), _pages.end(), [&id](const KernelPage& page) { return page.id == id; });
    if (it == _pages.end())
        return BackendCore::_err("页面 " + id + " 不存在");
    // Copied first because erasing invalidates the iterator, and the reply still has to show the
    // removed page.
    const KernelPage removed = *it;
    _pages.erase(it);
    emitEvent(QStringLiteral("kernel.page_removed"), kKernelSource, Json{{"page", u8(id)}});
    return BackendCore::_ok(Json{{"page", removed.toJson()}});
}

Json PluginKernel::reorderPages(const QStringList& ids) {
    QStringList current;
    for (const KernelPage& page : _pages)
        current.append(page.id);
    // Equal length, no duplicates and only known ids together prove a permutation. With pages a,
    // b, c, the list [a, b] fails on length, [a, a, b] on duplicates and [a, b, x] on the unknown
    // id.
    const QSet<QString> distinct(ids.begin(), ids.end());
    const bool permutation =
        ids.size() == current.size() && distinct.size() == ids.size() &&
        std::all_of(ids.begin(), ids.end(), [&current](const QString& id) { return current.contains(id); });
    if (!permutation) {
        Json reply = BackendCore::_err(QStringLiteral("reorder 的 ids 必须是当前页面 id 的一个无重复排列"));
        reply["current"] = toJsonArray(current);
        return reply;
    }
    // Built aside and assigned in one step. The check above guarantees that indexOf finds every
    // id, so the index passed to at() is never -1.
    QList<KernelPage> reordered;
    for (const QString& id : ids)
        reordered.append(_pages.at(current.indexOf(id)));
    _pages = reordered;
    emitEvent(QStringLiteral("kernel.page_reordered"), kKernelSource, Json{{"order", toJsonArray(ids)}});
    // The reply's "order" holds the full page objects, whereas the event's "order" holds only the
    // ids.
    return BackendCore::_ok(Json{{"order", listPages()}});
}

Json PluginKernel::setTextOverride(const QString& locale, const QString& key, const QString& value) {
    if (locale.isEmpty() || key.isEmpty())
        return BackendCore::_err(QStringLiteral("locale 与 key 不能为空"));
    // Overrides are nested as locale, then key, then value, and indexing creates a level that is
    // not there yet. An empty value is stored as an override; it does not remove one.
    _textOverrides[u8(locale)][u8(key)] = u8(value);
    // Subscribers learn which entry changed but not its text; they have to read it with
    // getTextOverride.
    emitEvent(QStringLiteral("kernel.text_override_set"), kKernelSource,
              Json{{"locale", u8(locale)}, {"key", u8(key)}});
    return BackendCore::_ok(
        Json{{"entry", Json{{"locale", u8(locale)}, {"key", u8(key)}, {"value", u8(value)}}}});
}

// An absent locale or key yields no string and so gives nullopt, while an override set to "" is
// found and returned as an empty text. Callers can therefore tell the two apart.
std::optional<QString> PluginKernel::getTextOverride(const QString& locale, const QString& key) const {
    const Json value = valueAt(valueAt(_textOverrides, u8(locale).c_str()), u8(key).c_str());
    return value.is_string() ? std::optional<QString>(qs(value.get<std::string>())) : std::nullopt;
}

// Flattens the nesting into one entry per locale and key: two keys under "en" and one under "de"
// give three entries.
Json PluginKernel::listTextOverrides() const {
    Json list = Json::array();
    for (auto locale = _textOverrides.begin(); locale != _textOverrides.end(); ++locale) {
        for (auto entry = locale->begin(); entry != locale->end(); ++entry)
            list.push_back(Json{{"locale", locale.key()}, {"key", entry.key()}, {"value", entry.value()}});
    }
    return list;
}

Json PluginKernel::setPermissionPolicy(const QString& id, const Json& policy) {
    if (id.isEmpty())
        return BackendCore::_err(QStringLiteral("权限策略 id 不能为空"));
    // Replaces the earlier policy whole, without merging fields. Anything that is not an object is
    // stored as {}.
    _permissionPolicies[u8(id)] = policy.is_object() ? policy : Json::object();
    emitEvent(QStringLiteral("kernel.permission_policy_set"), kKernelSource, Json{{"id", u8(id)}});
    // Read back from the table, so the reply shows the stored {} rather than a rejected non-object
    // input.
    return BackendCore::_ok(Json{{"entry", Json{{"id", u8(id)}, {"policy", _permissionPolicies[u8(id)]}}}});
}

Json PluginKernel::listPermissionPolicies() const {
    Json list = Json::array();
    for (auto it = _permissionPolicies.begin(); it != _permissionPolicies.end(); ++it)
        list.push_back(Json{{"id", it.key()}, {"policy", it.value()}});
    return list;
}

Json PluginKernel::listWidgetSlots() const {
    Json list = Json::array();
    for (auto it = _slots.begin(); it != _slots.end(); ++it)
        list.push_back(Json{{"id", it.key()}, {"meta", it.value()}});
    return list;
}

// Each producer runs again on every call, so the prompt follows their current state. A producer
// that throws loses only its own section; the others are still composed.
QString PluginKernel::composeSystemPrompt() const {
    QString prompt;
    for (const auto& [key, producer] : _promptSections.entries()) {
        try {
            // Trimming first makes a section of mere whitespace count as empty, so it leaves no
            // blank line. Sections " A ", "  " and "B" give "A\nB\n" here.
            const QString text = producer().trimmed();
            if (!text.isEmpty())
                prompt += text + '\n';
        } catch (...) {
            qCWarning(lcKernel).noquote() << "prompt section" << key << "failed:" << currentErrorText();
        }
    }
    // Removes the newline after the last section; with no usable section the result is an empty
    // text.
    return prompt.trimmed();
}

}  // namespace pavlune
