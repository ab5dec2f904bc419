pragma Singleton
import QtQml
import Pavlune.Design

// The string table for the screens: `PvaT.t(key, zh)`. The lookup reads the active locale, so a
// binding that asks is re-evaluated when the language setting changes.
QtObject {
    readonly property string locale: PvaLanguage.locale
    readonly property string fontFamily: PvaLanguage.fontFamily

    function t(key, zh) {
        return PvaLanguage.lookup(PvaLanguage.locale, key, zh === undefined ? null : zh)
    }
}
