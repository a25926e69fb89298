// Console mode, the command line's log level and the service run as
// systemd would start it, all with the real program.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "GlobalMutex.h"
#include "HostTestUtil.h"
#include "Platform/FileLock.h"
#include "Support/ServiceAccount.h"

namespace {

constexpr char kAlreadyRunning[] = "Service already running! This instance will terminating now!\n";

class ConsoleTest : public HostTest {
 protected:
  // Started (under root as another account: it refuses root) and holding
  // the service mutex.
  ChildProcess StartConsole(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"NON_SERVICE"};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess child = Start(args, true);
    for (int i = 0; i < 800 && !GlobalMutexExists(L"VeldraneServiceDataStore"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(GlobalMutexExists(L"VeldraneServiceDataStore"));
    return child;
  }
};

TEST_F(ConsoleTest, RunsUntilQAfterOtherInput) {
  ChildProcess console = StartConsole();
  console.Send("x\ny\n  X Y\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(console.Running());
  console.Send("Q\n");
  EXPECT_EQ(console.Wait(), 0);
  EXPECT_FALSE(GlobalMutexExists(L"VeldraneServiceDataStore"));
}

// The store and the current-data path are open to the desktop users: the
// console mode does not run with root's rights behind them either, and says
// how to start it instead.
TEST_F(HostTest, ConsoleModeRefusesToRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string output;
  EXPECT_EQ(Run({"NON_SERVICE", "LOGGING", "4"}, &output), 78);
  EXPECT_NE(output.find("does not run as root"), std::string::npos) << output;
  EXPECT_NE(output.find("runuser -u veldrane-test-account -- "), std::string::npos) << output;
  EXPECT_NE(Log().find("ERROR \"Veldrane Service\" does not run as root"), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists(Common())) << "nothing made with root's rights";
  EXPECT_FALSE(GlobalMutexExists(L"VeldraneServiceDataStore"));
}

// The unit starts the service at its priority. Started without it by an
// account that may not raise its own, the console says so once as what it
// is; neither start writes an error, and the radio thread says once that it
// keeps that priority.
TEST_F(ConsoleTest, AHealthyStartWritesNoErrorWhateverItsPriority) {
  struct Case {
    const char* name;
    int nice;
    std::size_t said;  // lines on the priority
  };
  const Case cases[] = {{"at the priority the unit gives", -10, 0}, {"at the default priority", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Children take the nice value of the thread that starts them.
    struct OwnNice {
      int before = getpriority(PRIO_PROCESS, 0);
      bool set;
      explicit OwnNice(int nice) : set(setpriority(PRIO_PROCESS, 0, nice) == 0) {}
      ~OwnNice() { setpriority(PRIO_PROCESS, 0, before); }
    } nice(c.nice);
    if (!nice.set) {
      ADD_FAILURE() << "the test cannot take nice " << c.nice << (geteuid() == 0 ? "" : " (it needs root)");
      continue;
    }
    fs::remove(LogFile());
    ChildProcess console = StartConsole();
    console.Send("q\n");
    EXPECT_EQ(console.Wait(), 0);
    const std::string log = Log();
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
    EXPECT_EQ(log.find("falied"), std::string::npos) << log;
    std::size_t said = 0;
    for (auto at = log.find("its account may not raise it"); at != std::string::npos;
         at = log.find("its account may not raise it", at + 1))
      ++said;
    EXPECT_EQ(said, c.said) << log;
    // The radio thread's own priority needs a privilege no account of the
    // service has: said once, in the same words.
    const std::string radio = " STANDARD The radio thread runs at the service's priority (nice " +
                              std::to_string(c.nice) + "): raising it to the highest (nice -20) needs a privilege";
    const auto at = log.find(radio);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("The radio thread", at + radio.size()), std::string::npos) << log;
    EXPECT_EQ(log.find("THREAD_PRIORITY"), std::string::npos) << log;
    if (c.said) {
      EXPECT_NE(log.find(" STANDARD The service runs at its priority (nice 0)"), std::string::npos) << log;
    }
  }
}

TEST_F(ConsoleTest, StopsAtEndOfInputAndOnStopSignals) {
  for (const int how : {0, SIGTERM, SIGINT}) {
    SCOPED_TRACE(how);
    ChildProcess console = StartConsole();
    if (how == 0) console.CloseInput();
    else kill(console.pid, how);
    // A normal end, not death by the signal.
    EXPECT_EQ(console.Wait(), 0);
    EXPECT_FALSE(GlobalMutexExists(L"VeldraneServiceDataStore"));
  }
}

TEST_F(ConsoleTest, SecondInstanceEndsWithMinusTenMessageAndThreeBeeps) {
  ChildProcess first = StartConsole();
  ChildProcess second = Start({"non_service"}, true);
  const auto status = second.Wait();
  EXPECT_EQ(status, 246);  // -10
  EXPECT_EQ(second.ReadOutput(), std::string(kAlreadyRunning) + "\a\a\a");
  EXPECT_TRUE(first.Running());
  first.Send("q");
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(ConsoleTest, LoggingLevelFromAnywhereOnTheLine) {
  // Level 3 by default: the store's level-4 lines stay out.
  {
    ChildProcess console = Start({"NON_SERVICE"}, true);
    console.CloseInput();
    ASSERT_EQ(console.Wait(), 0);
    EXPECT_EQ(Log().find(" INFO "), std::string::npos) << Log();
  }
  fs::remove(LogFile());
  {
    ChildProcess console = Start({"NON_SERVICE", "LOGGING", "2", "x", "logging", "5"}, true);
    console.CloseInput();
    ASSERT_EQ(console.Wait(), 0);
    EXPECT_NE(Log().find(" INFO CDataStore ctor mode=service"), std::string::npos) << Log();
  }
  fs::remove(LogFile());
  fs::remove(StoreFile());
  // "LOGGING" first: no command word, so a service run, which nobody
  // started here: logged, and the program ends as a failed start without a
  // store.
  EXPECT_EQ(Run({"LOGGING", "6", "NON_SERVICE"}), 2);
  EXPECT_NE(Log().find("ERROR \"StartServiceCtrlDispatcher\" in \"int __cdecl wmain(int,wchar_t *[])\" falied with "
                       "LastError: 0x"),
            std::string::npos)
      << Log();
  EXPECT_FALSE(fs::exists(StoreFile()));
  // A trailing "LOGGING" switches the log off.
  fs::remove(LogFile());
  EXPECT_EQ(Run({"whatever", "LOGGING"}), 2);
  EXPECT_EQ(Log().find("StartServiceCtrlDispatcher"), std::string::npos) << Log();
}

// Started by hand without one of its words, the program is no service:
// nothing runs, it says which words it takes and how systemd runs it, and
// the start counts as failed.
TEST_F(HostTest, WithoutACommandWordItSaysItsWordsAndFails) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool toOutput;  // else to standard error, after why
  } cases[] = {
      {"no word", {}, false},
      {"--help", {"--help"}, true},
      {"-h", {"-h"}, true},
      {"another word", {"start"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(StandardError());
    fs::remove(LogFile());
    std::string output;
    EXPECT_EQ(Run(c.args, &output), 2);
    const std::string said = c.toOutput ? output : ReadFile(StandardError());
    EXPECT_EQ((c.toOutput ? ReadFile(StandardError()) : output), "");
    for (const char* word :
         {"install", "uninstall", "createStore", "NON_SERVICE", "LOGGING n", "runuser -u veldrane-test-account -- ",
          "VeldraneProService NON_SERVICE LOGGING 4", "sudo systemctl start veldrane.service"})
      EXPECT_NE(said.find(word), std::string::npos) << word << "\n" << said;
    EXPECT_EQ(said.find("was not started by systemd") == std::string::npos, c.toOutput) << said;
    // A start that did not happen is logged; a request for help is none.
    EXPECT_EQ(Log().find("StartServiceCtrlDispatcher") == std::string::npos, c.toOutput) << Log();
    EXPECT_FALSE(fs::exists(StoreFile()));
    EXPECT_FALSE(GlobalMutexExists(L"VeldraneServiceDataStore"));
  }
}

// A notify socket as systemd offers it.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    chmod(path.c_str(), 0666);
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  // Waits for a datagram holding `text`; every datagram read is kept.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      received_.emplace_back(buffer, static_cast<std::size_t>(n));
      if (received_.back().find(text) != std::string::npos) return true;
    }
    return false;
  }
  const std::vector<std::string>& received() const { return received_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool ok_ = false;
  std::vector<std::string> received_;
};

class ServiceRunTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // "install" made it for the service.
    fs::create_directories(Common());
    socket_ = std::make_unique<NotifySocket>(dir_ / "notify.sock");
    ASSERT_TRUE(socket_->ok());
    setenv("NOTIFY_SOCKET", (dir_ / "notify.sock").c_str(), 1);
  }
  std::unique_ptr<NotifySocket> socket_;
};

TEST_F(ServiceRunTest, ReportsReadyAndStopsOnSigtermAfterStopPending) {
  ChildProcess service = Start({"LOGGING", "4"}, true);
  ASSERT_TRUE(socket_->WaitFor("READY=1")) << Log();
  EXPECT_TRUE(GlobalMutexExists(L"VeldraneServiceDataStore"));
  // A console instance sees the running service.
  EXPECT_EQ(Start({"NON_SERVICE"}, true).Wait(), 246);

  kill(service.pid, SIGTERM);
  EXPECT_TRUE(socket_->WaitFor("STOPPING=1"));
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_TRUE(socket_->WaitFor("STATUS=Stopped"));
  const std::string log = Log();
  const auto stop = log.find("received SERVICE_CONTROL_STOP");
  const auto signal = log.find("received stop signal");
  ASSERT_NE(stop, std::string::npos) << log;
  EXPECT_LT(stop, signal);
  EXPECT_FALSE(GlobalMutexExists(L"VeldraneServiceDataStore"));
}

TEST_F(ServiceRunTest, SigintIsTheShutdownControl) {
  ChildProcess service = Start({"LOGGING", "4"}, true);
  ASSERT_TRUE(socket_->WaitFor("READY=1")) << Log();
  kill(service.pid, SIGINT);
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_NE(Log().find("received SERVICE_CONTROL_SHUTDOWN"), std::string::npos) << Log();
}

TEST_F(ServiceRunTest, EngineThatCannotStartIsReportedAndNeverReady) {
  // A store file the service may not open: the engine cannot come up.
  OpenToEveryone();
  WriteFile(StoreFile(), "not for the service");
  chmod(StoreFile().c_str(), 0);
  ChildProcess service = Start({}, true);
  // Refused, not restarted by the unit: it never runs without its store.
  EXPECT_EQ(service.Wait(std::chrono::seconds(20)), 78);
  EXPECT_TRUE(socket_->WaitFor("STATUS=Stopped", std::chrono::seconds(2)));
  EXPECT_NE(ReadFile(StandardError()).find("cannot be opened (the log says why): the service does not run"),
            std::string::npos)
      << ReadFile(StandardError());
  for (const auto& datagram : socket_->received()) EXPECT_EQ(datagram.find("READY=1"), std::string::npos);
  EXPECT_NE(Log().find("failed to create instance of CCommunicationService."), std::string::npos) << Log();
}

// A store file that is no store is set aside under a dated name, unchanged,
// and the service runs on a fresh one, saying so in its status.
TEST_F(ServiceRunTest, DamagedStoreIsSetAsideAndTheServiceRuns) {
  OpenToEveryone();
  WriteFile(StoreFile(), "not a store");
  chmod(StoreFile().c_str(), 0666);
  // The service's own file, as it makes the store: in the sticky folder
  // only its owner (or the folder's) may move it aside.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(StoreFile().c_str(), kNobody, kNobody), 0);
  }
  ChildProcess service = Start({}, true);
  ASSERT_TRUE(socket_->WaitFor("STATUS=Damaged data store kept as VeldraneServiceDataStore.")) << Log();
  ASSERT_TRUE(socket_->WaitFor("READY=1")) << Log();
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(Common()))
    if (entry.path().extension() == ".damaged") kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFile(kept.front()), "not a store");
  EXPECT_EQ(fs::file_size(StoreFile()), 41943040u);
  EXPECT_NE(Log().find("the stations must be registered again"), std::string::npos) << Log();
  kill(service.pid, SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
}

// While another process has the refused file open the service waits, says
// why, and still stops at once on SIGTERM, with a status that systemd does
// not restart (0).
TEST_F(ServiceRunTest, DamagedStoreOpenElsewhereIsWaitedFor) {
  OpenToEveryone();
  WriteFile(StoreFile(), "not a store");
  chmod(StoreFile().c_str(), 0666);
  Platform::FileLock user;
  ASSERT_TRUE(user.TryAcquire(StoreFile(), Platform::FileLock::Mode::Shared, false));
  ChildProcess service = Start({}, true);
  ASSERT_TRUE(socket_->WaitFor("STATUS=Damaged data store is open in another process")) << Log();
  EXPECT_EQ(ReadFile(StoreFile()), "not a store");
  kill(service.pid, SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  for (const auto& datagram : socket_->received()) EXPECT_EQ(datagram.find("READY=1"), std::string::npos);
  EXPECT_EQ(ReadFile(StoreFile()), "not a store");
  EXPECT_EQ(Log().find("kept as"), std::string::npos) << Log();
}

TEST_F(ServiceRunTest, RefusesToRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ChildProcess service = Start({});
  EXPECT_EQ(service.Wait(), 78);
  EXPECT_TRUE(socket_->WaitFor("STATUS=Refused to run as root", std::chrono::seconds(2)));
  EXPECT_FALSE(fs::exists(StoreFile()));
  EXPECT_NE(Log().find("does not run as root"), std::string::npos) << Log();
}

}  // namespace

namespace {

// Sanitizer builds leave crashes to the sanitizer's own report.
TEST_F(ConsoleTest, FatalSignalIsReportedWithABacktrace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer build";
#else
  ChildProcess console = StartConsole();
  kill(console.pid, SIGSEGV);
  int status = 0;
  ASSERT_EQ(waitpid(console.pid, &status, 0), console.pid);
  console.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
  const std::string text = ReadFile(StandardError());
  EXPECT_NE(text.find("VeldraneProService: fatal signal 11, backtrace:\n"), std::string::npos) << text;
#endif
}

}  // namespace
