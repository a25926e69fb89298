/*
 * Forms Qt resource paths from ids and sizes by text substitution alone, so an unlisted number
 * still yields a path without any check.
 */
#include "ResourcePaths.h"

namespace TesselResources {

QString ImagePath(unsigned resourceId) {
  const char* kind = resourceId == 215 ? "logo" : "icon";
  return QStringLiteral(":/images/%1%2.png").arg(QLatin1String(kind)).arg(resourceId);
}

QString ToolbarImagePath(unsigned commandId) { return QStringLiteral(":/images/toolbar/%1.png").arg(commandId); }

QString ProgramIconPath(int size) { return QStringLiteral(":/images/program-%1.png").arg(size); }

}  // namespace TesselResources
