pragma Singleton
import QtQuick

// The sign-in screens' fixed colours of the chat theme.
QtObject {
    readonly property color background: "#F7F9F7"
    readonly property color foreground: "#111111"
    readonly property color mutedForeground: "#64748B"
    readonly property color error: "#DC2626"
    readonly property color border: "#B9DDD7"
}
