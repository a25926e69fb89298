#include "ExportFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::string Reason(int error) { return std::generic_category().message(error); }

constexpr int kMaxLinks = 40;

std::string Quoted(const fs::path& path) {
  std::string text(1, '"');
  text += path.native();
  text += '"';
  return text;
}

// Opens the folder `target` lies in and names the file in it, following the
// links on the way one at a time: one at a folder of the path only when it
// is the user's or root's, one at the file's own name only when it is the
// user's. Another user's link, in a folder that user can write to as well
// (a world-writable one), must not choose which of this user's files the
// export replaces. Every step opens one name relative to the folder before
// it, without following a link (O_PATH: a folder the user may only pass
// through is fine). The folder's descriptor, or -1 with the reason; `shown`
// gets the file's path with a link at its name followed.
int OpenTargetFolder(const fs::path& target, std::string& name, fs::path& shown, std::string& reason) {
  std::deque<std::string> rest;
  const auto push = [&rest](const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path.relative_path())
      if (!part.empty()) parts.push_back(part.native());
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  const auto fail = [&reason](int fd, std::string why) {
    if (fd >= 0) ::close(fd);
    reason = std::move(why);
    return -1;
  };
  // A path ending in a separator names a folder.
  if (target.filename().empty()) return fail(-1, Reason(target.empty() ? ENOENT : EISDIR));
  int fd = ::open(target.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fd, Reason(errno));
  shown = target;
  fs::path walked = target.is_absolute() ? fs::path("/") : fs::path();  // where fd is, for the reasons
  push(target);
  for (int links = 0; !rest.empty();) {
    const std::string part = rest.front();
    rest.pop_front();
    const bool last = rest.empty();
    if (last && (part == "." || part == "..")) return fail(fd, Reason(EISDIR));
    struct stat st {};
    if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing file is made; a missing folder is not.
      if (last && errno == ENOENT) {
        name = part;
        return fd;
      }
      return fail(fd, Reason(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != ::geteuid() && (last || st.st_uid != 0))
        return fail(fd, Quoted(walked / part) + " is another user's link");
      if (++links > kMaxLinks) return fail(fd, Reason(ELOOP));
      std::vector<char> text(static_cast<std::size_t>(st.st_size) + 2);
      const ssize_t n = ::readlinkat(fd, part.c_str(), text.data(), text.size());
      if (n < 0) return fail(fd, Reason(errno));
      if (static_cast<std::size_t>(n) >= text.size()) return fail(fd, Reason(ENAMETOOLONG));  // changed meanwhile
      const fs::path to(std::string(text.data(), static_cast<std::size_t>(n)));
      if (to.empty()) return fail(fd, Reason(ENOENT));
      // A link to a folder at the file's name: the file is a folder.
      if (last && to.filename().empty()) return fail(fd, Reason(EISDIR));
      if (to.is_absolute()) {
        const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return fail(fd, Reason(errno));
        ::close(fd);
        fd = top;
        walked = "/";
      }
      if (last) shown = to.is_absolute() ? to : shown.parent_path() / to;
      push(to);
      continue;
    }
    if (last) {
      if (S_ISDIR(st.st_mode)) return fail(fd, Reason(EISDIR));
      name = part;
      return fd;
    }
    // Not through a link put there since it was looked at.
    const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(fd, Reason(errno));
    ::close(fd);
    fd = next;
    if (part != ".") walked /= part;
  }
  return fail(fd, Reason(ENOENT));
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
  // The user's own link at the name is followed: the file it names is the
  // one replaced. Everything after this works in the folder opened here.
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
