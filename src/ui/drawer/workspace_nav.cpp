/*
 * Defines the drawer's navigation entries and sorts them into four groups.
 * buildWorkspaceNavItems() gives the flat list, navGroupOf() assigns a group by label key, and
 * groupedNavItems() joins the two into the nested maps that DrawerController keeps for QML. The
 * label key links the tables: an entry whose key has no group is left out of the result.
 */
#include "ui/drawer/workspace_nav.h"

#include <QVariantMap>

namespace pavlune {

// The order matters: groupedNavItems() keeps it within each group, so the reports rows come out as
// knowledge, snapshot, experience, graph. A new entry also needs its label key in navGroupOf().
QList<NavItem> buildWorkspaceNavItems() {
    // The Material icon font has one form of each icon: "storefront", "forum" and "alternate_email"
    // serve for their rounded forms, "groups" for "groups_2".
    return {
        {"tune", "sidebar.training", "PvaTrainingPage"},
        {"psychology", "sidebar.persona", "PvaPersonaPage"},
        {"terminal", "sidebar.sandbox", "PvaSandboxPage"},
        {"storefront", "sidebar.store", "PvaStorePage"},
        {"folder", "sidebar.workspace", "PvaWorkspacePage"},
        {"menu_book", "sidebar.knowledge", "PvaKnowledgePage"},
        {"account_tree", "sidebar.workflow", "PvaWorkflowPage"},
        {"inventory_2", "sidebar.snapshot", "PvaSnapshotPage"},
        {"auto_stories", "sidebar.experience", "PvaExperiencePage"},
        {"storefront", "sidebar.appMarket", "PvaAppMarketPage"},
        {"extension", "sidebar.creator", "PvaCreatorPage"},
        {"palette", "sidebar.customize", "PvaCustomizePage"},
        {"movie_filter", "sidebar.videoStudio", "PvaVideoStudioPage"},
        {"view_in_ar", "sidebar.model3d", "Pva3DPage"},
        {"forum", "sidebar.channels", "PvaChannelsPage"},
        {"memory", "sidebar.models", "PvaModelsPage"},
        {"forum", "sidebar.groupChat", "PvaGroupChatPage"},
        {"groups", "sidebar.team", "PvaTeamPage"},
        {"alternate_email", "sidebar.accountOps", "PvaAccountOpsPage"},
        {"hub", "sidebar.graph", "PvaSphereGraphPage"},
    };
}

std::optional<NavGroup> navGroupOf(const NavItem& item) {
    static const QHash<QString, NavGroup> kGroups{
        {"sidebar.training", NavGroup::system},         {"sidebar.persona", NavGroup::system},
        {"sidebar.sandbox", NavGroup::system},          {"sidebar.store", NavGroup::creation},
        {"sidebar.workspace", NavGroup::creation},      {"sidebar.knowledge", NavGroup::reports},
        {"sidebar.workflow", NavGroup::system},         {"sidebar.snapshot", NavGroup::reports},
        {"sidebar.experience", NavGroup::reports},      {"sidebar.appMarket", NavGroup::creation},
        {"sidebar.creator", NavGroup::creation},        {"sidebar.customize", NavGroup::creation},
        {"sidebar.videoStudio", NavGroup::creation},    {"sidebar.model3d", NavGroup::creation},
        {"sidebar.channels", NavGroup::collaboration},  {"sidebar.models", NavGroup::system},
        {"sidebar.groupChat", NavGroup::collaboration}, {"sidebar.team", NavGroup::collaboration},
        {"sidebar.accountOps", NavGroup::collaboration}, {"sidebar.graph", NavGroup::reports}};
    const auto it = kGroups.constFind(item.labelKey);
    // The miss is reported explicitly; value() would return a default NavGroup instead and could
    // put an unknown key into whichever group has the value 0.
    if (it == kGroups.constEnd())
        return std::nullopt;
    return *it;
}

QString navGroupKey(NavGroup group) {
    switch (group) {
    case NavGroup::reports:
        return QStringLiteral("sidebar.group.reports");
    case NavGroup::creation:
        return QStringLiteral("sidebar.group.creation");
    case NavGroup::collaboration:
        return QStringLiteral("sidebar.group.collaboration");
    case NavGroup::system:
        return QStringLiteral("sidebar.group.system");
    }
    // Left for a value without a case above; the key is then empty.
    return {};
}

// Fixed Chinese text, whatever the program's language, while navGroupKey() gives a key to look up.
// groupedNavItems() passes both on, this one as "zh".
QString navGroupText(NavGroup group) {
    switch (group) {
    case NavGroup::reports:
        return QStringLiteral("报告与真实");
    case NavGroup::creation:
        return QStringLiteral("创作");
    case NavGroup::collaboration:
        return QStringLiteral("协作");
    case NavGroup::system:
        return QStringLiteral("系统");
    }
    return {};
}

QVariantList groupedNavItems(const QList<NavItem>& items) {
    QVariantList groups;
    // This list, not the enum's declaration, sets the order of the groups. A group left out of it
    // would lose its entries, since each pass collects the rows of one group only.
    for (const NavGroup group : {NavGroup::reports, NavGroup::creation, NavGroup::collaboration, NavGroup::system}) {
        QVariantList rows;
        for (const NavItem& item : items) {
            // An empty optional equals no group, so an entry without one matches in none of the
            // passes.
            if (navGroupOf(item) == group)
                rows.append(QVariantMap{{"icon", item.icon}, {"labelKey", item.labelKey}, {"page", item.page}});
        }
        // Skipped so that no group is handed over without rows.
        if (rows.isEmpty())
            continue;
        // The group goes over as a plain int, and `rows` becomes one nested list under "items".
        groups.append(QVariantMap{
            {"group", int(group)}, {"labelKey", navGroupKey(group)}, {"zh", navGroupText(group)}, {"items", rows}});
    }
    return groups;
}

}  // namespace pavlune
