pragma Singleton
import QtQml

// Where the screens post their short notices (the chat views, the composer); the chat home's snack
// bar shows them.
QtObject {
    signal message(string text, bool error, int duration)

    function say(text, error, duration) {
        message(text, error, duration)
    }
}
