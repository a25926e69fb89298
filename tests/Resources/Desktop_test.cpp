/*
 * Checks the desktop entry as source text, then as an installed file. A helper parses the entry
 * into a map, whose values the first test compares with fixed strings. The second test runs cmake
 * on the build folder, installs one component into a temporary prefix and looks for the results
 * there.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QMap<QString, QString> ReadDesktopEntry() {
  QFile f(QStringLiteral(VELDRANE_RESOURCES_DIR "/VeldranePro.desktop"));
  // The ASSERT macros need a void function, so a failed open is only recorded here; the loop then
  // ends at once and the empty map fails the caller's comparisons too.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
  QMap<QString, QString> keys;
  QString group;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      group = line;
      continue;
    }
    // Only the first equals sign splits the line: Exec=VeldranePro gives eq 4, key Exec and value
    // VeldranePro.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    EXPECT_GT(eq, 0) << line.toStdString();
    EXPECT_EQ(group, QStringLiteral("[Desktop Entry]"));
    EXPECT_FALSE(keys.contains(line.left(eq))) << "key twice: " << line.toStdString();
    keys.insert(line.left(eq), line.mid(eq + 1));
  }
  return keys;
}

TEST(DesktopEntry, StartsTheProgramWithItsIcon) {
  const auto keys = ReadDesktopEntry();
  EXPECT_EQ(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
  EXPECT_EQ(keys.value(QStringLiteral("Name")), QStringLiteral("Veldrane Pro"));
  EXPECT_EQ(keys.value(QStringLiteral("Exec")), QStringLiteral("VeldranePro"));
  EXPECT_EQ(keys.value(QStringLiteral("Icon")), QStringLiteral("veldranepro"));
  EXPECT_EQ(keys.value(QStringLiteral("Categories")), QStringLiteral("Utility;Science;"));
  EXPECT_EQ(keys.value(QStringLiteral("Terminal")), QStringLiteral("false"));
}

// cmake --install of the resources' component alone puts the help pages
// beside the programs, the desktop entry into share/applications and the
// icon into the hicolor theme.
TEST(Install, ResourcesLandWhereTheDesktopLooks) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  QProcess install;
  install.start(QStringLiteral(VELDRANE_CMAKE),
                {QStringLiteral("--install"), QStringLiteral(VELDRANE_BUILD_DIR), QStringLiteral("--component"),
                 QStringLiteral("VeldraneProResources"), QStringLiteral("--prefix"), prefix.path()});
  // False after two minutes or when cmake could not start, so the exit code is read only from a
  // finished process.
  ASSERT_TRUE(install.waitForFinished(120000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

  const QDir root(prefix.path());
  for (const char* page :
       {"bin/VeldranePro_en.html", "bin/VeldranePro_de.html", "bin/VeldranePro_fr.html", "bin/VeldranePro_po.html",
        "share/applications/VeldranePro.desktop", "share/icons/hicolor/scalable/apps/veldranepro.svg"})
    EXPECT_TRUE(QFile::exists(root.filePath(QLatin1String(page)))) << page;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const QString icon = root.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/veldranepro.png").arg(size));
    // A missing or unreadable file gives a null image of size 0 x 0, so the size comparison covers
    // existence too.
    QImage image(icon);
    EXPECT_EQ(image.size(), QSize(size, size)) << icon.toStdString();
  }
}

}  // namespace
