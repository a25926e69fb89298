// Another local user against the real desktop program's start: its data
// folder variable points below a folder that user made, where the user's
// link at the program's folder leads to one of root's. The program says
// why it cannot use the folder and ends; root's folder keeps its mode and
// gets no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "DesktopMachine.h"
#include "Support/OtherUser.h"
#include "Support/ProgramProcess.h"

namespace {

using namespace desktope2e;
using testsupport::ChildProcess;

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LocalAttacker, AnotherUsersLinkAtTheDataFolderIsRefusedAndItsFolderLeftAlone) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's steps run as nobody";
  DesktopMachine machine;
  // A folder everyone may make things in, as /tmp.
  const fs::path drop = machine.Root() / "drop";
  fs::create_directories(drop);
  ASSERT_EQ(::chmod(drop.c_str(), 01777), 0);
  const fs::path victim = machine.Root() / "victim";
  fs::create_directories(victim);
  ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
  testsupport::WriteFile(victim / "notes", "root's own\n");
  ASSERT_EQ(::chmod((victim / "notes").c_str(), 0644), 0);

  const std::string att = (drop / "att").string(), data = (drop / "att" / "data").string();
  const std::string link = data + "/VeldranePro", to = victim.string();
  ASSERT_TRUE(testsupport::AsOtherUser([&] {
    return ::mkdir(att.c_str(), 0755) == 0 && ::mkdir(data.c_str(), 0755) == 0 &&
           ::symlink(to.c_str(), link.c_str()) == 0;
  }));

  ChildProcess::Options options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["XDG_DATA_HOME"] = data;
  options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine.Root() / "boxes.txt").string();
  options.output = machine.Root() / "program.out";
  ChildProcess program(BinDir() / "VeldranePro", {}, options);
  const std::optional<int> exit = program.Wait(120s);
  ASSERT_TRUE(exit.has_value()) << "the program did not end";
  EXPECT_EQ(*exit, 0) << testsupport::ReadFile(machine.Root() / "program.out");

  EXPECT_EQ(testsupport::ReadFile(machine.Root() / "boxes.txt"),
            "Error\tVeldrane Pro cannot use its data folder " + link + ": \"" + link +
                "\" is another user's link.\n\nVeldrane Pro writes nothing there and closes. Please make sure that "
                "this folder and the folders above it belong to your user account or to root and that no other "
                "user may change them (or set XDG_DATA_HOME to a folder of your own), then start Veldrane Pro "
                "again.\t16\n");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(Entries(victim), std::vector<std::string>{"notes"});
  EXPECT_EQ(testsupport::ReadFile(victim / "notes"), "root's own\n");
  EXPECT_EQ(Entries(data), std::vector<std::string>{"VeldranePro"});
  // The log before the data folder is known: in the documents folder.
  const std::string log = testsupport::ReadFile(machine.Root() / "XDG_DOCUMENTS_DIR" / "VeldranePro.log");
  EXPECT_NE(log.find("The data folder \"" + link + "\" cannot be used (\"" + link + "\" is another user's link)"),
            std::string::npos)
      << log;
}

}  // namespace
