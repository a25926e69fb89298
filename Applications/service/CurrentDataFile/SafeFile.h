#pragma once
// File replacement that neither follows links planted at the file names nor
// leaves a half-written file under the target's name.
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

// Creates the file exclusively (no link followed) and removes it again:
// whether a new file of that name can be made. false when anything exists
// under that name, which is left untouched.
bool ProbeCreateFile(const std::filesystem::path& path);
