// The window's icon, read from its file when asked for.
#include <gtest/gtest.h>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include "runner/file_icon_engine.h"

using namespace pavlune;

namespace {

QImage filled(QColor colour) {
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// The icon has the image's own size, and each pixmap comes from the file as it is when asked for:
// the icon holds no copy of the image between two askings.
TEST(FileIconEngineTest, HasTheImagesSizeAndReadsTheFileEachTimeItIsAsked) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("icon.png"));
    ASSERT_TRUE(filled(Qt::red).save(path));
    const QIcon icon(new FileIconEngine(path));
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(64, 48)});
    EXPECT_EQ(icon.pixmap(QSize(64, 48)).toImage().pixelColor(10, 10), QColor(Qt::red));

    ASSERT_TRUE(filled(Qt::blue).save(path));
    const QImage second = icon.pixmap(QSize(64, 48)).toImage();
    EXPECT_EQ(second.size(), QSize(64, 48));
    EXPECT_EQ(second.pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_EQ(icon.pixmap(QSize(32, 32)).size(), QSize(32, 24));
}

// A file that cannot be read makes an icon of no size and draws nothing.
TEST(FileIconEngineTest, AMissingFileGivesNoSizesAndNoPixmap) {
    const QIcon icon(new FileIconEngine(QStringLiteral(":/no/such/icon.png")));
    EXPECT_TRUE(icon.availableSizes().isEmpty());
    EXPECT_TRUE(icon.pixmap(QSize(16, 16)).isNull());
}

}  // namespace
