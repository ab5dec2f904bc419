import QtQuick
import Pavlune.Design

// The tool tip of the control it is put in, made the first time it is to show and kept from then
// on: most tips of a screen are never asked for, and a tip made with its control would hold its
// popup and items for the whole session.
Loader {
    id: tip
    // Whether the tip shows (after its delay), e.g. while its control is hovered.
    property bool shown
    property string text

    active: shown || item !== null
    sourceComponent: PvaToolTip {}

    Binding {
        target: tip.item
        property: "parent"
        value: tip.parent
    }
    Binding {
        target: tip.item
        property: "text"
        value: tip.text
    }
    Binding {
        target: tip.item
        property: "visible"
        value: tip.shown
    }
}
