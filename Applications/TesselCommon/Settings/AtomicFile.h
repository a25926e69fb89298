#pragma once
// Replacing a settings file so that a crash or a full disk never leaves it cut off.
#include <filesystem>
#include <string>
#include <string_view>

namespace Settings {

// Writes the bytes to a new file in the same folder, flushes it to disk and
// renames it over path; an existing file of the user's keeps its read and
// write bits, a new one is mode 0600 whatever the umask. On failure
// path is untouched, the temporary file is removed, and error (when given)
// receives the reason.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

}  // namespace Settings
