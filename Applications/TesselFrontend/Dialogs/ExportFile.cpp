/*
 * Writes an export to a temporary file beside the target and renames it over the target only once
 * everything has been written. Open creates the temporary file and attaches it to the buffer
 * behind the stream, Commit flushes, syncs, closes and renames, and Abandon removes what is left.
 * The destructor abandons too, so without a successful Commit the target keeps its old content.
 * The first write error sticks in the buffer until the next Attach, and Commit reports it.
 */
#include "ExportFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
// Longest file name most file systems take.
constexpr std::size_t kNameMax = 255;

std::string Reason(int error) { return std::generic_category().message(error); }

std::string RandomSuffix() {
  static thread_local std::mt19937 random{std::random_device{}()};
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(8, 'x');
  // The size less one leaves out the terminating null, so the index runs from 0 to 35.
  for (char& c : suffix) c = digits[random() % (sizeof digits - 1)];
  return suffix;
}

}  // namespace

ExportFile::Buffer::Buffer() : space_(kBufferSize) { setp(space_.data(), space_.data() + space_.size()); }

void ExportFile::Buffer::Attach(int fd) {
  fd_ = fd;
  error_ = 0;
  setp(space_.data(), space_.data() + space_.size());
}

// write may take only part of the data, so the loop goes on with the rest: if 600 of 1000 bytes
// were taken, the next call gets the last 400. A call interrupted by a signal is repeated.
bool ExportFile::Buffer::WriteAll(const char* data, std::size_t size) {
  if (error_ != 0 || fd_ < 0) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Empties the buffer even when writing fails; the pending bytes are then lost, but the recorded
// error keeps Commit from succeeding.
bool ExportFile::Buffer::Drain() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(space_.data(), space_.data() + space_.size());
  if (pending == 0) return error_ == 0;
  return WriteAll(space_.data(), pending);
}

bool ExportFile::Buffer::Close() {
  if (fd_ < 0) return error_ == 0;
  const int closed = ::close(fd_);
  fd_ = -1;
  // An earlier write error is kept, as it is the cause worth reporting.
  if (closed != 0 && error_ == 0) error_ = errno;
  return error_ == 0;
}

// After a successful drain there is room for the character. An eof argument asks only for the
// flush, and not_eof reports that as success.
ExportFile::Buffer::int_type ExportFile::Buffer::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize ExportFile::Buffer::xsputn(const char* text, std::streamsize count) {
  const std::size_t size = static_cast<std::size_t>(count);
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    traits_type::copy(pptr(), text, size);
    pbump(static_cast<int>(size));
    return count;
  }
  if (!Drain()) return 0;
  // Text of 1048576 bytes or more bypasses the buffer. Draining first keeps the bytes in order.
  if (size >= space_.size()) return WriteAll(text, size) ? count : 0;
  traits_type::copy(pptr(), text, size);
  pbump(static_cast<int>(size));
  return count;
}

int ExportFile::Buffer::sync() { return Drain() ? 0 : -1; }

ExportFile::ExportFile(fs::path target) : target_(std::move(target)), stream_(&buffer_) {}

ExportFile::~ExportFile() { Abandon(); }

bool ExportFile::Open(std::string& reason) {
  Abandon();
  // A link is followed: the file it names is the one replaced.
  std::error_code error;
  if (fs::is_symlink(target_, error)) {
    const fs::path resolved = fs::weakly_canonical(target_, error);
    if (!error) target_ = resolved;
  }
  struct stat existing {};
  const bool found = ::stat(target_.c_str(), &existing) == 0;
  if (target_.filename().empty() || (found && S_ISDIR(existing.st_mode))) {
    // A path ending in a slash has no file name and is reported as a directory.
    reason = Reason(target_.empty() ? ENOENT : EISDIR);
    return false;
  }
  // Devices, pipes and sockets are never replaced by a file.
  if (found && !S_ISREG(existing.st_mode)) {
    reason = Reason(EINVAL);
    return false;
  }
  // The temporary file shares the target's folder because rename can't cross file systems.
  const fs::path folder = target_.parent_path();
  const std::string name = target_.filename().string();
  // New files get the rights the user's umask gives; one that replaces a
  // file keeps that file's rights.
  const mode_t mode = 0666;
  const bool replaces = found && S_ISREG(existing.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = "." + name + "." + RandomSuffix();
    // Dots and suffix add 10 bytes, so a name of 245 bytes still fits the limit, while one of 246
    // gets the shorter fixed prefix.
    if (temporary.size() > kNameMax) temporary = ".VeldranePro-export." + RandomSuffix();
    temporary_ = folder / temporary;
    // O_EXCL makes the call fail when the name is taken, so no existing file is overwritten and
    // the loop tries another suffix.
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      // The umask applied at creation may have removed rights, hence the explicit call; failure is
      // tolerated.
      if (replaces) (void)::fchmod(fd, existing.st_mode & 07777);
      buffer_.Attach(fd);
      stream_.clear();
      return true;
    }
    if (errno != EEXIST) {
      reason = Reason(errno);
      temporary_.clear();
      return false;
    }
  }
  reason = Reason(EEXIST);
  temporary_.clear();
  return false;
}

bool ExportFile::Commit(std::string& reason) {
  if (!buffer_.IsOpen()) {
    reason = Reason(EBADF);
    Abandon();
    return false;
  }
  bool ok = stream_.good() && buffer_.Drain();
  // EINVAL means the file doesn't support syncing and isn't counted as a failure.
  if (ok && ::fdatasync(buffer_.Descriptor()) != 0 && errno != EINVAL) {
    reason = Reason(errno);
    ok = false;
  } else if (!ok) {
    reason = WriteError();
  }
  // Close runs even after a failure, but its error is reported only if nothing failed before.
  if (!buffer_.Close() && ok) {
    reason = Reason(buffer_.Error());
    ok = false;
  }
  if (ok && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    reason = Reason(errno);
    ok = false;
  }
  if (!ok) {
    Abandon();
    return false;
  }
  // The name is cleared so that a later Abandon has nothing to unlink.
  temporary_.clear();
  return true;
}

// A stream can fail without a system error being recorded; EIO stands in then.
std::string ExportFile::WriteError() const { return Reason(buffer_.Error() != 0 ? buffer_.Error() : EIO); }

// Can be called repeatedly: a closed buffer and an empty name leave nothing to do.
void ExportFile::Abandon() {
  buffer_.Close();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}
