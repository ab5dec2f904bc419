import QtQuick
import Pavlune.Design

// The 36-unit mark in the palette's text colour.
PavluneGlyph {
    size: 36
    color: DudPalette.text
}
