#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace pavlune {

// One file picked for the next message.
struct PickedAttachment {
    QString path;
    QString name;
    std::optional<QString> mimeType;  // absent for files of the general file picker
    qint64 size = 0;
};

// How picked files become part of a message, which is text only: each file is a header line and,
// for a small text file, its content between two marker lines; anything else is its header and a
// notice that only its metadata is sent.
namespace attachments {

constexpr qint64 kMaxTextBytes = 262144;
constexpr qsizetype kMaxTextUnits = 8000;

// The message of the trimmed field text and the picked files; the text alone without files.
QString composePayload(const QString& text, const QList<PickedAttachment>& picked);

// The content of a text-like file: at most 256 KiB, strictly UTF-8, cut to 8,000 UTF-16 units with a
// note. Nothing for other files, and for a file that is missing, too large or not UTF-8.
std::optional<QString> readTextAttachment(const PickedAttachment& attachment);

// Whether the file counts as text: a "text/" type, else one of the known extensions, in any case.
bool isTextLike(const PickedAttachment& attachment);

// Whether its preview tile shows the picture: an "image/" type, else a picture extension written in
// lower case.
bool isImage(const PickedAttachment& attachment);

// The media type of a recording file, by its extension.
QString audioMimeOf(const QString& name);

// The extensions the recording picker offers.
QStringList audioExtensions();

}  // namespace attachments
}  // namespace pavlune
