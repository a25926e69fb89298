#include "ExportFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "Platform/PathWalk.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::string Reason(int error) { return std::generic_category().message(error); }

// Opens the folder `target` lies in and names the file in it, following a
// link on the way only when it is the user's, or root's where only root
// could have put it (Platform/PathWalk.h). Another user's link, in a folder
// that user can write to as well (a world-writable one), must not choose
// which of this user's files the export replaces. The folder's descriptor,
// or -1 with the reason; `shown` gets the file's path with a link at its
// name followed.
int OpenTargetFolder(const fs::path& target, std::string& name, fs::path& shown, std::string& reason) {
  // A path ending in a separator names a folder.
  if (target.filename().empty()) {
    reason = Reason(target.empty() ? ENOENT : EISDIR);
    return -1;
  }
  Platform::PathWalkOptions options;
  options.lastIsFile = true;
  Platform::PathWalkEnd end;
  Platform::PathWalkError error;
  if (!Platform::WalkToLastName(target, options, end, error)) {
    reason = error.Reason(&Reason);
    return -1;
  }
  name = end.name;
  shown = end.shown;
  return end.folder;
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
  // A link of the user's own at the name is followed: the file it names is
  // the one replaced. Everything after this works in the folder opened here.
  std::string name;
  fs::path shown;
  const int folder = OpenTargetFolder(target_, name, shown, reason);
  if (folder < 0) return false;
  folder_ = folder;
  target_ = shown;
  struct stat existing {};
  // Devices, pipes and sockets are never replaced by a file.
  if (::fstatat(folder_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode)) {
    reason = Reason(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
    Abandon();
    return false;
  }
  // New files get the rights the user's umask gives; one that replaces a
  // file keeps that file's rights.
  Platform::AtomicFileOptions options;
  options.keepMode = true;
  options.folder = folder_;
  file_.emplace(name, options);
  if (!file_->Open()) {
    reason = Reason(file_->Error().code);
    Abandon();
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
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}
