#pragma once
// Clearing a folder that has just become the user's alone of what others
// may have left in it while it was open to them. Until then any user could
// put a link to one of the user's files at a name the program opens, or a
// second name of a file of their own, and read or change what the program
// writes there. Once the folder is closed nobody else can add an entry, so
// one look at what is there now settles it.
#include <string>
#include <vector>

namespace Platform {

struct SetAsideResult {
  // The entries moved, in the order found.
  std::vector<std::string> names;
  // The subfolder they went to; empty when nothing was moved.
  std::string folder;
  // The first entry that could not be moved, and why (errno); it stays.
  std::string failedName;
  int error = 0;
};

// Moves every entry of the folder open at `folder` (O_PATH will do) that
// is not the user's own folder, nor a plain file of the user's whose every
// name is in this folder, into a new subfolder (mode 0700) named
// "<prefix><date>-<time>", without following, opening or deleting it.
// Such a file may have several names when the program stopped between
// the two steps of a save that keeps a backup.
SetAsideResult SetAsideOthersEntries(int folder, const std::string& prefix);

}  // namespace Platform
