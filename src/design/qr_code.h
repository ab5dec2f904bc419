#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QVector>
#include <optional>

namespace pavlune {

// A QR code's modules: `size` by `size`, row by row, true for dark.
struct QrMatrix {
    int size = 0;
    QVector<bool> dark;

    bool at(int x, int y) const { return dark.at(y * size + x); }
    // The code as a picture: `scale` pixels per module and a quiet zone of `margin` modules (the
    // standard asks for 4), black on white.
    QImage image(int scale = 8, int margin = 4) const;

    // The code of `text` (its UTF-8 bytes, error correction level M); none when the text does not
    // fit a QR code or is empty.
    static std::optional<QrMatrix> encode(const QString& text);
};

// A QR code drawn from its matrix, black on white with the standard quiet zone, scaled to the
// item's smaller side. An empty or too-long text draws the white ground only.
class PvaQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)
public:
    explicit PvaQrCode(QQuickItem* parent = nullptr);

    const QString& text() const { return _text; }
    void setText(const QString& text);
    bool valid() const { return _matrix.has_value(); }
    int modules() const { return _matrix ? _matrix->size : 0; }

    void paint(QPainter* painter) override;
    // Writes the code as a PNG file, `scale` pixels per module; false when there is no code or the
    // file cannot be written.
    Q_INVOKABLE bool savePng(const QString& path, int scale = 8) const;

signals:
    void textChanged();

private:
    QString _text;
    std::optional<QrMatrix> _matrix;
};

}  // namespace pavlune
