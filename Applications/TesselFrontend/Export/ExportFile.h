#pragma once
// An output file that is written under a temporary name beside its target
// and takes the target's name only when it is complete, so a cancelled or
// failed export never leaves a file that looks whole. The temporary starts
// with a dot and is removed when the file is abandoned or destroyed before
// it is committed.
#include <filesystem>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "Platform/AtomicFile.h"

class ExportFile {
 public:
  explicit ExportFile(std::filesystem::path target);
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // Creates the temporary; false with the reason. A link at the target or
  // at a folder of its path is followed when it is the user's own, or
  // root's in a folder only root may write; another user's link is refused.
  // The target's folder is opened here and the file written relative to it.
  bool Open(std::string& reason);
  bool IsOpen() const { return file_ && file_->IsOpen(); }
  // 8-bit text as given; good() until a write fails.
  std::ostream& Stream() { return stream_; }

  // Writes out what is buffered to both temporaries, flushes them to the
  // disk and renames them over their targets. Neither target changes unless
  // both can: when the second rename fails the first target is put back as
  // it was. False with the file that failed and why; both temporaries are
  // gone then.
  static bool CommitBoth(ExportFile& first, ExportFile& second, const ExportFile*& failed, std::string& reason);
  // Closes and removes the temporary; the target is left as it was.
  void Abandon();

  // Why the last write failed.
  std::string WriteError() const;

  // The file as its path was followed (after Open).
  const std::filesystem::path& Target() const { return target_; }
  std::filesystem::path Temporary() const { return file_ ? file_->Temporary() : std::filesystem::path(); }

 private:
  // A buffer in front of the temporary that keeps the first error.
  class Buffer : public std::streambuf {
   public:
    Buffer();
    void Attach(Platform::AtomicFile* file);
    // Writes out the buffer; false on an error.
    bool Drain();
    int Error() const { return error_; }

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    bool WriteAll(const char* data, std::size_t size);

    Platform::AtomicFile* file_ = nullptr;
    int error_ = 0;
    std::vector<char> space_;
  };

  std::filesystem::path target_;
  int folder_ = -1;  // the target's folder while the file is open
  std::optional<Platform::AtomicFile> file_;
  Buffer buffer_;
  std::ostream stream_;
};
