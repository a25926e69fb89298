#pragma once
// Paths of the images compiled into the program (library TesselResources).
#include <QString>

namespace TesselResources {

// ":/images/icon<id>.png": the icons 212 (connected), 214 (datasets) and 221
// (not connected) of the status bar, and the logo 215 (":/images/logo215.png").
QString ImagePath(unsigned resourceId);

// ":/images/toolbar/<command>.png": the toolbar image of a command.
QString ToolbarImagePath(unsigned commandId);

// ":/images/program-<size>.png" for 16, 32, 48, 64, 128 and 256 pixels.
QString ProgramIconPath(int size);

}  // namespace TesselResources
