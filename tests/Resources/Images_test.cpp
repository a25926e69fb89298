/*
 * Checks the images compiled into the program: their resource paths, their sizes and transparency,
 * and the likeness of the toolbar's two resolutions. One function lists the expected paths and
 * sizes, and the loading test walks that list. The likeness test keeps its own copy of the toolbar
 * command numbers, so a new command has to be added in both places.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <QFile>
#include <QImage>
#include <QString>

#include "ImageIds.h"
#include "ResourcePaths.h"

namespace {

struct Expected {
  QString path;
  int width;
  int height;
};

// The path functions give the single-size names, so the @2x paths are spelled out here, with both
// sides doubled: 16 x 17 becomes 32 x 34.
std::vector<Expected> ExpectedImages() {
  using namespace TesselResources;
  std::vector<Expected> images;
  for (unsigned id : {ImageIds::IDB_CONNECTED, ImageIds::IDB_DATASETS, ImageIds::IDB_NOT_CONNECTED}) {
    images.push_back({ImagePath(id), 16, 16});
    images.push_back({QStringLiteral(":/images/icon%1@2x.png").arg(id), 32, 32});
  }
  images.push_back({ImagePath(ImageIds::IDB_LOGO), 300, 80});
  for (unsigned command : {32814u, 32786u, 32785u, 32816u, 32794u, 57664u}) {
    images.push_back({ToolbarImagePath(command), 16, 17});
    images.push_back({QStringLiteral(":/images/toolbar/%1@2x.png").arg(command), 32, 34});
  }
  for (int size : {16, 32, 48, 64, 128, 256}) images.push_back({ProgramIconPath(size), size, size});
  return images;
}

TEST(Images, CompiledInUnderStablePaths) {
  EXPECT_EQ(TesselResources::ImagePath(ImageIds::IDB_CONNECTED), QStringLiteral(":/images/icon212.png"));
  EXPECT_EQ(TesselResources::ImagePath(ImageIds::IDB_LOGO), QStringLiteral(":/images/logo215.png"));
  EXPECT_EQ(TesselResources::ToolbarImagePath(32814), QStringLiteral(":/images/toolbar/32814.png"));
  EXPECT_EQ(TesselResources::ProgramIconPath(256), QStringLiteral(":/images/program-256.png"));
}

// Each image loads from the program's resources without any set-up call, has
// its size and a transparent background, and shows something.
TEST(Images, EachLoadsWithItsSizeAndTransparency) {
  for (const Expected& e : ExpectedImages()) {
    SCOPED_TRACE(e.path.toStdString());
    ASSERT_TRUE(QFile::exists(e.path));
    QImage image(e.path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), e.width);
    EXPECT_EQ(image.height(), e.height);
    // Asked before the conversion below, because an ARGB32 image has an alpha channel whatever the
    // file held.
    ASSERT_TRUE(image.hasAlphaChannel());
    image = image.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 200;
    // More than an eighth of the pixels must be nearly opaque: a 16 x 16 icon has 256, so at least
    // 33.
    EXPECT_GT(opaque, image.width() * image.height() / 8) << "almost nothing drawn";
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 128) << "the background is not transparent";
    EXPECT_LT(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 128) << "the background is not transparent";
  }
}

// The toolbar shows the command bar's images beside each other: the 2x
// drawings must be the 1x drawings, not other pictures.
TEST(Images, DoubleSizeDrawingsMatchTheirSingleSize) {
  for (unsigned command : {32814u, 32786u, 32785u, 32816u, 32794u, 57664u}) {
    QImage small(TesselResources::ToolbarImagePath(command));
    QImage large(QStringLiteral(":/images/toolbar/%1@2x.png").arg(command));
    // Smooth scaling blends neighbouring pixels, bringing the large drawing to the small one's
    // size for a comparison pixel by pixel.
    QImage reduced = large.scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_ARGB32);
    small = small.convertToFormat(QImage::Format_ARGB32);
    long diff = 0;
    for (int y = 0; y < small.height(); ++y)
      for (int x = 0; x < small.width(); ++x) {
        QRgb a = small.pixel(x, y), b = reduced.pixel(x, y);
        // Only alpha is compared, so this matches shapes and a difference in colour alone goes
        // unnoticed.
        diff += std::abs(qAlpha(a) - qAlpha(b));
      }
    // The mean alpha difference per pixel, in whole numbers: at 16 x 17 there are 272 pixels, so
    // the sum must stay below 10880.
    EXPECT_LT(diff / (small.width() * small.height()), 40) << command;
  }
}

}  // namespace
