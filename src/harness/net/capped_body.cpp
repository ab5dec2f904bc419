#include "harness/net/capped_body.h"

#include <zlib.h>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <utility>

namespace pavlune {

namespace {

// How much of a body the network thread hands over before it waits for it to be read. Without a
// limit it reads the connection as fast as the server sends and queues everything for the event
// loop, which joins the queued pieces into one before it reports any of them.
constexpr qint64 kChunkBytes = 256 * 1024;

// The decoded bytes made by one call of the decoder at most.
constexpr qint64 kDecodeStep = 64 * 1024;

const QByteArray kAcceptEncoding = "Accept-Encoding";

}  // namespace

void decodeBodiesUnderCap(QNetworkRequest& request) {
    // A request that names the encodings it accepts is one that Qt does not decode.
    if (!request.hasRawHeader(kAcceptEncoding))
        request.setRawHeader(kAcceptEncoding, "gzip, deflate");
}

// Inflates a gzip or deflate body piece by piece, never past a cap.
class CappedBody::Decoder {
public:
    enum class Result { Ok, TooLarge, Broken };

    explicit Decoder(bool gzip) : _gzip(gzip) {}
    ~Decoder() {
        if (_open)
            inflateEnd(&_stream);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Appends what `input` decodes to onto `out`, which may not pass `cap`.
    Result add(QByteArray input, QByteArray& out, qint64 cap) {
        if (input.isEmpty())
            return Result::Ok;
        if (!_open) {
            _pending += input;
            // "deflate" is meant to be zlib-wrapped, but some servers send it raw: its first two
            // bytes tell which.
            if (!_gzip && _pending.size() < 2)
                return Result::Ok;
            if (!start())
                return Result::Broken;
            input = std::exchange(_pending, {});
        }
        _stream.next_in = reinterpret_cast<Bytef*>(input.data());
        _stream.avail_in = uInt(input.size());
        while (_stream.avail_in > 0) {
            if (_ended) {
                // A gzip body may hold several members one after another; anything after a deflate
                // stream is ignored.
                if (!_gzip || inflateReset(&_stream) != Z_OK)
                    return _gzip ? Result::Broken : Result::Ok;
                _ended = false;
            }
            const qint64 room = cap - out.size();
            // One byte beyond the cap shows that the body is over it.
            const qint64 step = std::min(kDecodeStep, room + 1);
            const qsizetype before = out.size();
            out.resize(before + qsizetype(step));
            _stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            _stream.avail_out = uInt(step);
            const int status = inflate(&_stream, Z_NO_FLUSH);
            out.resize(before + qsizetype(step - _stream.avail_out));
            if (status == Z_STREAM_END)
                _ended = true;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                return Result::Broken;
            if (out.size() > cap)
                return Result::TooLarge;
            if (status == Z_BUF_ERROR && _stream.avail_out > 0)
                return Result::Broken;
        }
        return Result::Ok;
    }

    // Whether the bytes so far were a whole encoded body (or none at all).
    bool complete() const { return _ended || (!_open && _pending.isEmpty()); }

private:
    bool start() {
        int windowBits = 15 + 32;  // gzip or zlib, told by the header
        if (!_gzip) {
            const auto first = uchar(_pending[0]);
            const auto second = uchar(_pending[1]);
            const bool zlibHeader = (first & 0x0f) == Z_DEFLATED && (first * 256 + second) % 31 == 0;
            windowBits = zlibHeader ? 15 : -15;
        }
        _open = inflateInit2(&_stream, windowBits) == Z_OK;
        return _open;
    }

    bool _gzip;
    z_stream _stream{};
    bool _open = false;
    bool _ended = false;
    QByteArray _pending;
};

CappedBody::Arrived::Arrived() = default;
CappedBody::Arrived::~Arrived() = default;

CappedBody::CappedBody(QNetworkReply* reply, qint64 maxBytes) : _reply(reply), _maxBytes(maxBytes) {
    // The network thread takes the limit only once it runs the request, which for a request with a
    // body starts on a later turn of the loop.
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     [reply] { reply->setReadBufferSize(kChunkBytes); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, arrived = _arrived, maxBytes](qint64 received, qint64 total) {
                         if (!arrived->tooLarge && (received > maxBytes || total > maxBytes)) {
                             arrived->tooLarge = true;
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, arrived = _arrived, maxBytes] {
        if (!arrived->tooLarge && arrived->decodeError.isEmpty() && !arrived->collect(reply, maxBytes))
            reply->abort();
    });
}

bool CappedBody::Arrived::collect(QNetworkReply* reply, qint64 maxBytes) {
    if (!started) {
        started = true;
        // Qt decodes the body unless the request named the encodings it accepts.
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        const bool decodedByQt = reply->request().rawHeader(kAcceptEncoding).isEmpty();
        if (!decodedByQt && (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate"))
            decoder = std::make_unique<Decoder>(encoding != "deflate");
    }
    if (decoder) {
        switch (decoder->add(reply->readAll(), body, maxBytes)) {
            case Decoder::Result::Ok:
                return true;
            case Decoder::Result::TooLarge:
                tooLarge = true;
                return false;
            case Decoder::Result::Broken:
                decodeError = QStringLiteral("响应的压缩数据无法解码");
                return false;
        }
    }
    if (body.size() + reply->bytesAvailable() > maxBytes) {
        tooLarge = true;
        return false;
    }
    body.append(reply->readAll());
    return true;
}

bool CappedBody::Arrived::finish() {
    if (decoder && !decoder->complete()) {
        decodeError = QStringLiteral("响应的压缩数据不完整");
        return false;
    }
    return true;
}

std::optional<QByteArray> CappedBody::take() {
    if (_arrived->tooLarge || !_arrived->decodeError.isEmpty() || !_arrived->collect(_reply, _maxBytes) ||
        !_arrived->finish())
        return std::nullopt;
    return std::exchange(_arrived->body, {});
}

}  // namespace pavlune
