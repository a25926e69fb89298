/*
 * Replaces a file's whole content through a Platform::AtomicFile that lives for one call, and
 * turns a failed step into a one-line reason for the caller.
 */
#include "AtomicFile.h"

#include "Platform/AtomicFile.h"
#include "Platform/Process.h"

namespace Settings {

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  // A path such as "settings/" ends in an empty file name and is refused before anything is
  // opened.
  if (path.empty() || !path.has_filename()) {
    if (error) *error = "no file name";
    return false;
  }
  // A new file is the user's alone, whatever the umask.
  Platform::AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  options.keepMode = true;
  Platform::AtomicFile file(path, options);
  // The && chain stops at the first failure, so Commit never runs after an incomplete Write.
  if (file.Open() && file.Write(bytes) && file.Commit()) return true;
  const Platform::AtomicFileError& failure = file.Error();
  if (error) {
    *error = (failure.step == Platform::AtomicStep::CreateTemporary ? "cannot create " + failure.path.string()
                                                                    : "cannot write " + path.string()) +
             ": " + Platform::ErrnoText(failure.code);
  }
  return false;
}

}  // namespace Settings
