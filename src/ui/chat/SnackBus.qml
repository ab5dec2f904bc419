pragma Singleton
import QtQml

// Where the chat views post their short notices; the home screen's snack bar shows them.
QtObject {
    signal message(string text, bool error, int duration)

    function say(text, error, duration) {
        message(text, error, duration)
    }
}
