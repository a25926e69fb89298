/*
 * Checks the calls that write and read whole ranges of a descriptor against a real temporary file,
 * both when they succeed and when a short file or a read-only descriptor makes them return false
 * with errno set.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Platform/FileIo.h"
#include "Support/TempFolder.h"

namespace {

class FileIo : public ::testing::Test {
 protected:
  int Open(int flags) { return ::open((folder_.Path() / "f").c_str(), flags | O_CLOEXEC, 0600); }
  testsupport::TempFolder folder_{"fileio-test"};
};

TEST_F(FileIo, WritesAndReadsWholeRangesAtTheirOffsets) {
  const int fd = Open(O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  const std::string head(100000, 'a');
  ASSERT_TRUE(Platform::WriteAll(fd, head.data(), head.size()));
  // Bytes 10 to 12 become "xyz", so five bytes from offset 9 take in one 'a' on either side and
  // would show an offset wrong by one.
  ASSERT_TRUE(Platform::WriteAt(fd, "xyz", 3, 10));
  char buffer[5] = {};
  ASSERT_TRUE(Platform::ReadAt(fd, buffer, 5, 9));
  EXPECT_EQ(std::string(buffer, 5), "axyza");
  // The file position stays after what WriteAll wrote.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(head.size()));
  ::close(fd);
}

TEST_F(FileIo, ReportsShortFilesAndRefusedWrites) {
  int fd = Open(O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Platform::WriteAll(fd, "abc", 3));
  char buffer[4];
  // Reaching the end of a file sets no errno, so it is cleared first: the EIO below must come from
  // ReadAt.
  errno = 0;
  EXPECT_FALSE(Platform::ReadAt(fd, buffer, 4, 0));
  EXPECT_EQ(errno, EIO);
  ::close(fd);

  fd = Open(O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Platform::WriteAll(fd, "abc", 3));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(Platform::WriteAt(fd, "abc", 3, 0));
  EXPECT_EQ(errno, EBADF);
  ::close(fd);

  Platform::SyncFolder(folder_.Path() / "missing");  // ignored, not fatal
  Platform::SyncFolder(folder_.Path());
}

}  // namespace
