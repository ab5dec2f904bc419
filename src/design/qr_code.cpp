/*
 * Turns a text into a matrix of dark and light modules with libqrencode and draws it. `setText`
 * encodes once and keeps the matrix; `paint` and `savePng` only read it. Both add the same quiet
 * zone, on screen in fractions of the item's size, in the file in whole pixels.
 */
#include "design/qr_code.h"

#include <qrencode.h>
#include <QPainter>
#include <memory>

namespace pavlune {

namespace {

constexpr int kQuietZone = 4;

}  // namespace

std::optional<QrMatrix> QrMatrix::encode(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    // Version 0 lets the library choose the smallest symbol that fits. The pointer frees the code
    // on each way out.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    QrMatrix matrix;
    matrix.size = code->width;
    matrix.dark.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;  // the lowest bit is the module's colour
    return matrix;
}

QImage QrMatrix::image(int scale, int margin) const {
    scale = std::max(scale, 1);
    margin = std::max(margin, 0);
    // The margin counts on both sides: 21 modules with margin 4 and scale 8 give (21 + 8) * 8 =
    // 232 pixels.
    const int side = (size + 2 * margin) * scale;
    QImage picture(side, side, QImage::Format_Grayscale8);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (at(x, y))
                painter.fillRect((x + margin) * scale, (y + margin) * scale, scale, scale, Qt::black);
    return picture;
}

PvaQrCode::PvaQrCode(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

void PvaQrCode::setText(const QString& text) {
    if (text == _text)
        return;
    _text = text;
    // Encoded before the signal, because `valid` and `modules` read the matrix and share
    // `textChanged`.
    _matrix = QrMatrix::encode(text);
    emit textChanged();
    update();
}

void PvaQrCode::paint(QPainter* painter) {
    const qreal side = std::min(width(), height());
    painter->fillRect(QRectF(0, 0, side, side), Qt::white);
    if (!_matrix)
        return;
    // May be fractional: 21 modules in an item of 203 give 203 / 29 = 7.
    const qreal module = side / (_matrix->size + 2 * kQuietZone);
    for (int y = 0; y < _matrix->size; ++y)
        for (int x = 0; x < _matrix->size; ++x)
            if (_matrix->at(x, y))
                // A hair wider than the module, so no seam shows between neighbours.
                painter->fillRect(QRectF((x + kQuietZone) * module, (y + kQuietZone) * module, module + 0.5,
                                         module + 0.5),
                                  Qt::black);
}

bool PvaQrCode::savePng(const QString& path, int scale) const {
    if (!_matrix)
        return false;
    return _matrix->image(scale, kQuietZone).save(path, "PNG");
}

}  // namespace pavlune
