// cmake --install puts both programs beside the help pages and the
// transceiver library where the programs find it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The test installs the build into a temporary prefix, checks that the expected files are there,
// and then reads each program's dynamic section to see where it looks for the library. RunTool
// runs both cmake and readelf and hands back their output for the checks and failure messages.
QString RunTool(const QString& program, const QStringList& args, int* exitCode) {
  QProcess process;
  process.start(program, args);
  // This is also false when the tool could not be started, so -1 stands for that as well as for
  // running past five minutes.
  if (!process.waitForFinished(300000)) {
    *exitCode = -1;
    return QString();
  }
  *exitCode = process.exitCode();
  return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

TEST(Install, ProgramsLibraryAndHelpLandTogether) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  int exitCode = 0;
  const QString output = RunTool(
      QStringLiteral(VELDRANE_CMAKE),
      {QStringLiteral("--install"), QStringLiteral(VELDRANE_BUILD_DIR), QStringLiteral("--prefix"), prefix.path()},
      &exitCode);
  ASSERT_EQ(exitCode, 0) << output.toStdString();
  const QDir root(prefix.path());
  for (const char* file : {"bin/VeldranePro", "bin/VeldraneProService", "lib/libKavrix.so", "bin/VeldranePro_en.html",
                           "share/applications/VeldranePro.desktop"})
    EXPECT_TRUE(QFile::exists(root.filePath(QLatin1String(file)))) << file;
  // The installed programs find the installed library, not the build tree's.
  for (const char* program : {"bin/VeldranePro", "bin/VeldraneProService"}) {
    const QString dynamic =
        RunTool(QStringLiteral("readelf"), {QStringLiteral("-d"), root.filePath(QLatin1String(program))}, &exitCode);
    ASSERT_EQ(exitCode, 0) << program;
    EXPECT_TRUE(dynamic.contains(QStringLiteral("libKavrix.so"))) << program;
    // The loader replaces $ORIGIN with the program's own folder, so from bin this leads to the lib
    // folder beside it, wherever the prefix lies.
    EXPECT_TRUE(dynamic.contains(QStringLiteral("$ORIGIN/../lib"))) << program << dynamic.toStdString();
    EXPECT_FALSE(dynamic.contains(QStringLiteral(VELDRANE_BUILD_DIR))) << program;
  }
}

}  // namespace
