#pragma once

#include <QList>
#include <optional>
#include <QString>
#include <QVariantList>

namespace pavlune {

enum class NavGroup { reports, creation, collaboration, system };

// One row of the drawer's navigation: a feature page by its string-table key.
struct NavItem {
    QString icon;      // the Material icon's name
    QString labelKey;  // "sidebar." + the page's short name
    QString page;      // the page to open
    bool enabled = true;
};

// The twenty feature pages, in their fixed order.
QList<NavItem> buildWorkspaceNavItems();

// The group of an item, by its key; an unknown key belongs to no group.
std::optional<NavGroup> navGroupOf(const NavItem& item);
QString navGroupKey(NavGroup group);
// The Simplified Chinese header of a group.
QString navGroupText(NavGroup group);

// The items by group, in the order reports, creation, collaboration, system; list order inside each
// group; empty groups left out. For the screen: [{group, labelKey, zh, items: [{icon, labelKey,
// page}]}].
QVariantList groupedNavItems(const QList<NavItem>& items);

}  // namespace pavlune
