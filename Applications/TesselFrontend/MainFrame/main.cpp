// The desktop program VeldranePro.
#include <QApplication>
#include <QIcon>

#include "ProgramEntry.h"
#include "ResourcePaths.h"
#include "Tracer.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread leaves them to the watch.
  BlockStopSignals();
  StartHeldLogSession();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VeldranePro"));
  QGuiApplication::setDesktopFileName(QStringLiteral("VeldranePro"));
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256}) icon.addFile(TesselResources::ProgramIconPath(size));
  QApplication::setWindowIcon(icon);
  WatchStopSignals();
  InstallUnattendedMessageBoxes();
  ProgramServices services;
  return ProgramMain(services);
}
