/*
 * Turns picked files into message text and sorts them by kind. composePayload() writes a header
 * for each file and asks readTextAttachment() for its content, which goes through isTextLike(),
 * the size checks and strict decoding in that order; a refusal at one of them leads to the notice
 * instead. Files are read when the message is composed, not when they are picked, and the caller
 * waits for the reading.
 */
#include "ui/composer/attachments.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "harness/core/size_text.h"

namespace pavlune::attachments {

namespace {

// Seventeen common text formats and C++ sources.
const QStringList kTextExtensions{".txt", ".md",   ".json", ".yaml", ".yml", ".csv", ".log", ".py",  ".js",
                                  ".ts",  ".xml",  ".html", ".css",  ".sh",  ".toml", ".ini", ".conf", ".cpp"};

std::optional<QString> decodeStrictly(const QByteArray& bytes) {
    // A leading byte-order mark stays part of the text, as the file holds it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns a lazy result, and turning it into a QString is what runs the decoder. With
    // `auto` here, hasError() would be asked before a byte was decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

bool isTextLike(const PickedAttachment& attachment) {
    if (attachment.mimeType && attachment.mimeType->startsWith(QLatin1String("text/")))
        return true;
    // Reached for a missing type and for a type other than text, so "application/json" with the
    // name "A.JSON" still counts as text through its extension.
    const QString name = attachment.name.toLower();
    for (const QString& extension : kTextExtensions) {
        if (name.endsWith(extension))
            return true;
    }
    return false;
}

bool isImage(const PickedAttachment& attachment) {
    if (attachment.mimeType && attachment.mimeType->startsWith(QLatin1String("image/")))
        return true;
    for (const char* extension : {".jpg", ".jpeg", ".png", ".heic"}) {
        if (attachment.name.endsWith(QLatin1String(extension)))
            return true;
    }
    return false;
}

std::optional<QString> readTextAttachment(const PickedAttachment& attachment) {
    if (!isTextLike(attachment))
        return std::nullopt;
    QFile file(attachment.path);
    if (!QFileInfo(file).isFile() || file.size() > kMaxTextBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read one byte past the limit: a file that grew since the check is still refused.
    const QByteArray bytes = file.read(kMaxTextBytes + 1);
    if (bytes.size() > kMaxTextBytes || file.error() != QFileDevice::NoError)
        return std::nullopt;
    std::optional<QString> text = decodeStrictly(bytes);
    if (!text || text->size() <= kMaxTextUnits)
        return text;
    // The two limits count different things: 20,000 bytes of ASCII pass the byte limit, decode to
    // 20,000 units and are cut here to 8,000. The note comes on top, so the result is longer than
    // kMaxTextUnits.
    return text->left(kMaxTextUnits) + QStringLiteral("\n…（内容已截断至 8000 字符）");
}

QString composePayload(const QString& text, const QList<PickedAttachment>& picked) {
    if (picked.isEmpty())
        return text;
    QString buffer;
    if (!text.isEmpty())
        buffer += text + QLatin1Char('\n');
    for (const PickedAttachment& attachment : picked) {
        // The size is the one recorded at the pick, while the content below is read now, so the
        // two can differ for a file that changed in between.
        buffer += QStringLiteral("[附件] ") + attachment.name + QStringLiteral("（") +
                  attachment.mimeType.value_or(QStringLiteral("未知类型")) + QStringLiteral("，") +
                  sizeText(attachment.size) + QStringLiteral("）\n");
        if (const std::optional<QString> content = readTextAttachment(attachment))
            buffer += QStringLiteral("--- 文件内容 ---\n") + *content + QStringLiteral("\n--- 内容结束 ---");
        else
            buffer += QStringLiteral("（二进制或不可解码附件：仅登记元信息，不伪造文本内容。）");
        buffer += QLatin1Char('\n');
    }
    // Removes the line break after the last file, and also any white space at the start of the
    // message.
    return buffer.trimmed();
}

QString audioMimeOf(const QString& name) {
    // Without a dot lastIndexOf() gives -1, so mid(0) takes the whole name as the extension: "mp3"
    // alone maps to "audio/mpeg".
    const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    static const QHash<QString, QString> kTypes{{"m4a", "audio/mp4"},  {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
                                                {"aac", "audio/aac"},  {"ogg", "audio/ogg"},  {"flac", "audio/flac"},
                                                {"webm", "audio/webm"}};
    return kTypes.value(extension, QStringLiteral("audio/*"));
}

QStringList audioExtensions() {
    return {"m4a", "mp3", "wav", "aac", "ogg", "flac", "webm", "amr", "opus"};
}

}  // namespace pavlune::attachments
