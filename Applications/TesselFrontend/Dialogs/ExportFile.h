#pragma once
// An output file that is written under a temporary name beside its target
// and takes the target's name only when it is complete, so a cancelled or
// failed export never leaves a file that looks whole. The temporary starts
// with a dot and is removed when the file is abandoned or destroyed before
// Commit.
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

class ExportFile {
 public:
  explicit ExportFile(std::filesystem::path target);
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // Creates the temporary; false with the reason.
  bool Open(std::string& reason);
  bool IsOpen() const { return buffer_.IsOpen(); }
  // 8-bit text as given; good() until a write fails.
  std::ostream& Stream() { return stream_; }

  // Writes out what is buffered, flushes it to the disk, closes the file and
  // renames it over the target. False with the reason; the temporary is
  // then gone and the target as it was.
  bool Commit(std::string& reason);
  // Closes and removes the temporary; the target is left as it was.
  void Abandon();

  // Why the last write failed.
  std::string WriteError() const;

  const std::filesystem::path& Target() const { return target_; }
  const std::filesystem::path& Temporary() const { return temporary_; }

 private:
  // A buffered writer on a file descriptor that keeps the first error.
  class Buffer : public std::streambuf {
   public:
    Buffer();
    bool IsOpen() const { return fd_ >= 0; }
    void Attach(int fd);
    // Writes out the buffer; false on an error.
    bool Drain();
    // Closes the descriptor; false when closing reported an error.
    bool Close();
    int Error() const { return error_; }
    int Descriptor() const { return fd_; }

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    bool WriteAll(const char* data, std::size_t size);

    int fd_ = -1;
    int error_ = 0;
    std::vector<char> space_;
  };

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  Buffer buffer_;
  std::ostream stream_;
};
