// "install", "uninstall" and "createStore" run as real processes against a
// temporary unit folder, fake systemctl, useradd and groupadd.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "DataStore.h"
#include "HostTestUtil.h"

namespace {

// A program on PATH, empty when there is none.
std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((fs::path(folder) / name).c_str(), X_OK) == 0)
      return (fs::path(folder) / name).string();
  return {};
}

// A shell command's standard output.
std::string RunTool(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

ino_t Inode(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class InstallTest : public HostTest {};

TEST_F(InstallTest, InstallWritesAnEnabledUnitThatIsNotStartedAndCreatesStoreAndRule) {
  std::string output;
  ASSERT_EQ(Run({"install"}, &output), 0) << Log();
  EXPECT_NE(output.find("usermod -aG veldrane USER, then log in again"), std::string::npos) << output;

  const std::string unit = ReadFile(UnitFile());
  for (const std::string& line :
       {std::string("Description=Veldrane Service\n"), std::string("Type=notify\n"),
        "ExecStart=\"" + program_.string() + "\"\n", std::string("User=veldrane-test-account\n"),
        std::string("Group=veldrane\n"), std::string("RestartPreventExitStatus=78\n"),
        "Environment=\"VELDRANE_COMMON_APPDATA=" + Common().string() + "\"\n",
        std::string("WantedBy=multi-user.target\n")})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " missing from\n" << unit;
  EXPECT_EQ(unit.find("User=root"), std::string::npos);

  // The rule is loaded and given to a transceiver already plugged in, then
  // the unit is loaded and enabled.
  const auto calls = CallLines();
  const std::size_t rules = Find(calls, "udevadm control --reload");
  const std::size_t trigger = Find(calls, "udevadm trigger --subsystem-match=hidraw --action=change");
  const std::size_t reload = Find(calls, "systemctl daemon-reload");
  const std::size_t enable = Find(calls, "systemctl enable veldrane.service");
  ASSERT_NE(enable, std::string::npos) << ReadFile(Calls());
  EXPECT_LT(rules, trigger);
  EXPECT_LT(trigger, reload);
  EXPECT_LT(reload, enable);
  for (const auto& call : calls) {
    EXPECT_EQ(call.find("systemctl start"), std::string::npos) << "the service must not be started";
    EXPECT_EQ(call.find("systemctl stop"), std::string::npos) << "nothing was installed to stop";
  }
  // Accounts are only created by root.
  const bool root = geteuid() == 0;
  EXPECT_EQ(Find(calls, "groupadd --system veldrane") != std::string::npos, root && !getgrnam("veldrane"));
  bool useradd = false;
  for (const auto& call : calls) {
    if (call.rfind("useradd ", 0) != 0) continue;
    useradd = true;
    EXPECT_NE(call.find("--system"), std::string::npos);
    EXPECT_NE(call.find("--gid veldrane"), std::string::npos);
    EXPECT_EQ(call.substr(call.size() - std::string(" veldrane-test-account").size()), " veldrane-test-account");
  }
  EXPECT_EQ(useradd, root);

  EXPECT_EQ(fs::file_size(StoreFile()), 41943040u);
  EXPECT_EQ(ReadFile(RuleFile()), ReadFile(VELDRANE_UDEV_RULE_SOURCE));
  EXPECT_EQ(fs::status(UnitFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// The unit confines the service; systemd's own rating of it, where the tool
// is installed.
TEST_F(InstallTest, UnitConfinesTheService) {
  ASSERT_EQ(Run({"install"}), 0) << Log();
  const std::string unit = ReadFile(UnitFile());
  for (const std::string& line : {std::string("NoNewPrivileges=yes\n"),
                                  std::string("ProtectSystem=strict\n"),
                                  "ReadWritePaths=\"" + Common().string() + "\"\n",
                                  std::string("PrivateTmp=yes\n"),
                                  std::string("PrivateNetwork=yes\n"),
                                  std::string("RestrictAddressFamilies=AF_UNIX\n"),
                                  std::string("DevicePolicy=closed\n"),
                                  std::string("DeviceAllow=char-hidraw rw\n"),
                                  std::string("ProtectKernelTunables=yes\n"),
                                  std::string("ProtectKernelModules=yes\n"),
                                  std::string("ProtectControlGroups=yes\n"),
                                  std::string("RestrictNamespaces=yes\n"),
                                  std::string("LockPersonality=yes\n"),
                                  std::string("MemoryDenyWriteExecute=yes\n"),
                                  std::string("SystemCallFilter=@system-service\n"),
                                  std::string("SystemCallFilter=~@privileged\n"),
                                  std::string("ProcSubset=pid\n"),
                                  std::string("PrivateMounts=yes\n"),
                                  std::string("CapabilityBoundingSet=\n"),
                                  std::string("StartLimitBurst=5\n")})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " missing from\n" << unit;
  // The account does not exist: its home will be the machine-wide folder,
  // where its log goes too; no home folder is written, the homes are hidden.
  EXPECT_NE(unit.find("ProtectHome=yes\n"), std::string::npos) << unit;

  const std::string analyze = FindTool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string report = RunTool(analyze + " security --offline=true '" + UnitFile().string() + "' 2>&1");
  const std::string marker = "Overall exposure level for veldrane.service: ";
  const std::size_t at = report.find(marker);
  ASSERT_NE(at, std::string::npos) << report;
  const double exposure = std::stod(report.substr(at + marker.size()));
  std::printf("exposure of the written unit: %.1f\n", exposure);
  EXPECT_LE(exposure, 0.6) << report;
}

// The store keeps its stations also with a second name, as a backup made
// of hard links gives it.
TEST_F(InstallTest, InstallOverAnInstallationStopsAndRemovesItFirstAndKeepsTheStore) {
  ASSERT_EQ(Run({"install"}), 0) << Log();
  const ino_t store = Inode(StoreFile());
  ASSERT_NE(store, 0u);
  fs::remove(Calls());
  fs::create_hard_link(StoreFile(), dir_ / "backup-of-the-store");

  ASSERT_EQ(Run({"install", "LOGGING", "4"}), 0) << Log();
  const auto calls = CallLines();
  const std::size_t stop = Find(calls, "systemctl stop veldrane.service");
  const std::size_t disable = Find(calls, "systemctl disable veldrane.service");
  const std::size_t gone = Find(calls, "systemctl show --property=LoadState --value veldrane.service");
  const std::size_t enable = Find(calls, "systemctl enable veldrane.service");
  ASSERT_NE(enable, std::string::npos) << ReadFile(Calls());
  EXPECT_LT(stop, disable);
  EXPECT_LT(disable, gone);
  EXPECT_LT(gone, enable);
  EXPECT_TRUE(fs::exists(UnitFile()));
  // The existing store is kept: only "createStore" replaces it.
  EXPECT_EQ(Inode(StoreFile()), store);
  EXPECT_EQ(Log().find("fresh store"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Service uninstalled successfully!"), std::string::npos) << Log();
}

TEST_F(InstallTest, UninstallStopsDisablesAndRemovesUnitAndRule) {
  ASSERT_EQ(Run({"install"}), 0) << Log();
  fs::remove(Calls());
  ASSERT_EQ(Run({"uninstall", "LOGGING", "4"}), 0) << Log();
  EXPECT_FALSE(fs::exists(UnitFile()));
  EXPECT_FALSE(fs::exists(RuleFile()));
  const auto calls = CallLines();
  EXPECT_LT(Find(calls, "systemctl stop veldrane.service"), Find(calls, "systemctl disable veldrane.service"));
  EXPECT_NE(Find(calls, "systemctl daemon-reload"), std::string::npos);
  const std::string log = Log();
  EXPECT_NE(log.find("Service stopped successfully!"), std::string::npos) << log;
  EXPECT_NE(log.find("Service uninstalled successfully!"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(StoreFile())) << "uninstall keeps the store";
}

TEST_F(InstallTest, UninstallWithoutInstallationSucceedsAndSaysSo) {
  ASSERT_EQ(Run({"UnInstall"}), 0);
  EXPECT_TRUE(CallLines().empty()) << ReadFile(Calls());
  EXPECT_NE(Log().find("\"OpenService\" in \"int __cdecl SvcUninstall(void)\" failed with LastError: 0x00000002, "
                       "service does not exist"),
            std::string::npos)
      << Log();
}

TEST_F(InstallTest, FailedQueryWhileWaitingForDeleteFailsUninstall) {
  ASSERT_EQ(Run({"install"}), 0);
  FailTool("systemctl", "show", 1);
  EXPECT_EQ(Run({"uninstall"}), 255);
  EXPECT_NE(Log().find("failed while waiting for delete with LastError: 0x00000001"), std::string::npos) << Log();
}

// Each failing step makes its command end with -1 (255 for the shell).
TEST_F(InstallTest, FailuresGiveMinusOne) {
  struct Case {
    const char* name;
    const char* command;
    const char* tool;
    const char* verb;
    bool rootOnly;
  };
  const bool groupExists = getgrnam("veldrane") != nullptr;
  const Case cases[] = {
      {"enable fails", "install", "systemctl", "enable", false},
      {"reload fails", "install", "systemctl", "daemon-reload", false},
      {"disable fails", "uninstall", "systemctl", "disable", false},
      {"useradd fails", "install", "useradd", "--system", true},
      {"groupadd fails", "install", "groupadd", "--system", true},
  };
  for (const Case& c : cases) {
    if (c.rootOnly && geteuid() != 0) continue;
    if (std::string(c.tool) == "groupadd" && (groupExists || geteuid() != 0)) continue;
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(Units(), ec);
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".rc") fs::remove(entry.path());
    const bool uninstall = std::string(c.command) == "uninstall";
    if (uninstall) {
      ASSERT_EQ(Run({"install"}), 0);
    }
    FailTool(c.tool, c.verb, 3);
    EXPECT_EQ(Run({c.command}), 255) << Log();
    if (uninstall) {
      EXPECT_TRUE(fs::exists(UnitFile()));
    }
  }
}

TEST_F(InstallTest, UnitFolderThatCannotBeMadeFailsInstall) {
  WriteFile(Units(), "not a folder");
  EXPECT_EQ(Run({"install"}), 255);
  EXPECT_NE(Log().find("\"OpenSCManager\" in \"int __cdecl SvcInstall(void)\" falied with LastError"),
            std::string::npos)
      << Log();
}

TEST_F(InstallTest, RootAccountIsRefused) {
  setenv("VELDRANE_SERVICE_ACCOUNT", "root", 1);
  EXPECT_EQ(Run({"install"}), 255);
  EXPECT_FALSE(fs::exists(UnitFile()));
}

TEST_F(InstallTest, WithoutSystemctlTheUnitIsWrittenOnly) {
  setenv("VELDRANE_SYSTEMCTL", "", 1);
  EXPECT_EQ(Run({"install"}), 0) << Log();
  EXPECT_TRUE(fs::exists(UnitFile()));
  EXPECT_EQ(Run({"uninstall"}), 0) << Log();
  EXPECT_FALSE(fs::exists(UnitFile()));
}

// An existing account that stands in for the service's (install refuses
// root and nobody), "daemon" of every Debian system, with the group
// "nogroup"; set for install by the environment.
struct StandIn {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

std::optional<StandIn> UseStandInAccount() {
  const group* shared = getgrnam("nogroup");
  const passwd* account = getpwnam("daemon");
  if (!shared || !account) return std::nullopt;
  StandIn standIn{account->pw_uid, shared->gr_gid, account->pw_name};
  setenv("VELDRANE_SERVICE_ACCOUNT", standIn.name.c_str(), 1);
  setenv("VELDRANE_SERVICE_GROUP", "nogroup", 1);
  return standIn;
}

// As root with an existing account and group: the folder, the store and an
// earlier run's lock file are theirs; a planted link is not followed. The
// account's own store of an earlier run keeps its stations, also with a
// second name (a backup made of hard links).
TEST_F(InstallTest, RootInstallGivesFolderAndFilesToAccountAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<StandIn> account = UseStandInAccount();
  if (!account) GTEST_SKIP() << "no daemon/nogroup here";
  const auto [uid, gid, name] = *account;
  fs::create_directories(Common());
  ASSERT_TRUE(CDataStore::CreateDataStore(false));
  ASSERT_EQ(chown(StoreFile().c_str(), uid, 0), 0);
  ASSERT_EQ(chmod(StoreFile().c_str(), 0600), 0);
  fs::create_hard_link(StoreFile(), dir_ / "backup-of-the-store");
  const ino_t store = Inode(StoreFile());
  const fs::path lock = Common() / "VeldraneServiceDataStore.lock";
  WriteFile(lock, "");
  chmod(lock.c_str(), 0600);
  const fs::path victim = dir_ / "victim";
  WriteFile(victim, "secret");
  chmod(victim.c_str(), 0600);
  fs::create_symlink(victim, Common() / "VeldranePro.lock");

  ASSERT_EQ(Run({"install"}), 0) << Log();
  struct stat st {};
  ASSERT_EQ(stat(Common().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  // Sticky too: no member of the group renames or removes another's file.
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(S_ISGID | S_ISVTX | 0770));
  for (const fs::path& file : {StoreFile(), lock}) {
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_gid, gid) << file;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << file;
  }
  EXPECT_EQ(Inode(StoreFile()), store);
  EXPECT_EQ(Log().find("is not given to the group"), std::string::npos) << Log();
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_NE(ReadFile(RuleFile()).find("GROUP=\"nogroup\""), std::string::npos) << ReadFile(RuleFile());
  const std::string unit = ReadFile(UnitFile());
  EXPECT_NE(unit.find("\nUser=" + name + "\nGroup=nogroup\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nEnvironment=\"VELDRANE_SERVICE_GROUP=nogroup\"\n"), std::string::npos) << unit;
  for (const auto& call : CallLines())
    EXPECT_TRUE(call.rfind("systemctl", 0) == 0 || call.rfind("udevadm", 0) == 0) << call;
}

struct Facts {
  std::string bytes;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  bool operator==(const Facts&) const = default;
  friend void PrintTo(const Facts& f, std::ostream* out) {
    *out << f.bytes.size() << " bytes, mode 0" << std::oct << f.mode << std::dec << ", owner " << f.uid << ":" << f.gid;
  }
};

Facts FactsOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
  return Facts{ReadFile(file), st.st_mode, st.st_uid, st.st_gid};
}

// Files at the names an earlier run used are given to the group only when
// root or the account made them and they have no other name: a member's
// hard link to another's file, or a member's own file, stays as it was; at
// the store's name it gives way to a fresh store.
TEST_F(InstallTest, RootInstallHandsOverOnlyFilesOfRootOrTheAccountWithOneName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<StandIn> account = UseStandInAccount();
  if (!account) GTEST_SKIP() << "no daemon/nogroup here";
  const auto [uid, gid, name] = *account;
  constexpr uid_t kMember = 4242;
  fs::create_directories(Common());
  fs::create_directories(dir_ / "private");
  ASSERT_EQ(chmod((dir_ / "private").c_str(), 0700), 0);
  const fs::path victim = dir_ / "private" / "secret";
  WriteFile(victim, std::string(64, 's'));
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  enum class Handed { No, Yes };
  struct Case {
    const char* name;
    fs::path at;
    uid_t owner;
    bool hardLink;  // a second name of the victim
    Handed handed;
  };
  const Case cases[] = {
      {"root's file linked in at the store's name", StoreFile(), 0, true, Handed::No},
      {"root's file linked in at a lock's name", Common() / "VeldraneServiceDataStore.lock", 0, true, Handed::No},
      {"a member's own file at a lock's name", Common() / "VeldranePro.lock", kMember, false, Handed::No},
  };
  for (const Case& c : cases) {
    if (c.hardLink) {
      ASSERT_EQ(link(victim.c_str(), c.at.c_str()), 0) << c.name;
    } else {
      WriteFile(c.at, "the member's");
      ASSERT_EQ(chown(c.at.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(chmod(c.at.c_str(), 0600), 0);
    }
  }
  std::vector<Facts> before;
  for (const Case& c : cases) before.push_back(FactsOf(c.at));
  const Facts victimBefore = FactsOf(victim);

  ASSERT_EQ(Run({"install", "LOGGING", "2"}), 0) << Log();
  const std::string log = Log();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].at == StoreFile()) {
      // No second name of another's file is the store: a fresh store takes
      // the name, and the file keeps only its own.
      EXPECT_EQ(fs::file_size(StoreFile()), CDataStore::STORE_SIZE);
      EXPECT_NE(log.find("a file with other names was at the store's name \"" + StoreFile().string() +
                         "\"; it is removed and a fresh store is in its place"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(FactsOf(cases[i].at), before[i]);
    }
    const std::string why = cases[i].hardLink ? "it has other names" : "it belongs to another user";
    EXPECT_NE(log.find("\"" + cases[i].at.string() + "\" is not given to the group \"nogroup\": " + why),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(FactsOf(victim), victimBefore);
  // The folder is still the account's, sticky.
  struct stat st {};
  ASSERT_EQ(stat(Common().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(S_ISGID | S_ISVTX | 0770));
}

// Before a new install a member of the store's group moves root's private
// files, left in a folder of the member's on the same file system, to the
// names of a lock and of the store: neither is given to the group, both
// stay as they were, and the log says why.
TEST_F(InstallTest, RootsFilesAMemberMovesInAreNotHandedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: root's files and another user's moves";
  const std::optional<StandIn> account = UseStandInAccount();
  if (!account) GTEST_SKIP() << "no daemon/nogroup here";
  // The folder as the earlier install left it; the member may pass through
  // the test folder to it and to a folder of its own.
  fs::create_directories(Common());
  ASSERT_EQ(chown(Common().c_str(), account->uid, account->gid), 0);
  ASSERT_EQ(chmod(Common().c_str(), S_ISGID | S_ISVTX | 0770), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  const fs::path own = dir_ / "member";
  fs::create_directories(own);
  ASSERT_EQ(chown(own.c_str(), testsupport::kGroupMemberUid, account->gid), 0);
  ASSERT_EQ(chmod(own.c_str(), 0700), 0);
  const std::string secret = "root's own, not for the group\n";
  struct Case {
    const char* name;
    fs::path at;
    std::string why;
  };
  const Case cases[] = {
      {"at a lock's name", Common() / "VeldranePro.lock", "it is root's and holds data, which no lock file does"},
      {"at the store's name", StoreFile(),
       "it is not a store: store file has " + std::to_string(secret.size()) + " bytes instead of 41943040"},
  };
  std::vector<Facts> before;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path left = own / ("secret-" + std::to_string(i));
    WriteFile(left, secret);
    ASSERT_EQ(chmod(left.c_str(), 0600), 0);
    before.push_back(FactsOf(left));
    const std::string from = left.string();
    const std::string to = cases[i].at.string();
    ASSERT_TRUE(
        testsupport::RunAsMember(testsupport::kGroupMemberUid, [&] { return rename(from.c_str(), to.c_str()) == 0; }));
  }

  ASSERT_EQ(Run({"install", "LOGGING", "2"}), 0) << Log();
  const std::string log = Log();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(FactsOf(cases[i].at), before[i]);
    EXPECT_NE(log.find("\"" + cases[i].at.string() + "\" is not given to the group \"nogroup\": " + cases[i].why),
              std::string::npos)
        << log;
  }
}

// "nobody" is shared by unrelated daemons: it is refused as the service's
// account before anything changes, and an installation in place stays.
TEST_F(InstallTest, NobodyIsRefusedBeforeAnythingChanges) {
  ASSERT_EQ(Run({"install"}), 0) << Log();
  const std::string unit = ReadFile(UnitFile());
  fs::remove(Calls());
  struct stat folder {};
  ASSERT_EQ(stat(Common().c_str(), &folder), 0);
  setenv("VELDRANE_SERVICE_ACCOUNT", "nobody", 1);
  EXPECT_EQ(Run({"install"}), 255);
  EXPECT_NE(Log().find("the service account \"nobody\" is the one unrelated daemons share: the service needs an "
                       "account of its own"),
            std::string::npos)
      << Log();
  EXPECT_EQ(ReadFile(UnitFile()), unit);
  EXPECT_TRUE(CallLines().empty()) << ReadFile(Calls());
  struct stat after {};
  ASSERT_EQ(stat(Common().c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, folder.st_uid);
  EXPECT_EQ(after.st_mode, folder.st_mode);
}

// A container or chroot: systemctl is there, systemd does not run.
TEST_F(InstallTest, WithoutRunningSystemdOnlyEnableAndDisableAreCalled) {
  setenv("VELDRANE_SYSTEMD_RUNTIME", (dir_ / "no-such-folder").c_str(), 1);
  ASSERT_EQ(Run({"install"}), 0) << Log();
  ASSERT_EQ(Run({"install"}), 0) << Log();
  ASSERT_EQ(Run({"uninstall"}), 0) << Log();
  EXPECT_FALSE(fs::exists(UnitFile()));
  std::vector<std::string> systemctl;
  for (const auto& call : CallLines())
    if (call.rfind("systemctl ", 0) == 0) systemctl.push_back(call);
  const std::vector<std::string> expected{"systemctl enable veldrane.service", "systemctl disable veldrane.service",
                                          "systemctl enable veldrane.service", "systemctl disable veldrane.service"};
  EXPECT_EQ(systemctl, expected);
}

TEST_F(InstallTest, CreateStoreReplacesTheStoreUnlessItIsInUse) {
  // The console instance below runs as another account under root: the
  // store is that account's group's.
  if (geteuid() == 0) setenv("VELDRANE_SERVICE_GROUP", "nogroup", 1);
  ASSERT_EQ(Run({"createstore"}), 0) << Log();
  const ino_t first = Inode(StoreFile());
  ASSERT_NE(first, 0u);
  EXPECT_EQ(fs::file_size(StoreFile()), 41943040u);
  ASSERT_EQ(Run({"CREATESTORE"}), 0) << Log();
  const ino_t second = Inode(StoreFile());
  EXPECT_NE(second, first);

  // A running console instance maps the store: it is not pulled away.
  fs::remove(LogFile());
  ChildProcess console = Start({"NON_SERVICE", "LOGGING", "4"}, true);
  for (int i = 0; i < 800 && Log().find("CDataStore initialization finished") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(Run({"createStore", "LOGGING", "1"}), 255);
  EXPECT_EQ(Inode(StoreFile()), second);
  EXPECT_NE(Log().find("Error creating Datastore!"), std::string::npos) << Log();
  console.Send("q");
  EXPECT_EQ(console.Wait(), 0);
}

// In the folder of an earlier install (the account's, sticky, the group's
// to write) a member puts a link to root's file, a pipe, a folder with a
// file or a file of its own at the store's name: install puts a fresh store
// there, says what it replaced and succeeds; root's file stays as it was.
TEST_F(InstallTest, AMembersEntryAtTheStoresNameGivesWayToAFreshStore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: root's file and a member's steps";
  const std::optional<StandIn> account = UseStandInAccount();
  if (!account) GTEST_SKIP() << "no daemon/nogroup here";
  fs::create_directories(Common());
  ASSERT_EQ(chown(Common().c_str(), account->uid, account->gid), 0);
  ASSERT_EQ(chmod(Common().c_str(), S_ISGID | S_ISVTX | 0770), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  fs::create_directories(dir_ / "private");
  ASSERT_EQ(chmod((dir_ / "private").c_str(), 0700), 0);
  const fs::path victim = dir_ / "private" / "secret";
  WriteFile(victim, "root's own\n");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  const Facts victimBefore = FactsOf(victim);
  enum class Planted { Link, Pipe, FolderWithAFile, OwnFile };
  struct Case {
    const char* name;
    Planted planted;
    const char* said;
  };
  const Case cases[] = {
      {"a link to root's file", Planted::Link, "a link was at the store's name"},
      {"a pipe", Planted::Pipe, "a pipe was at the store's name"},
      {"a folder with a file", Planted::FolderWithAFile, "a folder was at the store's name"},
      {"the member's own file", Planted::OwnFile, "another user's file was at the store's name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StoreFile());
    fs::remove(LogFile());
    const std::string at = StoreFile().string();
    const std::string to = victim.string();
    const std::string inside = at + "/inside";
    ASSERT_TRUE(testsupport::RunAsMember(testsupport::kGroupMemberUid, [&] {
      switch (c.planted) {
        case Planted::Link: return symlink(to.c_str(), at.c_str()) == 0;
        case Planted::Pipe: return mkfifo(at.c_str(), 0666) == 0;
        case Planted::FolderWithAFile: {
          if (mkdir(at.c_str(), 0777) != 0) return false;
          const int file = open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          return file >= 0 && close(file) == 0;
        }
        case Planted::OwnFile: {
          const int file = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          return file >= 0 && close(file) == 0;
        }
      }
      return false;
    }));

    ASSERT_EQ(Run({"install", "LOGGING", "2"}), 0) << Log() << ReadFile(StandardError());
    const std::string log = Log();
    EXPECT_NE(log.find(std::string(c.said) + " \"" + at + "\"; it is "), std::string::npos) << log;
    EXPECT_NE(log.find("and a fresh store is in its place"), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, account->gid);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), CDataStore::STORE_SIZE);
    EXPECT_EQ(FactsOf(victim), victimBefore);
    // The member's folder, moved aside with what it holds.
    for (const auto& entry : fs::directory_iterator(Common()))
      if (entry.path().filename().string().rfind(CDataStore::STORE_NAME + std::string("."), 0) == 0)
        fs::remove_all(entry.path());
  }
}

// VELDRANE_COMMON_APPDATA names a folder through another user's link in a
// folder everyone may write (as /tmp), put there before root's install or
// createStore: neither follows it, both say why and fail, and the root-only
// folder it leads to keeps its owner, mode and (no) entries.
TEST_F(InstallTest, AMachineWideFolderBehindAnotherUsersLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: another user's link and root's folder";
  const fs::path drop = dir_ / "drop";
  fs::create_directories(drop);
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(drop.c_str(), 01777), 0);
  const fs::path victim = dir_ / "root-only";
  fs::create_directories(victim);
  ASSERT_EQ(chmod(victim.c_str(), 0700), 0);
  const std::string link = (drop / "common").string();
  const std::string to = victim.string();
  ASSERT_TRUE(testsupport::RunAsMember(kNobody, [&] { return symlink(to.c_str(), link.c_str()) == 0; }));
  setenv("VELDRANE_COMMON_APPDATA", link.c_str(), 1);
  for (const char* command : {"install", "createStore"}) {
    SCOPED_TRACE(command);
    fs::remove(StandardError());
    EXPECT_EQ(Run({command}), 255) << Log();
    const std::string why = "the machine-wide folder \"" + link + "\" is not used: \"" + link +
                            "\" is another user's link; nothing is made or changed there\n";
    EXPECT_NE(ReadFile(StandardError()).find(why), std::string::npos) << ReadFile(StandardError());
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_FALSE(fs::exists(UnitFile())) << "nothing was installed";
}

}  // namespace
