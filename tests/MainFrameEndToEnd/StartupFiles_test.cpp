// The real desktop program started with files it cannot use, against the
// service on the simulated transceiver: a chart settings file, options file
// or alarm-event file that is a folder, unreadable or damaged never keeps it
// from reading its logger; a logger file it cannot read is told once and no
// record is lost for it; a database it cannot use, or an empty one beside
// the logger's files, is reported and kept as it was under a dated name, and
// the logger synchronised again on its channel finds its files. No file the
// program could not read is changed, and a damaged one is kept byte for byte
// under a dated name. The user's own link at the database's name refuses
// the start, names it and changes nothing; with the file itself put there
// the logger is read on. A store whose registry another process holds at the
// start is waited for, never taken for one without loggers.
// Files of mode 000 stay closed to a program started by root too
// (Support/FileAccess.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <regex>

#include "StartupFixture.h"
#include "Support/StoreLockHolder.h"
#include "VirtualDisplay.h"

namespace {

using namespace desktope2e;
using testsupport::ChildProcess;

// What a file or folder is, for a comparison before and after a run.
struct Snapshot {
  bool exists = false;
  bool folder = false;
  fs::perms mode = fs::perms::none;
  std::string bytes;  // a folder: the names in it
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const fs::path& path) {
  Snapshot s;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return s;
  s.exists = true;
  s.folder = fs::is_directory(status);
  s.mode = status.permissions();
  if (s.folder) {
    for (const auto& entry : fs::directory_iterator(path)) s.bytes += entry.path().filename().string() + "\n";
  } else {
    // A test that is not root reads a file of mode 000 by giving itself the
    // right for the moment.
    fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
    s.bytes = testsupport::ReadFile(path);
    fs::permissions(path, s.mode, fs::perm_options::replace);
  }
  return s;
}

std::vector<fs::path> KeptCopies(const fs::path& folder) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".damaged") kept.push_back(entry.path());
  return kept;
}

TEST_F(StartupFilesTest, FilesThatCannotBeUsedLeaveTheLoggerBeingRead) {
  enum class Damage { Folder, NoPermission, Garbage };
  struct Case {
    const char* name;
    const char* file;
    Damage damage;
    std::vector<std::string> logged;  // "%s" stands for the file's path
  };
  const Case cases[] = {
      {"chart settings a folder",
       "VeldranePro.chart",
       Damage::Folder,
       {"WARNING Graph::Load: cannot read %s: Is a directory", "Graph::Save: %s is not written"}},
      {"chart settings unreadable",
       "VeldranePro.chart",
       Damage::NoPermission,
       {"WARNING Graph::Load: cannot read %s: Permission denied", "Graph::Save: %s is not written"}},
      {"chart settings damaged",
       "VeldranePro.chart",
       Damage::Garbage,
       {"WARNING Graph::Load: %s is not valid", "Graph::Save: the damaged %s is kept as "}},
      {"options unreadable",
       "VeldranePro.xml",
       Damage::NoPermission,
       {"Options file \"%s\" cannot be read (Permission denied)", "Settings file \"%s\" is not written"}},
      {"options damaged",
       "VeldranePro.xml",
       Damage::Garbage,
       {"Options file \"%s\" is damaged (", "Settings file \"%s\" was damaged ("}},
      {"alarm events unreadable",
       "0_alarmevents.dat",
       Damage::NoPermission,
       {"Could not read alarm event file %s: Permission denied"}},
      {"alarm events a folder",
       "0_alarmevents.dat",
       Damage::Folder,
       {"Could not read alarm event file %s: Is a directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeginCase();
    if (c.damage == Damage::NoPermission && !ModesBindInChildren()) {
      ADD_FAILURE() << "a child of this test reads files of mode 000: the case cannot deny";
      continue;
    }
    StartService(true);
    if (HasFatalFailure()) return;
    PrepareData();
    const fs::path file = Data() / c.file;
    const std::string content = testsupport::ReadFile(file);
    switch (c.damage) {
      case Damage::Folder:
        fs::remove(file);
        fs::create_directories(file / "inside");
        break;
      case Damage::NoPermission: fs::permissions(file, fs::perms::none); break;
      case Damage::Garbage:
        // Cut off in the middle, as a crash while writing leaves it.
        testsupport::WriteFile(file, content.substr(0, content.size() / 2));
        break;
    }
    const Snapshot before = Take(file);
    const std::string oldRecords = testsupport::ReadFile(History());

    StartProgram(c.damage == Damage::NoPermission);
    EXPECT_TRUE(ReadsTheLogger(oldRecords)) << RunLog() << Output();
    // Unreadable options leave the log at its default level.
    if (std::string(c.file) != "VeldranePro.xml") {
      EXPECT_NE(RunLog().find("Reading started"), std::string::npos);
    }
    EXPECT_EQ(StopProgram(), 0) << Output();

    const std::string log = RunLog();
    for (std::string line : c.logged) {
      line.replace(line.find("%s"), 2, file.string());
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    const std::string boxes = testsupport::ReadFile(Boxes());
    if (std::string(c.file) == "0_alarmevents.dat") {
      EXPECT_EQ(Count(log, "Could not read alarm event file"), 1u) << "logged once per cause";
      // The user is told once, with the file and the reason.
      EXPECT_EQ(Count(boxes, "Data not read\t"), 1u) << boxes;
      EXPECT_EQ(Count(boxes, "\t16\n"), 1u) << boxes;
      EXPECT_NE(boxes.find("\n\n" + file.string() + "\n\n" +
                           (c.damage == Damage::Folder ? "Is a directory" : "Permission denied") + "\n\n"),
                std::string::npos)
          << boxes;
    } else {
      EXPECT_EQ(boxes, "");
    }
    EXPECT_EQ(log.find("Unhandled"), std::string::npos) << log;
    const std::vector<fs::path> kept = KeptCopies(Data());
    if (c.damage == Damage::Garbage) {
      // Kept byte for byte, and the program wrote its own file.
      EXPECT_EQ(kept.size(), 1u);
      if (kept.size() == 1) {
        EXPECT_TRUE(std::regex_match(kept[0].filename().string(),
                                     std::regex(std::string(c.file) + R"(\.\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.damaged)")))
            << kept[0];
        EXPECT_TRUE(Take(kept[0]) == before) << "the damaged file was changed";
      }
      EXPECT_NE(testsupport::ReadFile(file), before.bytes);
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_TRUE(Take(file) == before) << "a file the program could not read was changed";
    }
  }
}

// The user keeps the database on a larger disk and links it into the data
// folder: the start is refused with a box that names the link and says how
// to go on; the link, the database it leads to and the folder stay as they
// were, and the log of the refused start goes to the documents folder. With
// the database itself moved to its name, the next start reads the logger
// on into its files.
TEST_F(StartupFilesTest, TheUsersOwnLinkAtTheDatabaseIsRefusedAndLeftAsItIs) {
  BeginCase();
  StartService(true);
  if (HasFatalFailure()) return;
  PrepareData();
  const fs::path disk = machine_->Root() / "larger disk";
  fs::create_directories(disk);
  const fs::path database = Data() / "VeldranePro.db";
  const fs::path moved = disk / "VeldranePro.db";
  fs::rename(database, moved);
  fs::create_symlink(moved, database);
  // Each entry as lstat sees it, with a link's target or a file's bytes.
  const auto look = [](const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0) continue;
      std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " ";
      text += S_ISLNK(st.st_mode) ? fs::read_symlink(entry.path()).string() : testsupport::ReadFile(entry.path());
      entries[entry.path().filename().string()] = text;
    }
    return entries;
  };
  const std::map<std::string, std::string> data = look(Data());
  const std::map<std::string, std::string> onDisk = look(disk);
  struct stat was {};
  ASSERT_EQ(::stat(moved.c_str(), &was), 0);
  const std::string oldRecords = testsupport::ReadFile(History());

  StartProgram(false);
  const std::optional<int> exit = program_->Wait(120s);
  program_.reset();
  ASSERT_TRUE(exit.has_value()) << "the program did not end";
  EXPECT_EQ(*exit, 0) << Output();

  EXPECT_EQ(testsupport::ReadFile(Boxes()),
            "Error\tVeldrane Pro cannot use its data folder " + Data().string() +
                ": it opens only plain files of your own there, but what is at \"VeldranePro.db\" is yours and is a "
                "link, a pipe or another special file.\n\nVeldrane Pro has left it as it is and closes. Please put "
                "the file itself at that name (for a link, the file the link leads to), then start Veldrane Pro "
                "again.\t16\n");
  EXPECT_EQ(fs::read_symlink(database), moved);
  EXPECT_EQ(look(Data()), data) << "the data folder was changed";
  EXPECT_EQ(look(disk), onDisk) << "the database behind the link was changed";
  const std::string log = testsupport::ReadFile(machine_->Root() / "XDG_DOCUMENTS_DIR" / "VeldranePro.log");
  EXPECT_EQ(Count(log, "The data folder \"" + Data().string() +
                           "\" cannot be used (the program opens only plain files of the user's own there, and the "
                           "user's own \"VeldranePro.db\" (a link) is not one): the program ends"),
            1u)
      << log;

  // The way on the box names.
  fs::rename(moved, database);
  StartProgram(false);
  EXPECT_TRUE(ReadsTheLogger(oldRecords)) << RunLog() << Output();
  EXPECT_EQ(StopProgram(), 0) << Output();
  EXPECT_EQ(Count(testsupport::ReadFile(Boxes()), "\t16\n"), 1u) << testsupport::ReadFile(Boxes());
  // The user's database itself, neither replaced nor set aside.
  struct stat now {};
  ASSERT_EQ(::lstat(database.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_TRUE(KeptCopies(Data()).empty());
}

// A history file that is there but cannot be read when the program loads
// the logger: the user is told once, with the file and the reason, and the
// file stays exactly as it is. What the station sends meanwhile cannot be
// written either (told once too) and stays in the service's store; with the
// file readable again the next run writes all of it after the old records,
// each once and in order, and the store lets go of it.
TEST_F(StartupFilesTest, HistoryFileThatCannotBeReadIsToldAndNoRecordIsLost) {
  struct Case {
    const char* name;
    bool folder;  // else no permission
    const char* reason;
  };
  const Case cases[] = {{"a folder", true, "Is a directory"}, {"unreadable", false, "Permission denied"}};
  const auto held = [] {
    std::vector<CHistoryDataSet> records;
    CBackEndComu().PollHistoryData(records, kDevice);
    return records;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeginCase();
    if (!c.folder && !ModesBindInChildren()) {
      ADD_FAILURE() << "a child of this test reads files of mode 000: the case cannot deny";
      continue;
    }
    StartService(true);
    if (HasFatalFailure()) return;
    PrepareData();
    const fs::path file = History();
    const std::string oldRecords = testsupport::ReadFile(file);
    if (c.folder) {
      fs::remove(file);
      fs::create_directories(file / "inside");
    } else {
      fs::permissions(file, fs::perms::none);
    }
    const Snapshot before = Take(file);

    StartProgram(!c.folder);
    // The day's records reached the program, which could not write them.
    EXPECT_TRUE(
        WaitUntil([&] { return testsupport::ReadFile(Boxes()).find("Data not saved\t") != std::string::npos; }, 300s))
        << RunLog() << Output();
    EXPECT_EQ(StopProgram(), 0) << Output();
    const std::string boxes = testsupport::ReadFile(Boxes());
    EXPECT_EQ(Count(boxes, "Data not read\t"), 1u) << boxes;
    EXPECT_NE(boxes.find("Data not read\tThe logger's recorded data could not be read from the file\n\n" +
                         file.string() + "\n\n" + c.reason + "\n\n"),
              std::string::npos)
        << boxes;
    EXPECT_EQ(Count(boxes, "Data not saved\t"), 1u) << boxes;
    EXPECT_EQ(Count(RunLog(), "Could not read history file " + file.string() + ": " + c.reason), 1u) << RunLog();
    EXPECT_TRUE(Take(file) == before) << "a file the program could not read was changed";
    const std::vector<CHistoryDataSet> waiting = held();
    EXPECT_FALSE(waiting.empty()) << "the records wait in the store";

    // Readable again: the next run writes what waited.
    if (c.folder) {
      fs::remove_all(file);
      testsupport::WriteFile(file, oldRecords);
    } else {
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    ASSERT_EQ(testsupport::ReadFile(file), oldRecords);
    fs::remove(Boxes());
    StartProgram(false);
    EXPECT_TRUE(WaitUntil(
        [&] {
          return testsupport::ReadFile(file).size() >= oldRecords.size() + waiting.size() * kRecordSize &&
                 held().empty();
        },
        300s))
        << RunLog() << Output();
    EXPECT_EQ(StopProgram(), 0) << Output();
    EXPECT_EQ(testsupport::ReadFile(Boxes()), "");
    const std::string now = testsupport::ReadFile(file);
    ASSERT_GE(now.size(), oldRecords.size() + waiting.size() * kRecordSize);
    EXPECT_EQ(now.compare(0, oldRecords.size(), oldRecords), 0) << "the old records stay as they were";
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      CHistoryDataSet record;
      record.FromFileRecord(reinterpret_cast<const unsigned char*>(now.data()) + oldRecords.size() + i * kRecordSize);
      EXPECT_EQ(record.Timestamp(), waiting[i].Timestamp()) << "record " << i;
    }
    EXPECT_EQ((now.size() - oldRecords.size()) % kRecordSize, 0u);
  }
}

// However the options file is damaged, the program starts on what it could
// read and shows the logger the database and the store know, without a
// first-time configuration: it reads the logger on into its files. A file
// it could not read stays as it was, a damaged one is kept under a dated
// name, and otherwise the options saved at the end name the logger shown.
TEST_F(StartupFilesTest, DamagedOptionsStillShowTheLoggerTheDatabaseAndTheStoreKnow) {
  enum class After { Kept, Untouched, Rewritten };
  struct Case {
    const char* name;
    bool modesBind;
    After after;
    const char* logged;  // "%s" stands for the file's path; empty: nothing
    void (*damage)(const fs::path&);
  };
  const Case cases[] = {
      {"cut short", false, After::Kept, "Options file \"%s\" is damaged (",
       [](const fs::path& f) {
         const std::string bytes = testsupport::ReadFile(f);
         testsupport::WriteFile(f, bytes.substr(0, bytes.size() / 2));
       }},
      {"bytes flipped", false, After::Kept, "Options file \"%s\" is damaged (",
       [](const fs::path& f) {
         std::string bytes = testsupport::ReadFile(f);
         for (std::size_t i = 10; i < bytes.size(); i += 17) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
         testsupport::WriteFile(f, bytes);
       }},
      {"random bytes", false, After::Kept, "Options file \"%s\" is damaged (",
       [](const fs::path& f) {
         std::mt19937 random(5);
         std::string bytes(testsupport::ReadFile(f).size(), '\0');
         for (char& b : bytes) b = static_cast<char>(random());
         testsupport::WriteFile(f, bytes);
       }},
      {"empty", false, After::Rewritten, "", [](const fs::path& f) { testsupport::WriteFile(f, ""); }},
      {"zeros", false, After::Rewritten, "",
       [](const fs::path& f) { testsupport::WriteFile(f, std::string(testsupport::ReadFile(f).size(), '\0')); }},
      // XML without an element: neither read nor written.
      {"no element", false, After::Untouched, "",
       [](const fs::path& f) { testsupport::WriteFile(f, "<?xml version=\"1.0\"?>\r\n<!-- -->\r\n"); }},
      {"a folder", false, After::Untouched, "Options file \"%s\" cannot be read (Is a directory)",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directories(f / "inside");
       }},
      {"unreadable", true, After::Untouched, "Options file \"%s\" cannot be read (Permission denied)",
       [](const fs::path& f) { fs::permissions(f, fs::perms::none); }},
      // Still XML: one byte of the language changed.
      {"a language the program does not have", false, After::Rewritten,
       "Options file \"%s\" names the language 1032, which the program does not have: 1033 is used",
       [](const fs::path& f) {
         std::string bytes = testsupport::ReadFile(f);
         bytes[bytes.find("1033") + 3] = '2';
         testsupport::WriteFile(f, bytes);
       }},
      // Still XML: the selected logger's channel changed to one without a logger.
      {"a channel without a logger", false, After::Rewritten, "",
       [](const fs::path& f) {
         std::string bytes = testsupport::ReadFile(f);
         const std::string from = "_CurrentChannel value=\"0\"";
         bytes.replace(bytes.find(from), from.size(), "_CurrentChannel value=\"8\"");
         testsupport::WriteFile(f, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeginCase();
    if (c.modesBind && !ModesBindInChildren()) {
      ADD_FAILURE() << "a child of this test reads files of mode 000: the case cannot deny";
      continue;
    }
    StartService(true);
    if (HasFatalFailure()) return;
    PrepareData();
    const fs::path file = machine_->OptionsFile();
    c.damage(file);
    const Snapshot before = Take(file);
    const std::string oldRecords = testsupport::ReadFile(History());

    StartProgram(c.modesBind);
    // Read on into its files: the logger was loaded at the start, so no
    // first-time configuration was opened.
    EXPECT_TRUE(ReadsTheLogger(oldRecords)) << RunLog() << Output();
    EXPECT_EQ(StopProgram(), 0) << Output();

    const std::string log = RunLog();
    if (*c.logged) {
      std::string line = c.logged;
      line.replace(line.find("%s"), 2, file.string());
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("Unhandled"), std::string::npos) << log;
    EXPECT_EQ(testsupport::ReadFile(Boxes()), "");
    const std::vector<fs::path> kept = KeptCopies(Data());
    EXPECT_EQ(kept.size(), c.after == After::Kept ? 1u : 0u);
    if (c.after == After::Kept && kept.size() == 1) {
      EXPECT_TRUE(Take(kept[0]) == before) << "the damaged file was changed";
    }
    if (c.after == After::Untouched) {
      EXPECT_TRUE(Take(file) == before) << "a file the program could not read was changed";
    } else {
      const std::string saved = testsupport::ReadFile(file);
      EXPECT_NE(saved.find("<_CurrentChannel value=\"0\" />"), std::string::npos) << saved;
      EXPECT_NE(saved.find("<_LangID value=\"1033\" />"), std::string::npos) << saved;
    }
  }
}

// Another process holds the store's registry ("Guards->Settings") from
// before the launch for 10 s, past the making of the window: the start
// waits for it, says so in its log, opens no first-time configuration, and
// once the lock is let go shows the logger of the last session and reads
// it on into its files.
TEST_F(StartupFilesTest, ARegistryHeldAtTheStartIsWaitedForAndTheLoggerRead) {
  BeginCase();
  StartService(true);
  if (HasFatalFailure()) return;
  PrepareData();
  const std::string oldRecords = testsupport::ReadFile(History());
  std::optional<testsupport::StoreLockHolder> holder;
  holder.emplace(CDataStore::LOCK_SETTINGS, machine_->Root() / "lock-holder.out");
  ASSERT_TRUE(holder->Holds()) << holder->Said();
  const auto launched = std::chrono::steady_clock::now();
  StartProgram(false);
  EXPECT_TRUE(WaitUntil([&] { return RunLog().find("The start waits") != std::string::npos; }, 120s))
      << RunLog() << Output();
  std::this_thread::sleep_until(launched + 10s);
  EXPECT_EQ(holder->Release(), 0);
  holder.reset();
  EXPECT_TRUE(ReadsTheLogger(oldRecords)) << RunLog() << Output();
  EXPECT_EQ(StopProgram(), 0) << Output();
  const std::string log = RunLog();
  EXPECT_NE(log.find("which loggers it knows is not known"), std::string::npos) << log;
  EXPECT_NE(log.find("Reading started"), std::string::npos) << log;
  EXPECT_EQ(log.find("Unhandled"), std::string::npos) << log;
  EXPECT_EQ(testsupport::ReadFile(Boxes()), "");
  const std::string saved = testsupport::ReadFile(machine_->OptionsFile());
  EXPECT_NE(saved.find("<_CurrentChannel value=\"0\" />"), std::string::npos) << saved;
}

// An empty database without any logger's file beside it is what a first
// start leaves that got no further: the next start is a first start again,
// told nothing, and opens the first-time configuration.
TEST_F(StartupFilesTest, EmptyDatabaseOfAFirstStartThatGotNoFurtherStartsAsTheFirstTime) {
  BeginCase();
  StartService(false);
  if (HasFatalFailure()) return;
  fs::create_directories(Data());
  const fs::path db = Data() / "VeldranePro.db";
  testsupport::WriteFile(db, "");
  // The first-time configuration asks the service for its idle interval;
  // until the program does, the store holds another.
  CBackEndComu link;
  link.SetCommModeInterval(77);
  StartProgram(false);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const StoreAnswer<unsigned> interval = link.ReadCommModeInterval();
        return interval.Read() && interval.Value() == 4095;
      },
      120s))
      << RunLog() << Output();
  EXPECT_EQ(StopProgram(), 0) << Output();
  EXPECT_EQ(testsupport::ReadFile(Boxes()), "");
  EXPECT_TRUE(KeptCopies(Data()).empty());
  EXPECT_GT(fs::file_size(db), 0u) << "the tables are made";
  EXPECT_EQ(RunLog().find("cannot be used"), std::string::npos) << RunLog();
}

// A damaged database, a folder in its place, one this user cannot read and
// write, or an empty one beside the logger's files is kept as it was under a
// dated name and a new one made; the user is told once. The logger,
// synchronised again on its channel by its user (through the X server),
// finds its files where they were and the program reads it on into them.
TEST_F(StartupFilesTest, DatabaseItCannotUseIsKeptAndTheLoggerSynchronisedAgainFindsItsFiles) {
  const fs::path xvfb = testsupport::FindProgram("Xvfb");
  const fs::path xdotool = testsupport::FindProgram("xdotool");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed: nobody can synchronise the logger again";
  if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed: nobody can press Synchronize";
  struct Case {
    const char* name;
    const char* reason;
    bool modesBind;
    void (*damage)(const fs::path&);
  };
  const Case cases[] = {
      {"random first 4 KiB", "file is not a database", false,
       [](const fs::path& db) {
         std::mt19937 random(22);
         std::string bytes = testsupport::ReadFile(db);
         for (std::size_t i = 0; i < 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
         testsupport::WriteFile(db, bytes);
       }},
      {"cut short", "database disk image is malformed", false, [](const fs::path& db) { fs::resize_file(db, 8192); }},
      {"a folder", "Is a directory", false,
       [](const fs::path& db) {
         fs::remove(db);
         fs::create_directories(db / "inside");
       }},
      {"unreadable", "Permission denied", true, [](const fs::path& db) { fs::permissions(db, fs::perms::none); }},
      // Not a first start: the logger's files lie beside it.
      {"empty", "it is empty, although the data folder holds the files of loggers", false,
       [](const fs::path& db) { fs::resize_file(db, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeginCase();
    if (c.modesBind && !ModesBindInChildren()) {
      ADD_FAILURE() << "a child of this test reads files of mode 000: the case cannot deny";
      continue;
    }
    VirtualDisplay display(xvfb, machine_->Root() / "xvfb.out");
    ASSERT_FALSE(display.Name().empty()) << testsupport::ReadFile(machine_->Root() / "xvfb.out");
    StartService(false);
    if (HasFatalFailure()) return;
    {
      // The station is in reach at once: three seconds of preamble do.
      CDataStore store(false);
      ASSERT_TRUE(store.IsOpen());
      store.setPreambleDuration(3000);
    }
    PrepareData();
    const fs::path db = Data() / "VeldranePro.db";
    c.damage(db);
    const Snapshot damaged = Take(db);
    const std::string oldRecords = testsupport::ReadFile(History());
    const Snapshot events = Take(Data() / "0_alarmevents.dat");

    StartProgram(c.modesBind, display.Name());
    bool searching = false;
    for (int attempt = 0; attempt < 3 && !searching; ++attempt) {
      ASSERT_TRUE(PressSynchronize(xdotool, display.Name(), machine_->Root() / "xdotool.out"))
          << testsupport::ReadFile(machine_->Root() / "xdotool.out") << RunLog();
      searching = WaitUntil(
          [&] { return rig_->Registered() || RunLog().find("Synchronize device") != std::string::npos; }, 60s);
    }
    ASSERT_TRUE(searching) << "Synchronize was not pressed\n" << RunLog();
    ASSERT_TRUE(WaitUntil([&] { return rig_->Registered(); }, 180s)) << RunLog();
    EXPECT_TRUE(ReadsTheLogger(oldRecords)) << RunLog() << Output();
    EXPECT_EQ(StopProgram(), 0) << Output();

    const std::vector<fs::path> kept = KeptCopies(Data());
    EXPECT_EQ(kept.size(), 1u);
    const fs::path keptAs = kept.empty() ? fs::path() : kept[0];
    EXPECT_TRUE(std::regex_match(keptAs.filename().string(),
                                 std::regex(R"(VeldranePro\.db\.\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.damaged)")))
        << keptAs;
    EXPECT_TRUE(Take(keptAs) == damaged) << "the damaged database was changed";
    const std::string boxes = testsupport::ReadFile(Boxes());
    EXPECT_EQ(boxes.rfind("Database problem\tThe database " + db.string() + " cannot be used (" + c.reason +
                              ").\n\nIt is kept unchanged as " + keptAs.string() +
                              ", and Veldrane Pro continues with a new, empty database.",
                          0),
              0u)
        << boxes;
    EXPECT_EQ(Count(boxes, "\t48\n"), 1u) << "one warning box";
    EXPECT_NE(RunLog().find("it is kept as \"" + keptAs.string() + "\""), std::string::npos) << RunLog();
    EXPECT_TRUE(Take(Data() / "0_alarmevents.dat") == events);
    // The new database holds the logger again, on its channel.
    const Device stored = DeviceRepository(Database::Connect(db)).GetByChannel(0);
    EXPECT_TRUE(stored.IsValid());
    EXPECT_EQ(stored.ProductionID(), static_cast<int>(kDevice));
  }
}

}  // namespace
