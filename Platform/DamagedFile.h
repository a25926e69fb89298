#pragma once
// Files the program could not use are kept, never overwritten: reading a
// whole file with the system's reason for a failure, and keeping a damaged
// file beside itself under a dated name, "NAME.YYYY_MM_DD_HH_MM_SS.damaged"
// ("-2" and so on before ".damaged" when that name is taken).
#include <cstddef>
#include <filesystem>
#include <string>

namespace Platform {

// Files larger than this are not read into memory.
constexpr std::size_t kMaxWholeFile = 16u << 20;

// Reads the whole file into bytes. 0, or the errno of the failure: ENOENT
// when there is none, EISDIR for a folder, EINVAL for anything else that
// is not a plain file, EFBIG above kMaxWholeFile.
int ReadWholeFile(const std::filesystem::path& path, std::string& bytes);

// The dated name in the file's folder, for the local time now.
std::filesystem::path DamagedFileName(const std::filesystem::path& path, unsigned attempt = 0);

// Renames from to to unless to exists (EEXIST then); 0 or the errno.
int MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the file to the first free dated name; keptAs receives it. 0 or
// the errno of the failure.
int SetAsideDamagedFile(const std::filesystem::path& path, std::filesystem::path& keptAs);

// Copies the file, with its mode, to the first free dated name, so that it
// stays whole whatever is written to path later; keptAs receives it. 0 or
// the errno of the failure.
int KeepDamagedFile(const std::filesystem::path& path, std::filesystem::path& keptAs);

}  // namespace Platform
