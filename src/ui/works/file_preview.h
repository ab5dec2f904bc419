#pragma once

#include <QString>
#include <optional>

namespace pavlune {

// What the preview of one file shows: its text, or the message that stands in for it.
struct FilePreview {
    static constexpr qint64 kMaxBytes = 512 * 1024;

    std::optional<QString> text;
    QString message;
};

// Reads a file for the read-only preview. Blocking: run it off the event loop. The file is opened
// without waiting for a writer and checked on the descriptor that is read: only a regular file of
// at most 512 KiB is read, and no more than that is read from it even when it grows meanwhile.
// Malformed UTF-8 becomes U+FFFD; a zero byte marks the file as binary.
FilePreview readFilePreview(const QString& path);

}  // namespace pavlune
