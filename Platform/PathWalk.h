#pragma once
// Reaching a folder one name at a time, so that another user's link on the
// way never chooses where this user's files go. Every step opens one name
// relative to the folder before it without following a link (O_PATH: a
// folder the user may only pass through is fine); a link is looked at and
// read through that one descriptor. A link is followed only when it is the
// user's, or root's in a folder only root may write; another user's link is
// refused.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Platform {

struct PathWalkOptions {
  // The last name is a file: ".", ".." or a link there that ends in a
  // separator is EISDIR.
  bool lastIsFile = false;
  // Missing folders on the way are made: 0755 less the umask, but always
  // the user's to enter and never others' to write, whatever the umask.
  bool makeFolders = false;
  // The path is used by name afterwards: refused when another user could
  // change what it leads to later, that is when a folder on the way is
  // another user's, or others may write to it without the sticky bit, or it
  // has the sticky bit and the name in it is another user's.
  bool byName = false;
};

// Why a walk failed: a sentence of its own, or else the errno.
struct PathWalkError {
  int code = 0;
  std::string text;
  // The text, or the system's words for the code given by `describe`.
  std::string Reason(std::string (*describe)(int)) const { return text.empty() ? describe(code) : text; }
};

// The folder the last name of a path is in, as a descriptor (O_PATH, -1 on
// failure), and that name; a link at the last name is followed by the same
// rule as one on the way. `shown` gets the path with such a link followed.
// A missing last name is no failure.
struct PathWalkEnd {
  int folder = -1;
  std::string name;
  std::filesystem::path shown;
};

// The caller closes end.folder.
bool WalkToLastName(const std::filesystem::path& path, const PathWalkOptions& options, PathWalkEnd& end,
                    PathWalkError& error);

// The folder `path` names, made with exactly `mode` where it is missing
// (its parents as with makeFolders), walked with byName; refused when it is
// neither the user's own nor one of `alsoOwners`'. An O_PATH descriptor the
// caller closes, or -1.
int OpenFolderForUseByName(const std::filesystem::path& path, mode_t mode, PathWalkError& error,
                           const std::vector<uid_t>& alsoOwners = {});

}  // namespace Platform
