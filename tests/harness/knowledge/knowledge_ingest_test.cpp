/*
 * Drives knowledge-base ingestion from end to end: pasted text, local files and web pages go in as
 * JSON action payloads, and the replies are compared with exact error texts and stored values. The
 * fixture creates one library per test and a temporary directory for source files; a derived
 * fixture adds an nginx server for page fetches. Tests that need control over encoding or timing
 * use a loopback server instead. What was kept is read back through the `dump` and `stats` actions
 * or the stored file, so a correct reply alone does not pass for correct storage.
 */
#include <sys/stat.h>
#include <zlib.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "harness/knowledge/knowledge_base.h"
#include "harness/knowledge/knowledge_fixture.h"
#include "harness/knowledge/knowledge_text.h"
#include "harness/store/harness_store.h"
#include "support/loopback_http_server.h"
#include "support/nginx_server.h"
#include "support/qml_probe.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// 8 × 1024 × 1024. The same number bounds characters of pasted text and bytes of a file or of a
// decoded page.
constexpr qint64 kCap = 8388608;

// A gzip body of `piece` repeated `times` times, made of one full-flushed deflate block of `piece`
// repeated (a block after a full flush compresses alike): a gibibyte of zeros comes to about a
// megabyte, without compressing the gibibyte.
QByteArray gzipOf(const QByteArray& piece, int times = 1) {
    z_stream stream{};
    // Negative window bits give raw deflate without a header or trailer, so the gzip ones are
    // written by hand around the repeated blocks.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
    // `deflateBound` does not allow for a flush, which adds a few bytes of its own, hence the
    // extra 16.
    QByteArray block(qsizetype(deflateBound(&stream, uLong(piece.size())) + 16), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
    stream.avail_in = uInt(piece.size());
    stream.next_out = reinterpret_cast<Bytef*>(block.data());
    stream.avail_out = uInt(block.size());
    // A full flush ends the block on a byte boundary and forgets earlier data, so copies of it can
    // be laid end to end and still decode. No block is marked as last here, which is why an empty
    // last one is appended below.
    EXPECT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
    block.truncate(block.size() - qsizetype(stream.avail_out));
    deflateEnd(&stream);
    const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef*>(piece.constData()), uInt(piece.size()));
    uLong crc = crc32(0, nullptr, 0);
    // The length is given because the header holds zero bytes: read as a C string it would end
    // after three.
    QByteArray body("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    for (int i = 0; i < times; ++i) {
        body += block;
        // Combines checksums from the piece's CRC and length alone, so the CRC of the whole body
        // is found without running over the repeated data.
        crc = crc32_combine(crc, pieceCrc, z_off_t(piece.size()));
    }
    body += QByteArray("\x03\0", 2);  // the last block, empty
    // The gzip trailer holds the uncompressed size modulo 2^32. The product is taken in 64 bits
    // first: 1048576 × 1024 = 1073741824.
    const quint32 size = quint32(qint64(piece.size()) * times);
    // The trailer is the CRC, then the size, each with its lowest byte first.
    for (const quint32 word : {quint32(crc), size}) {
        for (int shift = 0; shift < 32; shift += 8)
            body += char((word >> shift) & 0xff);
    }
    return body;
}

class KnowledgeIngestTest : public KnowledgeFixture {
protected:
    void SetUp() override {
        KnowledgeFixture::SetUp();
        library = createLibrary("资料");
    }

    // The file is closed when `file` goes out of scope, so its bytes are written out before the
    // caller uses the path. An earlier file of the same name is overwritten.
    QString write(const QString& name, const QByteArray& bytes) const {
        const QString path = files.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // `extra` is copied first and the fixed fields are set over it, so it can add fields such as
    // `name` but not replace the action, library or path.
    Json ingestFile(const QString& path, const Json& extra = Json::object()) {
        Json payload = extra;
        payload["action"] = "ingest_file";
        payload["library_id"] = u8(library);
        payload["path"] = u8(path);
        return kb(payload);
    }

    Json ingestUrl(const QString& url) {
        return kb({{"action", "ingest_url"}, {"library_id", u8(library)}, {"url", u8(url)}});
    }

    QString library;
    QTemporaryDir files;
};

TEST_F(KnowledgeIngestTest, TextIsChunkedHashedAndStoredOncePerLibrary) {
    // The first two paragraphs join with one line break into 300 + 1 + 299 = 600 characters, which
    // just fills a chunk; the third starts the next. The line holding a single space separates
    // paragraphs as an empty one does.
    const QString text = QString(300, u'a') + "\n\n" + QString(299, u'b') + "\n \n" + "RAG 检索 a 增强";
    const Json stored = ingestText(library, text, "n");
    ASSERT_EQ(stored["ok"], true) << stored.dump();
    EXPECT_EQ(stored["duplicate"], false);
    EXPECT_EQ(stored["chunks"], 2);
    const Json& document = stored["document"];
    EXPECT_EQ(document["hash"].get<std::string>().size(), 64u);
    // Counts the text as given, separators included: 300 + 2 + 299 + 3 + 11 = 615, although the
    // two chunks hold 600 + 11.
    EXPECT_EQ(document["chars"], text.size());
    EXPECT_EQ(document["path"], "");
    const Json file = storedFile();
    ASSERT_EQ(file["chunks"].size(), 2u);
    EXPECT_EQ(file["chunks"][0]["text"].get<std::string>().size(), 600u);
    // `length` counts terms, not characters: rag, 检, 检索, 索, 索增, 增, 增强 and 强 make 8. The lone "a"
    // is no term, and the pair 索增 reaches across it.
    EXPECT_EQ(file["chunks"][1], Json({{"id", document["id"].get<std::string>() + "#1"},
                                       {"document_id", document["id"]},
                                       {"library_id", u8(library)},
                                       {"ordinal", 1},
                                       {"text", "RAG 检索 a 增强"},
                                       {"length", 8}}));

    // A duplicate is answered with the document already stored, so the second name is not taken
    // over.
    const Json again = ingestText(library, text, "other name");
    EXPECT_EQ(again, Json({{"ok", true}, {"duplicate", true}, {"document", document},
                           {"message", "内容相同，已跳过重复入库"}}));
    // One trailing space makes it another text: content is compared untrimmed, and only within its
    // own library.
    EXPECT_EQ(ingestText(library, text + " ")["duplicate"], false);
    EXPECT_EQ(ingestText(createLibrary("另一个"), text)["duplicate"], false);
    // Without a name the document is the pasted text.
    const Json pasted = kb({{"action", "ingest_text"}, {"library_id", u8(library)}, {"text", "粘贴"}});
    EXPECT_EQ(pasted["document"]["name"], "粘贴的文本");
}

TEST_F(KnowledgeIngestTest, TextLengthIsCappedInCharacters) {
    // Each of these characters takes three bytes in UTF-8, so this text is 25165824 bytes long and
    // would be refused if the cap counted bytes.
    const QString atCap(kCap, u'字');
    EXPECT_EQ(ingestText(library, atCap)["ok"], true);
    EXPECT_EQ(ingestText(library, atCap + u'字')["error"], "文本过大，请切分后再入库");
}

TEST_F(KnowledgeIngestTest, FilesAreReadAsStrictUtf8WithinTheCap) {
    const QByteArray words = "word ";
    // The order matters: the dump check below finds crlf.md by its position among the stored
    // files. `error` is matched as a part of the message, since some messages go on with a path.
    // For at_cap.txt, 8388608 / 5 gives 1677721 words, and three more bytes reach the cap exactly.
    const struct {
        QString name;
        QByteArray bytes;
        std::string error;  // empty: stored
    } cases[] = {
        {"notes.txt", "第一段\n\n第二段", ""},
        {"upper.MD", "# 标题", ""},
        {"main.cpp", "int main() {}", ""},
        {"crlf.md", "一\r\n\r\n二", ""},
        {"bad.txt", "ok \xff\xfe", "文件不是有效 UTF-8 文本："},
        {"report.pdf", "%PDF", "内置知识库暂不解析该格式（pdf）。请先在沙箱用真实解析工具（PDF/OCR/文档解析）转成文本后入库。"},
        {"README", "text", "）。请先在沙箱"},
        {"at_cap.txt", words.repeated(kCap / words.size()) + QByteArray(kCap % words.size(), 'w'), ""},
        {"over_cap.txt", QByteArray(kCap + 1, 'w'), "文件超过 8MB（8388609 字节），请先切分后再入库"},
    };
    for (const auto& c : cases) {
        const Json reply = ingestFile(write(c.name, c.bytes));
        if (c.error.empty()) {
            EXPECT_EQ(reply["ok"], true) << c.name.toStdString() << reply.dump();
            EXPECT_EQ(reply["document"]["name"], u8(c.name));
            EXPECT_EQ(reply["document"]["path"], u8(files.path() + "/" + c.name));
        } else {
            EXPECT_EQ(reply["ok"], false) << c.name.toStdString();
            EXPECT_NE(reply.value("error", "").find(c.error), std::string::npos) << reply.dump();
        }
    }
    // With no dot in the file name, the whole lower-cased path stands where the message otherwise
    // names the extension.
    EXPECT_EQ(ingestFile(files.path() + "/README")["error"].get<std::string>(),
              u8("内置知识库暂不解析该格式（" + (files.path() + "/readme").toLower() +
                 "）。请先在沙箱用真实解析工具（PDF/OCR/文档解析）转成文本后入库。"));
    // Windows line ends chunk like "\n" ones.
    const Json dump = kb({{"action", "dump"}, {"library_id", u8(library)}});
    // Index 3 is crlf.md, the fourth file stored. A stored case added before it in the table
    // shifts this index.
    EXPECT_EQ(dump["documents"][3]["text"], u8(QStringLiteral("一\n二")));
    EXPECT_EQ(ingestFile(files.path() + "/missing.txt")["error"], u8("文件不存在：" + files.path() + "/missing.txt"));
    // A name given by the caller replaces the file name and keeps its surrounding spaces.
    EXPECT_EQ(ingestFile(write("named.txt", "x y"), {{"name", " 自定义 "}})["document"]["name"], " 自定义 ");
}

// A FIFO or a device behind a text-file name would block the read or never end it.
TEST_F(KnowledgeIngestTest, OnlyRegularFilesAreRead) {
    const QString fifo = files.path() + "/pipe.txt";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = files.path() + "/zero.txt";
    // The link itself has an ordinary text-file name, so the check has to look at what it points
    // to; the error still names the link.
    ASSERT_TRUE(QFile::link("/dev/zero", device));
    for (const QString& path : {fifo, device}) {
        const Json reply = ingestFile(path);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], u8("文件不存在：" + path + "（不是普通文件）"));
    }
    // Neither refusal may leave a document behind.
    EXPECT_EQ(kb({{"action", "stats"}})["documents"], 0);
}

class KnowledgePageTest : public KnowledgeIngestTest {
protected:
    void SetUp() override {
        KnowledgeIngestTest::SetUp();
        // A fatal failure here keeps the test body from running, so no test fetches from a server
        // that did not start.
        ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
    }

    // /hop1 reaches the page after two redirects, while /loop never ends. nginx fills in
    // `$server_port` when it answers, so the rule needs no port known beforehand.
    NginxServer nginx{QStringLiteral(
        "location = /hop1 { return 302 /hop2; }\n"
        "location = /hop2 { return 301 /page.html; }\n"
        "location = /loop { return 302 /loop; }\n"
        "location = /to-local { return 302 http://127.0.0.1:$server_port/page.html; }\n"
        "location = /to-ftp { return 302 ftp://127.0.0.1/x; }\n")};
};

TEST_F(KnowledgePageTest, PagesBecomeTheirVisibleText) {
    nginx.putFile("page.html",
                  "<html><head><title>T</title><style>p{}</style><SCRIPT>var a = '<p>';</script></head>"
                  "<body><!-- hidden --><h1>标题</h1><p>A &amp;lt; b&nbsp;&nbsp;c</p><br/>下一行"
                  "<div>  多   空格\t</div></body></html>");
    const Json reply = ingestUrl(nginx.url("/page.html").toString());
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["document"]["name"], "127.0.0.1");
    EXPECT_EQ(reply["document"]["path"], u8(nginx.url("/page.html").toString()));
    const Json dump = kb({{"action", "dump"}, {"library_id", u8(library)}});
    // `&amp;lt;` is decoded in turn to `&lt;` and then to `<`. Closing block tags and `<br/>`
    // break lines, other tags become spaces, and the empty line between `</p>` and `<br/>` is
    // dropped.
    EXPECT_EQ(dump["documents"][0]["text"], "T 标题\nA < b c\n下一行 多 空格");

    nginx.putFile("scripts.html", "<script>x</script><style>y</style>");
    EXPECT_EQ(ingestUrl(nginx.url("/scripts.html").toString())["error"], "网页没有可提取的正文");
    EXPECT_EQ(ingestUrl(nginx.url("/none.html").toString())["error"], "网页返回 HTTP 404");
    // The scheme in capitals is still http.
    EXPECT_EQ(ingestUrl("HTTP://127.0.0.1:" + QString::number(nginx.port()) + "/page.html")["duplicate"], true);
}

TEST_F(KnowledgePageTest, PageSizeIsCappedAtEightMebibytes) {
    nginx.putFile("at_cap.html", QByteArray("word ").repeated(kCap / 5) + QByteArray(kCap % 5, 'w'));
    nginx.putFile("over_cap.html", QByteArray(kCap + 1, 'w'));
    EXPECT_EQ(ingestUrl(nginx.url("/at_cap.html").toString())["ok"], true);
    EXPECT_EQ(ingestUrl(nginx.url("/over_cap.html").toString())["error"], "网页超过 8MB，已中止");
}

TEST_F(KnowledgePageTest, RedirectsAreFollowedWithinBounds) {
    nginx.putFile("page.html", "<p>终点</p>");
    const Json followed = ingestUrl(nginx.url("/hop1").toString());
    ASSERT_EQ(followed["ok"], true) << followed.dump();
    // The document keeps the address that was asked for, not the one the redirects led to.
    EXPECT_EQ(followed["document"]["path"], u8(nginx.url("/hop1").toString()));

    EXPECT_EQ(ingestUrl(nginx.url("/loop").toString())["error"], "抓取网页失败：重定向超过 5 次");
    EXPECT_EQ(ingestUrl(nginx.url("/to-ftp").toString())["error"],
              "抓取网页失败：重定向到非 http/https 地址：ftp://127.0.0.1/x");

    // Seen as a public host, the server may not send the fetch on to this machine's own address.
    WebPagePolicy policy;
    policy.publicHosts = {QStringLiteral("localhost")};
    backend->knowledge().setPagePolicy(policy);
    const QString publicUrl = "http://localhost:" + QString::number(nginx.port());
    EXPECT_EQ(ingestUrl(publicUrl + "/to-local")["error"], "抓取网页失败：公网网页重定向到本机或内网地址，已拒绝：127.0.0.1");
    nginx.putFile("other.html", "<p>别的页面</p>");
    EXPECT_EQ(ingestUrl(publicUrl + "/other.html")["ok"], true);
}

// A compressed page is decoded as it arrives, under the cap of the page itself: a small body that
// inflates past it is stopped there, before Qt could take it in whole.
TEST_F(KnowledgeIngestTest, CompressedPagesAreCappedAsTheyAreDecoded) {
    const WarningLog log;
    const QByteArray bomb = gzipOf(QByteArray(1 << 20, '\0'), 1024);
    // The compressed body is itself far below the 8 MiB cap, so a limit on received bytes alone
    // would let it through.
    ASSERT_LT(bomb.size(), 2 << 20);
    // The handler refers to `bomb`, which is declared earlier and so outlives the server.
    LoopbackHttpServer server([&](const HttpRequest& request) {
        const QHash<QByteArray, QByteArray> bodies = {
            {"/page", gzipOf("<p>压缩的正文</p>")}, {"/bomb", bomb}, {"/broken", "\x1f\x8b\x08 not gzip"}};
        return HttpAnswer::typed(bodies.value(request.path), "text/html", 200,
                                 {{"content-encoding", "gzip"}});
    });
    const Json page = ingestUrl(server.url("/page"));
    ASSERT_EQ(page["ok"], true) << page.dump();
    EXPECT_EQ(kb({{"action", "dump"}, {"library_id", u8(library)}})["documents"][0]["text"], "压缩的正文");

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(ingestUrl(server.url("/bomb"))["error"], "网页超过 8MB，已中止");
    // A generous bound, there to notice a fetch that works through the whole gibibyte before
    // giving up.
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_EQ(ingestUrl(server.url("/broken"))["error"], "抓取网页失败：响应的压缩数据无法解码");
    EXPECT_EQ(log.warnings(), QStringList());
}

TEST_F(KnowledgeIngestTest, APageThatTricklesPastTheDeadlineFails) {
    LoopbackHttpServer server;
    HttpAnswer trickle(200, {{"content-type", "text/html"}});
    // A hundred pieces 50 ms apart take about five seconds against a deadline of 400 ms. Each gap
    // is far shorter than the deadline, so a timeout that started anew with each piece would not
    // fire.
    for (int i = 0; i < 100; ++i)
        trickle.pieces << QByteArray("<p>x</p>");
    trickle.pieceDelay = std::chrono::milliseconds(50);
    trickle.chunked = true;
    server.respond(trickle);
    WebPagePolicy policy;
    policy.deadline = std::chrono::milliseconds(400);
    backend->knowledge().setPagePolicy(policy);
    EXPECT_EQ(ingestUrl(server.url("/slow"))["error"], "抓取网页失败：请求超时（400 ms）");

    // The same short deadline still applies: a prompt answer after a timed-out fetch is judged by
    // its own status.
    server.respond(HttpAnswer(404, {}, "no"));
    EXPECT_EQ(ingestUrl(server.url("/gone"))["error"], "网页返回 HTTP 404");
}

}  // namespace
