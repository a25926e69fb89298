#pragma once
// Replacing a whole file: the new bytes go to a temporary beside the target
// and take the target's name in one rename, so that readers, a crash or a
// full disk find the old file or the new one, never a part of either.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace Platform {

// The steps of a replacement, in their order.
enum class AtomicStep { None, CreateTemporary, Write, SyncFile, Close, Rename, SyncFolder };

// "create temporary", "write", "sync file", "close", "rename", "sync folder".
const char* AtomicStepName(AtomicStep step);

struct AtomicFileError {
  AtomicStep step = AtomicStep::None;
  int code = 0;  // errno of the failing step
  // Only the folder could not be synced: the target already holds the new
  // file, but whether the rename survives a power cut is unknown.
  bool replaced = false;
  // What the step worked on: the temporary, or the target for the rename,
  // or the folder for its sync.
  std::filesystem::path path;

  explicit operator bool() const { return step != AtomicStep::None; }
  // "<step> \"<path>\": <system text>"
  std::string Text() const;
};

struct AtomicFileOptions {
  // Flushes the file before the rename and its folder after it. Off for a
  // file rewritten every few seconds: the rename alone keeps readers from
  // ever seeing a part, only a power cut may cost the latest version.
  bool sync = true;
  // The new file's permission bits; the umask applies unless exactMode.
  mode_t mode = 0666;
  bool exactMode = false;
  // An existing target of this user's own passes its read and write bits
  // on, within the umask, in place of mode; a file of another user's, a
  // link or set-id bits never do.
  bool keepMode = false;
  // The temporary's name. Empty: a fresh name beside the target. A given
  // name is created exclusively as well: whatever is there makes it fail.
  std::filesystem::path temporary;
  // A folder opened by the caller (O_DIRECTORY): the target and the
  // temporary are then plain names in it and every step works relative to
  // the descriptor, so nothing done to the folder's path after it was
  // opened and checked can send the file elsewhere. -1: paths as given.
  int folder = -1;
};

// A replacement written in pieces. Nothing is at the target's name until
// Commit; a failure at any step removes the temporary, keeps the target as
// it was and leaves the step and errno in Error(). Destroying an uncommitted
// file discards it.
class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path target, AtomicFileOptions options = {});
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary (never through a link).
  bool Open();
  bool Write(const void* data, std::size_t size);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Flushes (with sync) and closes the temporary: complete, still under its
  // own name.
  bool Finish();
  // Finishes when not yet done, renames the temporary over the target and
  // syncs the folder.
  bool Commit();
  // Closes and removes the temporary; the target stays as it was.
  void Discard();

  bool IsOpen() const { return fd_ >= 0; }
  const AtomicFileError& Error() const { return error_; }
  const std::filesystem::path& Target() const { return target_; }
  // Empty before Open and after Commit or Discard.
  const std::filesystem::path& Temporary() const { return temporary_; }

 private:
  friend bool CommitTogether(std::span<AtomicFile* const> files);

  bool Fail(AtomicStep step, int code, const std::filesystem::path& path);

  std::filesystem::path target_;
  int folder_;  // AT_FDCWD, or the options' folder
  AtomicFileOptions options_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool finished_ = false;
  AtomicFileError error_;
};

// The one-shot form: the target holds exactly bytes afterwards, or is as it
// was and error (when given) says which step failed.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         const AtomicFileOptions& options = {}, AtomicFileError* error = nullptr);

// Commits files whose targets belong together: every file is finished
// before any target changes, and when a later rename fails the targets
// renamed before it are put back (an old file from a link kept until all
// are in place, a target that was missing removed again). False with the
// error in the failing file; no temporary is left either way.
bool CommitTogether(std::span<AtomicFile* const> files);

// Pieces for a temporary built by other means (a mapped file, say).
// Flushes a complete file to disk; the name is opened without following a
// link. Step SyncFile.
bool SyncFileToDisk(const std::filesystem::path& file, AtomicFileError& error);
// The same for a file open at fd; `file` only names it in the error.
bool SyncFileToDisk(int fd, const std::filesystem::path& file, AtomicFileError& error);
// Renames from to to, then (with sync) syncs the folder. With replace false
// an existing to is left alone: false with EEXIST and from still in place.
bool MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, bool sync,
                   AtomicFileError& error);

// The system calls behind the steps. Every replacement goes through the set
// installed here, which a test swaps to make any step fail or to count
// them; the default set calls the system. Names are relative to the folder
// descriptor `at` (AT_FDCWD for paths as they are).
class FileCalls {
 public:
  // Creates the name exclusively for writing, never through a link at it.
  virtual int CreateTemporary(int at, const char* path, mode_t mode);
  virtual ssize_t Write(int fd, const void* data, std::size_t size);
  virtual int SyncFile(int fd);
  virtual int Close(int fd);
  // With replace false: renameat2 with RENAME_NOREPLACE.
  virtual int Rename(int at, const char* from, const char* to, bool replace);
  virtual int Link(int at, const char* from, const char* to);
  // Flushes the folder's entries. 0 also when the folder cannot be opened
  // for reading: this user has no way to sync it.
  virtual int SyncFolder(int at, const char* folder);

 protected:
  // Never destroyed through this type. Trivial, so that the system's set
  // outlives every static object that may still write a file at exit.
  ~FileCalls() = default;
};

// Installs calls (null: the system's) and returns the set used before.
FileCalls* SetFileCalls(FileCalls* calls);

// A hard link through the installed calls; false with errno set.
bool LinkFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace Platform
