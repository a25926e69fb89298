#include "ExportFile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::string Reason(int error) { return std::generic_category().message(error); }

// Follows links at the target one at a time, each only when it is the
// user's own: another user's link, in a folder that user can write to as
// well (a world-writable one), must not choose which of this user's files
// the export replaces. The kernel follows none in such folders either.
bool FollowOwnLinks(fs::path& target, std::string& reason) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    if (link.st_uid != ::geteuid()) {
      reason.assign(1, '"');
      reason += target.native();
      reason += "\" is another user's link";
      return false;
    }
    std::error_code error;
    const fs::path next = fs::read_symlink(target, error);
    if (error) {
      reason = Reason(error.value());
      return false;
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  reason = Reason(ELOOP);
  return false;
}

}  // namespace

ExportFile::Buffer::Buffer() : space_(kBufferSize) { setp(space_.data(), space_.data() + space_.size()); }

void ExportFile::Buffer::Attach(Platform::AtomicFile* file) {
  file_ = file;
  error_ = 0;
  setp(space_.data(), space_.data() + space_.size());
}

bool ExportFile::Buffer::WriteAll(const char* data, std::size_t size) {
  if (error_ != 0) return false;
  if (file_ == nullptr) {
    error_ = EBADF;
    return false;
  }
  if (file_->Write(data, size)) return true;
  error_ = file_->Error().code;
  return false;
}

bool ExportFile::Buffer::Drain() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(space_.data(), space_.data() + space_.size());
  if (pending == 0) return error_ == 0;
  return WriteAll(space_.data(), pending);
}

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
  // The user's own link is followed: the file it names is the one replaced.
  if (!FollowOwnLinks(target_, reason)) return false;
  struct stat existing {};
  const bool found = ::lstat(target_.c_str(), &existing) == 0;
  if (target_.filename().empty() || (found && S_ISDIR(existing.st_mode))) {
    reason = Reason(target_.empty() ? ENOENT : EISDIR);
    return false;
  }
  // Devices, pipes and sockets are never replaced by a file.
  if (found && !S_ISREG(existing.st_mode)) {
    reason = Reason(EINVAL);
    return false;
  }
  // New files get the rights the user's umask gives; one that replaces a
  // file keeps that file's rights.
  Platform::AtomicFileOptions options;
  options.keepMode = true;
  file_.emplace(target_, options);
  if (!file_->Open()) {
    reason = Reason(file_->Error().code);
    file_.reset();
    return false;
  }
  buffer_.Attach(&*file_);
  stream_.clear();
  return true;
}

bool ExportFile::CommitBoth(ExportFile& first, ExportFile& second, const ExportFile*& failed, std::string& reason) {
  for (ExportFile* file : {&first, &second}) {
    if (!file->IsOpen()) {
      failed = file;
      reason = Reason(EBADF);
    } else if (!file->stream_.good() || !file->buffer_.Drain()) {
      failed = file;
      reason = file->WriteError();
    } else {
      continue;
    }
    first.Abandon();
    second.Abandon();
    return false;
  }
  Platform::AtomicFile* const files[] = {&*first.file_, &*second.file_};
  if (Platform::CommitTogether(files)) return true;
  failed = second.file_->Error() ? &second : &first;
  reason = Reason(failed->file_->Error().code);
  first.Abandon();
  second.Abandon();
  return false;
}

std::string ExportFile::WriteError() const { return Reason(buffer_.Error() != 0 ? buffer_.Error() : EIO); }

void ExportFile::Abandon() {
  buffer_.Attach(nullptr);
  file_.reset();
}
