#pragma once
// File replacement that neither follows links planted at the file names nor
// leaves a half-written file under the target's name. For a folder whose
// path comes from outside (desktop users can set it) the folder is opened
// once and checked, and every step works relative to that descriptor, so
// neither a link nor a rearranged path can send a write elsewhere.
#include <filesystem>
#include <string>

// Writes bytes to temp and renames it over target. temp is created
// exclusively (no link followed); a regular file found there is removed and
// the create tried once more. Synced to disk when sync is set, then renamed.
// An entry at target or temp that is not a regular file is left alone and
// fails the call. On failure error says what failed and why, and the
// temporary file made by this call is removed.
bool ReplaceFileThrough(const std::filesystem::path& target, const std::filesystem::path& temp,
                        const std::string& bytes, bool sync, std::string& error);

// A folder opened for writing files into; closed with the object.
class CheckedFolder {
 public:
  // Opens the folder (not through a link at its own name) and accepts it
  // only when no one but root and this account can rearrange it: owned by
  // root or by this account, and, when everyone may write to it, with the
  // sticky bit (as /tmp). A folder writable by its group is accepted: the
  // kernel keeps the group's names apart only with the sticky bit, but no
  // step here follows or opens an entry another user made. On refusal
  // Error() says why.
  explicit CheckedFolder(const std::filesystem::path& folder);
  ~CheckedFolder();
  CheckedFolder(const CheckedFolder&) = delete;
  CheckedFolder& operator=(const CheckedFolder&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::filesystem::path& Path() const { return path_; }
  const std::string& Error() const { return error_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::string error_;
};

// Writes bytes to a fresh temporary in the folder and renames it over the
// plain name. An entry at the name that is not a regular file is left
// alone and fails the call; whatever others left under other names is
// never touched. Synced to disk when sync is set. On failure error says
// what failed and why (naming the target, so that a repeated failure reads
// the same each time), and the temporary made by this call is removed.
bool ReplaceFileIn(const CheckedFolder& folder, const std::string& name, const std::string& bytes, bool sync,
                   std::string& error);

// Whether a new file can be made in the folder: creates the plain name
// exclusively (no link followed, no pipe opened) and removes it again.
// When anything exists under that name it is left untouched and a fresh
// name answers instead.
bool ProbeCreateFileIn(const CheckedFolder& folder, const std::string& name);
