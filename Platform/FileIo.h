#pragma once
// Whole reads and writes on plain descriptors, and making a rename durable.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace Platform {

// Writes every byte, retrying after signals. False with errno set on an
// error; ENOSPC when the system accepts nothing.
bool WriteAll(int fd, const void* data, std::size_t size);

// The same at an offset, without moving the file position.
bool WriteAt(int fd, const void* data, std::size_t size, off_t offset);

// Reads exactly size bytes at an offset. False with errno set on an error;
// EIO when the file ends first.
bool ReadAt(int fd, void* data, std::size_t size, off_t offset);

// Gives the file just created at `fd` exactly `mode`, whatever the umask
// took from it; fd, or -1 with errno set and fd closed (also for fd < 0).
int WithCreatedMode(int fd, mode_t mode);

// Opens the file with flags (O_CREAT among them) and, when that creates it,
// gives it exactly `mode`, whatever the umask. -1 with errno set.
int OpenCreatingWithMode(const std::filesystem::path& path, int flags, mode_t mode);

// Flushes the folder's entries so that a rename in it survives a power cut.
// An empty path means the current folder. Failures are ignored: the files
// themselves are whole either way.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace Platform
