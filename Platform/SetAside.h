#pragma once
// Making a folder that has just become the user's alone the user's in what
// it holds as well. While it was open, another user could put a link to one
// of the user's files at a name the program opens, a second name of a file
// of their own or a folder of their own, and read or change what the
// program writes there; and could open the user's own files where their
// modes let them, and keep them open. Once the folder is closed nobody else
// can add an entry, so one look at what is there settles it.
#include <string>
#include <vector>

namespace Platform {

struct SetAsideEntry {
  std::string name;    // as it was found
  std::string keptAs;  // its name now, in the same folder
  std::string what;    // "a link", "another user's file", "another user's folder", ...
};

struct SetAsideResult {
  // What was not the user's own, in the order found.
  std::vector<SetAsideEntry> setAside;
  // How the names given to them begin: the prefix, the date and the time.
  std::string namesStart;
  // The user's own files replaced by fresh copies.
  std::vector<std::string> renewed;
  // The step that failed and why (errno), on the entry named (empty: the
  // folder itself); the entries after it were left as they were.
  enum class Step { None, List, Rename, Copy };
  Step failedStep = Step::None;
  std::string failedName;
  std::string failedWhat;
  int error = 0;
  // Why the folder could not be made the user's alone, as a clause.
  std::string FailureText() const;
};

// Every entry of the folder open at `folder` (O_PATH will do) that is
// neither a folder of the user's own nor a file of the user's own
// (Platform::NotOwnFile, whatever its link count) is renamed, unopened and
// unchanged, to a name in the same folder that begins with `prefix`, the
// date and the time, and then the name it had: no name the program uses
// begins so, and what already does stays as it is. A rename within the
// folder needs no right on the entry itself (another user's folder too),
// and a name that is taken gets a number, so whatever another user put
// there before the closing cannot keep an entry at its name.
// Then the user's own files are replaced by fresh copies (a new inode with
// their bytes and times and only the owner's read and write bits, 0600 as
// a rule, written whole before it takes the name), so that no descriptor
// another user opened before reaches them: all of them when `wasOpen` (the
// folder had to be closed), else those others may open
// (Platform::OthersMayOpen). One the user closed to everyone, itself too
// (mode 000), stays as it is: nobody opens it by a name.
// Stops at the first step that fails.
SetAsideResult SetAsideOthersEntries(int folder, const std::string& prefix, bool wasOpen);

}  // namespace Platform
