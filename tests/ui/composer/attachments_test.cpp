/*
 * Checks how picked files become message text. Files written to disk and described as
 * PickedAttachment values go to readTextAttachment, which returns their text or nothing, and to
 * composePayload, which joins the typed text with a block per file: a header with name, type and
 * size, then the marked content or a notice. The last test covers the rules that work from name
 * and type alone.
 */
#include "ui/composer/attachments.h"

#include <QFile>

#include "support/test_support.h"

using namespace pavlune;

namespace {

// The size comes from the bytes given, and the type stays empty unless a test passes one; the
// headers show that as 未知类型. Closing the file puts its bytes on disk before a test reads them.
PickedAttachment writeFile(const QString& name, const QByteArray& bytes, std::optional<QString> mime = {}) {
    const QString path = test::freshFolder("attach") + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    return {path, name, std::move(mime), bytes.size()};
}

const QString kBinaryNotice = QStringLiteral("（二进制或不可解码附件：仅登记元信息，不伪造文本内容。）");

}  // namespace

TEST(AttachmentsTest, TextAloneWithoutFiles) {
    EXPECT_EQ(attachments::composePayload("hello", {}), "hello");
    EXPECT_EQ(attachments::composePayload("", {}), "");
}

TEST(AttachmentsTest, AMarkdownFileIsSentBetweenItsMarkers) {
    // 114 letters, a line break and five more characters make the 120 B in the header.
    const QByteArray content = QByteArray(114, 'x') + "\n# end";
    const PickedAttachment readme = writeFile("README.MD", content);
    EXPECT_EQ(attachments::composePayload("看这个", {readme}),
              "看这个\n[附件] README.MD（未知类型，120 B）\n--- 文件内容 ---\n" + QString::fromLatin1(content) +
                  "\n--- 内容结束 ---");
}

TEST(AttachmentsTest, TextFileEdges) {
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        std::optional<QString> mime;
        bool read;
    };
    const QList<Case> cases{
        {"exactly 256 KiB", "a.txt", QByteArray(262144, 'a'), {}, true},
        {"one byte more", "a.txt", QByteArray(262145, 'a'), {}, false},
        {"invalid UTF-8", "a.json", QByteArray("{\"a\": \"\xff\xfe\"}"), {}, false},
        {"a text type without a text name", "notes", QByteArray("plain"), QString("text/plain"), true},
        {"a picture", "IMG.JPG", QByteArray("\xff\xd8\xff"), {}, false},
        {"the further source extension", "main.CPP", QByteArray("int main() {}"), {}, true},
    };
    for (const Case& c : cases) {
        const PickedAttachment attachment = writeFile(c.name, c.bytes, c.mime);
        EXPECT_EQ(attachments::readTextAttachment(attachment).has_value(), c.read) << c.what;
        // Both calls must agree: a file that yields no text ends its payload with the notice.
        EXPECT_EQ(attachments::composePayload("", {attachment}).endsWith(kBinaryNotice), !c.read) << c.what;
    }
    PickedAttachment gone = writeFile("gone.txt", "x");
    QFile::remove(gone.path);
    EXPECT_FALSE(attachments::readTextAttachment(gone));
}

// The limit counts UTF-16 units, not bytes: 8000 of these characters take 24000 bytes in UTF-8 and
// still come back whole, while one unit more is dropped and the note added.
TEST(AttachmentsTest, LongTextsAreCutAt8000Units) {
    const QString exact(8000, QChar(u'字'));
    EXPECT_EQ(attachments::readTextAttachment(writeFile("a.md", exact.toUtf8())), exact);
    const QString cut = *attachments::readTextAttachment(writeFile("b.md", (exact + "z").toUtf8()));
    EXPECT_EQ(cut, exact + "\n…（内容已截断至 8000 字符）");
}

TEST(AttachmentsTest, PhotosTravelAsTheirHeaderAndTheNotice) {
    const PickedAttachment photo = writeFile("p.png", QByteArray(2048, '\x89'), QString("image/png"));
    const PickedAttachment unknown = writeFile("q.heic", QByteArray(1572864, '\0'));
    EXPECT_EQ(attachments::composePayload("", {photo, unknown}),
              "[附件] p.png（image/png，2.0 KB）\n" + kBinaryNotice + "\n[附件] q.heic（未知类型，1.5 MB）\n" +
                  kBinaryNotice);
}

TEST(AttachmentsTest, PreviewAndRecordingRules) {
    EXPECT_TRUE(attachments::isImage({"", "a.jpg", {}, 0}));
    // By name alone an upper-case extension makes no picture, though it does count for text and
    // audio names; a given image type settles it.
    EXPECT_FALSE(attachments::isImage({"", "IMG.JPG", {}, 0}));
    EXPECT_TRUE(attachments::isImage({"", "IMG.JPG", QString("image/jpeg"), 0}));
    EXPECT_TRUE(attachments::isTextLike({"", "README.MD", {}, 0}));
    EXPECT_EQ(attachments::audioMimeOf("a.M4A"), "audio/mp4");
    EXPECT_EQ(attachments::audioMimeOf("a.mp3"), "audio/mpeg");
    EXPECT_EQ(attachments::audioMimeOf("a.opus"), "audio/*");
    EXPECT_EQ(attachments::audioMimeOf("a.amr"), "audio/*");
}
