#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "services/sandbox/ssh_config.h"

namespace pavlune {

// The terminal's texts: what a command's output becomes on screen and how the prompt reads.
namespace TerminalText {

// One reply shows at most this many characters; the rest is cut with a note.
inline constexpr qsizetype kReplyLimit = 1024 * 1024;
inline const QString kCutNote = QStringLiteral("…（输出过长，已截断，仅显示前 1 MiB）");
// What `clear` answers in its output.
inline const QString kClearMarker = QStringLiteral("\x1b" "clear" "\x1b");

// Output as plain text: terminal control sequences (CSI, OSC, and other escapes) removed, line
// ends kept, a tab kept, every other control character shown as its visible symbol (U+2400 on), so
// nothing from outside can move the view's cursor, recolour it or hide text.
QString plain(const QString& output);
// `text` cut to `kReplyLimit` characters with the note on its own line.
QString capped(QString text);

// The prompt's host part: "pva@sandbox" locally; remotely "pva@remote" without settings or host,
// else the user, "@" and the host's first label.
QString hostShown(bool remote, const std::optional<SshConfig>& settings);
// The prompt's path part: "~" for ".", an absolute folder as it is, anything else after "~/".
QString cwdShown(const QString& cwd);
// The fixed lines above the output.
QStringList welcome(bool remote, const std::optional<SshConfig>& settings);
// "Last login: 03 05 09:07 on in-app tty" for 5 March, 09:07 local time.
QString lastLogin(const QDateTime& now);

}  // namespace TerminalText

}  // namespace pavlune
