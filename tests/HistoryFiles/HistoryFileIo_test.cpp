// The per-logger files, read back with the test's own decoder.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <functional>
#include <locale>
#include <regex>
#include <thread>

#include "HistoryFilesTestSupport.h"
#include "HistoryMerge.h"

using namespace HistoryTest;

namespace {

// Keeps the model's lists beside the files and sends each batch through both, so that a difference
// between the memory and the file functions shows. The lists start empty; a test that begins with
// stored files must load them before its first Merge.
class MergeFiles : public Fixture {
 protected:
  // The model's order of calls for one batch, with the filter option on.
  void Merge(std::vector<CHistoryDataSet> newSets, std::vector<CAlarmEvent> newEvents) {
    std::vector<CHistoryDataSet> updates;
    // Splits the batch: records that change a stored one move to updates, and newSets keeps those
    // to append. In the first poll below, six records become one update (minute 2) and two appends
    // (minutes 5 and 6); the identical minute 1, the invalid record and the earlier of the two for
    // minute 5 drop out.
    FilterNewHistory(history_, newSets, updates);
    UpdateHistoryInMemory(history_, updates);
    AppendHistoryInMemory(history_, newSets, true);
    EXPECT_TRUE(UpdateHistoryInFile(WPath("1_history.dat"), updates));
    EXPECT_TRUE(AppendHistoryToFile(WPath("1_history.dat"), newSets));
    RemoveInvalidAlarmEvents(newEvents);
    // A batch without valid events must not touch the event file, nor search the history for
    // marks.
    if (newEvents.empty()) return;
    // Storing in the file comes before the memory and the marks, because it can add the flags
    // already stored to the events in newEvents, and the later steps should work with these.
    EXPECT_TRUE(StoreAlarmEventsInFile(WPath("1_alarmevents.dat"), newEvents));
    StoreAlarmEventsInMemory(events_, newEvents);
    // The marks come after the append, since an event often belongs to a record of the same batch:
    // the event of minute 5 in the first poll marks a record that was written just above.
    EXPECT_TRUE(MarkAlarmsInHistoryFile(WPath("1_history.dat"), newEvents));
    MarkAlarmsInHistory(history_, newEvents);
  }

  // The history file holds exactly the in-memory list.
  void ExpectFileMatchesMemory() {
    const auto file = ReadHistoryFile(Path("1_history.dat"));
    // The sizes must be equal before the loop, which indexes both lists with one counter.
    ASSERT_EQ(file.size(), history_.size());
    for (std::size_t i = 0; i < file.size(); ++i) {
      SCOPED_TRACE(i);
      unsigned char expected[84];
      history_[i].ToFileRecord(expected);
      // The decoder gives raw ticks, so the list's time is compared through its file form, whose
      // first eight bytes are the ticks.
      EXPECT_EQ(file[i].ticks, Get<std::int64_t>(expected));
      for (unsigned c = 0; c < 9; ++c) {
        EXPECT_EQ(file[i].temperature[c], history_[i].Temperature(c));
        EXPECT_EQ(file[i].humidity[c], history_[i].Humidity(c));
      }
      EXPECT_EQ(file[i].flags, history_[i].AlarmFlags().to_ulong());
    }
    const auto events = ReadEventFile(Path("1_alarmevents.dat"));
    ASSERT_EQ(events.size(), events_.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].channel, events_[i].Channel());
      EXPECT_EQ(events[i].flags, events_[i].AlarmFlags().to_ulong());
    }
  }

  // Returns the first record of that minute, pointing into the caller's vector, so the vector must
  // outlive the result. A missing record is reported here, but the caller still has to check for
  // null before using it.
  const FileHistory* Find(const std::vector<FileHistory>& file, int minute) {
    for (const auto& r : file)
      if (r.ticks == Ticks(minute)) return &r;
    ADD_FAILURE() << "no record at minute " << minute;
    return nullptr;
  }

  std::vector<CHistoryDataSet> history_;
  std::vector<CAlarmEvent> events_;
};

}  // namespace

// Follows one logger's files through two polls, the first of which has to repair, update, append
// and mark at once.
TEST_F(MergeFiles, TwoPollsOnRealFiles) {
  // Stored: minutes 0-4, minute 2 marked for channel 3; the last append was
  // cut short by a crash, leaving 5 bytes of a record.
  WriteHistoryFile(Path("1_history.dat"), {Record(0, 1), Record(1, 1), Record(2, 1, 0x8), Record(3, 1), Record(4, 1)},
                   5);
  // This event is the source of the mark in the stored record: channel 3 sets bit 3, which is 0x8.
  std::vector<CAlarmEvent> storedEvent = {Event(2, 3, 0x1)};
  ASSERT_TRUE(StoreAlarmEventsInFile(WPath("1_alarmevents.dat"), storedEvent));
  ASSERT_TRUE(LoadHistoryFile(WPath("1_history.dat"), history_));
  ASSERT_TRUE(LoadAlarmEventFile(WPath("1_alarmevents.dat"), events_));
  // The 5 stray bytes are no record, so the loader gives the five whole ones.
  ASSERT_EQ(history_.size(), 5u);

  // Of the six events the empty one is dropped and five are stored. Minute 2, channel 3 joins the
  // stored event, the second event of minute 5, channel 1 joins the first, and three remain to
  // append: minutes 5, 6 and 9.
  Merge({Record(5, 10), Record(1, 1), Record(2, 99), Record(5, 11), InvalidRecord(), Record(6, 0)},
        {Event(5, 1, 0x1), Event(2, 3, 0x2), Event(6, 10, 0x1), Event(5, 1, 0x4), Event(9, 2, 0x1), CAlarmEvent()});

  {
    const auto file = ReadHistoryFile(Path("1_history.dat"));
    // The file had 5 * 84 + 5 = 425 bytes. The append has to cut it back to 420 first, or the new
    // records would start 5 bytes late and be unreadable; with two more records it has 588.
    EXPECT_EQ(std::filesystem::file_size(Path("1_history.dat")), 7u * 84);
    ASSERT_EQ(file.size(), 7u);
    for (int m = 0; m < 7; ++m) EXPECT_EQ(file[static_cast<std::size_t>(m)].ticks, Ticks(m)) << "shifted at " << m;
    EXPECT_EQ(file[2].temperature[0], 99.0f);
    EXPECT_EQ(file[2].flags, 0x8u) << "the update kept the stored alarm flag";
    EXPECT_EQ(file[5].temperature[0], 11.0f) << "the later of two records at one time";
    // Channel 1 sets bit 1, which is 0x2. The two events of this minute share the channel and so
    // the one mark.
    EXPECT_EQ(file[5].flags, 0x2u);
    EXPECT_EQ(file[6].flags, 0x0u) << "channel 10 marks nothing";

    const auto events = ReadEventFile(Path("1_alarmevents.dat"));
    // The stored event and three appended ones.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].ticks, Ticks(2));
    EXPECT_EQ(events[0].channel, 3);
    // The stored 0x1 and the new 0x2 combined.
    EXPECT_EQ(events[0].flags, 0x3u) << "updated in place with both flags";
    EXPECT_EQ(events[1].ticks, Ticks(5));
    EXPECT_EQ(events[1].channel, 1);
    // 0x1 and 0x4 combined.
    EXPECT_EQ(events[1].flags, 0x5u) << "two events at one time and channel became one";
    // Channel 10 has no bit in a history record, but its event is still kept in the event file.
    EXPECT_EQ(events[2].channel, 10);
    EXPECT_EQ(events[3].ticks, Ticks(9));
  }
  ExpectFileMatchesMemory();
  EXPECT_TRUE(LogHas("ended in 5 bytes of an incomplete record, cut back to 420 bytes"));
  EXPECT_TRUE(LogHas("DETAIL Updating dataset 2010-02-01T10:02:00"));
  EXPECT_TRUE(LogHas("INFO Updated 1 datasets in history file " + Path("1_history.dat").string()));
  EXPECT_TRUE(LogHas("INFO Appending 2 history datasets to file " + Path("1_history.dat").string()));
  EXPECT_TRUE(LogHas("DETAIL Stored 5 alarm events in file " + Path("1_alarmevents.dat").string() + " in "));
  // The second event of minute 5 counts as an update of the first, although both came in the same
  // batch: with minute 2 that makes two.
  EXPECT_TRUE(LogHas(", updated 2, appended 3"));
  EXPECT_TRUE(LogHas("Alarm event (2010-02-01T10:06:00) has invalid channel 10, not marked in history file"));
  EXPECT_TRUE(LogHas("WARNING History dataset to update (2010-02-01T10:09:00) not found in history file"));
  // The file and the memory report the missing minute 9 separately. The line end in this text
  // keeps it from matching the file's message, which goes on after "not found".
  EXPECT_TRUE(LogHas("WARNING History dataset to update (2010-02-01T10:09:00) not found\r\n"));

  // Second poll: the file's order is now known, lookups binary-search.
  Merge({Record(3, 50), Record(7, 0)}, {Event(7, 0, 0x1), Event(3, 4, 0x1), Event(3, 4, 0x2)});
  const auto file = ReadHistoryFile(Path("1_history.dat"));
  ASSERT_EQ(file.size(), 8u);
  EXPECT_EQ(file[3].temperature[0], 50.0f);
  // Channel 4 sets bit 4, 0x10. Both events of minute 3 lead to this one mark.
  EXPECT_EQ(file[3].flags, 0x10u);
  EXPECT_EQ(file[7].flags, 0x1u);
  ExpectFileMatchesMemory();

  // Reads the file back with the program's own loader, after the test's decoder has checked the
  // bytes.
  std::vector<CHistoryDataSet> reloaded;
  ASSERT_TRUE(LoadHistoryFile(WPath("1_history.dat"), reloaded));
  ASSERT_EQ(reloaded.size(), history_.size());
  for (std::size_t i = 0; i < reloaded.size(); ++i) EXPECT_TRUE(reloaded[i].IsIdentical(history_[i])) << i;
}

TEST_F(MergeFiles, AlarmEventFileCreatedThenRepairedBeforeAppending) {
  const auto path = Path("2_alarmevents.dat");
  std::vector<CAlarmEvent> first = {Event(0, 1, 0x1), Event(1, 2, 0x2)};
  EXPECT_TRUE(StoreAlarmEventsInFile(WPath("2_alarmevents.dat"), first));
  EXPECT_EQ(ReadEventFile(path).size(), 2u);

  { std::ofstream(path, std::ios::binary | std::ios::app) << "12345"; }
  // The first event is new and must be appended, which is what makes the call repair the tail; the
  // second finds its stored counterpart.
  std::vector<CAlarmEvent> second = {Event(2, 3, 0x4), Event(0, 1, 0x8)};
  EXPECT_TRUE(StoreAlarmEventsInFile(WPath("2_alarmevents.dat"), second));
  // The stored 0x1 and the new 0x8 give 0x9, handed back in the caller's vector. Merge relies on
  // this.
  EXPECT_EQ(second[1].AlarmFlags().to_ulong(), 0x9u) << "the new event took over the stored flags";
  const auto events = ReadEventFile(path);
  // Two whole records are 88 bytes; the 5 stray ones go and the new event follows as the third.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].flags, 0x9u);
  EXPECT_EQ(events[2].ticks, Ticks(2));
  EXPECT_EQ(events[2].channel, 3);
  EXPECT_TRUE(LogHas("ended in 5 bytes of an incomplete record, cut back to 88 bytes"));

  // An update in place alone leaves stray bytes where they are.
  { std::ofstream(path, std::ios::binary | std::ios::app) << "xy"; }
  // This event is already stored, so nothing is appended: the file keeps its 3 * 44 bytes and the
  // two stray ones.
  std::vector<CAlarmEvent> third = {Event(2, 3, 0x1)};
  EXPECT_TRUE(StoreAlarmEventsInFile(WPath("2_alarmevents.dat"), third));
  EXPECT_EQ(std::filesystem::file_size(path), 3u * 44 + 2);
}

// A logger's files are made for the user alone, whatever the umask: others
// never get a descriptor of them.
TEST_F(MergeFiles, NewFilesAreTheUsersAloneWhateverTheUmask) {
  // With a umask of 0 nothing is masked, so the mode found below is the one the files were created
  // with. The destructor puts the old umask back even if an ASSERT leaves the test early.
  struct Umask {
    mode_t before = ::umask(0);
    ~Umask() { ::umask(before); }
  } open;
  ASSERT_TRUE(AppendHistoryToFile(WPath("3_history.dat"), {Record(0, 1)}));
  std::vector<CAlarmEvent> events = {Event(0, 1, 0x1)};
  ASSERT_TRUE(StoreAlarmEventsInFile(WPath("3_alarmevents.dat"), events));
  for (const char* name : {"3_history.dat", "3_alarmevents.dat"}) {
    struct stat st {};
    ASSERT_EQ(::stat(Path(name).c_str(), &st), 0) << name;
    // The mask also covers the set-id and sticky bits, so the mode must be 0600 exactly.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

TEST_F(MergeFiles, FileLookupFindsFirstRecordInFileOrder) {
  const auto path = Path("3_history.dat");
  const auto wpath = WPath("3_history.dat");
  // Decodes the file anew at each call, so it sees what the last write left. The index is a place
  // in the file, not a minute.
  auto temperatureAt = [&](std::size_t i) { return ReadHistoryFile(path).at(i).temperature[0]; };

  // Out of order with a repeated time stamp (written with the option off).
  WriteHistoryFile(path, {Record(0, 0), Record(2, 0), Record(1, 0), Record(1, 0)});
  // Minute 1 stands at places 2 and 3, behind minute 2. A binary search cannot be relied on in
  // this order; the file has to be scanned from the front, which finds place 2.
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(1, 5)}));
  EXPECT_EQ(temperatureAt(2), 5.0f);
  EXPECT_EQ(temperatureAt(3), 0.0f);

  // In order: learnt once, then binary-searched; repeated time stamps too.
  WriteHistoryFile(path, {Record(0, 0), Record(1, 0), Record(1, 0), Record(2, 0), Record(3, 0)});
  // Minute 1 is at places 1 and 2. A binary search may hit either, so it must go on to the first
  // of equal times, as a scan would.
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(1, 6)}));
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(3, 6)}));
  EXPECT_TRUE(AppendHistoryToFile(wpath, {Record(4, 0)}));
  // Minute 4 was appended by the call before and sits at place 5. Asking for it before minute 0
  // also shows that the batch need not be in time order.
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(4, 6), Record(0, 6)}));
  EXPECT_EQ(temperatureAt(1), 6.0f);
  EXPECT_EQ(temperatureAt(2), 0.0f);
  EXPECT_EQ(temperatureAt(0), 6.0f);
  EXPECT_EQ(temperatureAt(4), 6.0f);
  EXPECT_EQ(temperatureAt(5), 6.0f);

  // Our own append out of order makes it a file to scan.
  EXPECT_TRUE(AppendHistoryToFile(wpath, {Record(1, 0)}));
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(1, 7)}));
  EXPECT_EQ(temperatureAt(1), 7.0f);
  EXPECT_EQ(temperatureAt(6), 0.0f);
}

TEST_F(MergeFiles, FileChangedByOthersIsLookedAtAfresh) {
  const auto path = Path("4_history.dat");
  const auto wpath = WPath("4_history.dat");
  auto temperatureAt = [&](std::size_t i) { return ReadHistoryFile(path).at(i).temperature[0]; };
  const std::vector<CHistoryDataSet> inOrder = {Record(0, 0), Record(1, 0), Record(2, 0), Record(3, 0),
                                                Record(4, 0), Record(5, 0), Record(6, 0)};
  // Here minute m is at place 6 - m, so a search that still believes in ascending order goes the
  // wrong way.
  const std::vector<CHistoryDataSet> reversed(inOrder.rbegin(), inOrder.rend());

  // Learnt to be in order, then rewritten in place by someone else: same
  // size, another order.
  WriteHistoryFile(path, inOrder);
  // This update is there to make the code look at the file and learn its order.
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(6, 1)}));
  // The rewritten file has the same size, so its time of change must differ. The pause takes it
  // past the clock's tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  WriteHistoryFile(path, reversed);
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(1, 8), Record(9, 8)}));
  // Minute 1 is at place 6 - 1 = 5 in the reversed file.
  EXPECT_EQ(temperatureAt(5), 8.0f);
  EXPECT_TRUE(LogHas("Dataset to update (2010-02-01T10:09:00) not found in history file"));
  EXPECT_EQ(ReadHistoryFile(path).size(), 7u) << "a record not found is not added";

  // Renamed over (as after a deletion): another file.
  WriteHistoryFile(path, inOrder);
  // Marking learns the file's order as updating does.
  EXPECT_TRUE(MarkAlarmsInHistoryFile(wpath, {Event(6, 1, 1)}));
  WriteHistoryFile(Path("new"), reversed);
  // The rename puts a different file at the same path, with the same size and the other order.
  std::filesystem::rename(Path("new"), path);
  EXPECT_TRUE(MarkAlarmsInHistoryFile(wpath, {Event(2, 4, 1)}));
  // Minute 2 is at place 6 - 2 = 4, and channel 4 sets 0x10.
  EXPECT_EQ(ReadHistoryFile(path).at(4).flags, 0x10u);

  // Grown by someone else: the new record is found.
  WriteHistoryFile(path, inOrder);
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(0, 2)}));
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    unsigned char b[84];
    // A second minute 3, behind minute 6 at place 7, breaks the ascending order. The update must
    // still go to the first one at place 3 and leave place 7 at 0.
    Record(3, 0).ToFileRecord(b);
    out.write(reinterpret_cast<const char*>(b), 84);
  }
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(3, 9)}));
  EXPECT_EQ(temperatureAt(3), 9.0f);
  EXPECT_EQ(temperatureAt(7), 0.0f);
}

TEST_F(MergeFiles, MissingFilesAreReportedNotCreated) {
  const auto wpath = WPath("none_history.dat");
  const auto update = UpdateHistoryInFile(wpath, {Record(0, 1), Record(1, 1)});
  EXPECT_FALSE(update);
  // The numbers are places in the batch that was passed in, so the caller can keep exactly these
  // records for a later try.
  EXPECT_EQ(update.unwritten, (std::vector<std::size_t>{0, 1}));
  const auto mark = MarkAlarmsInHistoryFile(wpath, {Event(0, 10, 1), Event(0, 1, 1)});
  EXPECT_FALSE(mark);
  // Channel 10 is dropped and not listed, else the caller would try it again without end. The
  // valid event at place 1 waits for the file.
  EXPECT_EQ(mark.unwritten, (std::vector<std::size_t>{1})) << "an event that can never be marked is not pending";
  EXPECT_FALSE(std::filesystem::exists(Path("none_history.dat")));

  // Nothing to do succeeds without touching anything.
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {}));
  EXPECT_TRUE(AppendHistoryToFile(wpath, {}));
  std::vector<CAlarmEvent> none;
  EXPECT_TRUE(StoreAlarmEventsInFile(WPath("none_alarmevents.dat"), none));
  EXPECT_FALSE(std::filesystem::exists(Path("none_alarmevents.dat")));

  // A folder that is not there: the append fails as a whole.
  const auto append = AppendHistoryToFile(WPath("missing/1_history.dat"), {Record(0, 1)});
  EXPECT_FALSE(append);
  EXPECT_EQ(append.unwritten, (std::vector<std::size_t>{0}));
}

TEST_F(MergeFiles, FullDiskFailsWholeAppendAndKeepsFileWhole) {
  // These 168 bytes already exceed the limit of 100 set below, so an append cannot add a single
  // byte.
  WriteHistoryFile(Path("1_history.dat"), {Record(0, 0), Record(1, 0)});
  std::vector<CAlarmEvent> stored = {Event(0, 1, 1)};
  ASSERT_TRUE(StoreAlarmEventsInFile(WPath("1_alarmevents.dat"), stored));

  // A child process with a file-size limit plays the full disk.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // GoogleTest's results in the child would not reach the parent, so the child reports through its
  // exit code alone.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Writing past 100 bytes now fails with an error. Without the ignored SIGXFSZ above, the
    // signal would end the child instead.
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // A bit is set when an expected failure did happen, so 3 means that both calls behaved as
    // wanted and 0 that neither did.
    int failures = 0;
    const auto append = AppendHistoryToFile(WPath("1_history.dat"), {Record(2, 0), Record(3, 0)});
    if (!append && append.unwritten == std::vector<std::size_t>{0, 1}) failures |= 1;
    // Places 0 and 2 merge into one new event and place 3 is another, so two records are to be
    // appended; place 1 updates the stored one. The first new record alone would fit, 44 + 44 =
    // 88, but the append counts as a whole and both stay pending.
    std::vector<CAlarmEvent> events = {Event(1, 1, 1), Event(0, 1, 2), Event(1, 1, 4), Event(7, 2, 1)};
    const auto store = StoreAlarmEventsInFile(WPath("1_alarmevents.dat"), events);
    // 44 + 2 * 44 > 100: the appends fail, the update in place does not.
    if (!store && store.unwritten == std::vector<std::size_t>{0, 2, 3}) failures |= 2;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to look at.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(std::filesystem::file_size(Path("1_history.dat")), 2u * 84) << "cut back to whole records";
  const auto events = ReadEventFile(Path("1_alarmevents.dat"));
  ASSERT_EQ(events.size(), 1u);
  // The stored 0x1 and the 0x2 of the update in place, which lies within the limit.
  EXPECT_EQ(events[0].flags, 0x3u);

  // Written later, the pending records land where they belong.
  EXPECT_TRUE(AppendHistoryToFile(WPath("1_history.dat"), {Record(2, 0), Record(3, 0)}));
  // No rest of the failed try is left in between, so minute 3 is at place 3.
  EXPECT_EQ(ReadHistoryFile(Path("1_history.dat")).at(3).ticks, Ticks(3));
}

TEST_F(MergeFiles, LogNumbersStayClassicUnderGermanLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied, because later setlocale calls may overwrite the string that the pointer refers to.
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
    GTEST_SKIP() << "no German locale";
  // C++ streams take their format from the global std::locale and the C functions from setlocale,
  // so both are set to German.
  std::locale::global(std::locale(std::setlocale(LC_ALL, nullptr)));
  std::vector<CAlarmEvent> events = {Event(0, 1, 1)};
  EXPECT_TRUE(StoreAlarmEventsInFile(WPath("1_alarmevents.dat"), events));
  std::vector<CAlarmEvent> memory;
  StoreAlarmEventsInMemory(memory, events);
  // The C locale is restored after this line, not before it, because setting a named global
  // std::locale sets the C locale as well.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, saved.c_str());
  const std::string log = Log();
  // The pattern wants a point and six decimals. Under the German locale an unprotected stream
  // would print a comma.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(alarmevents\.dat in [0-9]+\.[0-9]{6} s, updated 0, appended 1)")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(in memory in [0-9]+\.[0-9]{6} s)"))) << log;
}

TEST_F(MergeFiles, LoadReportsProgressPerThousand) {
  std::vector<CHistoryDataSet> records;
  for (int m = 0; m < 2500; ++m) records.push_back(Record(m, static_cast<float>(m)));
  // A tail of 83 bytes is one short of a record and must count neither in the total nor as a
  // record.
  WriteHistoryFile(Path("h.dat"), records, 83);
  std::vector<std::pair<unsigned, unsigned>> calls;
  std::vector<CHistoryDataSet> loaded;
  ASSERT_TRUE(
      LoadHistoryFile(WPath("h.dat"), loaded, [&](unsigned n, unsigned total) { calls.emplace_back(n, total); }));
  // The first report comes before any record is read, then one per thousand. There is none at
  // 2500, so a progress display must not wait for the total.
  EXPECT_EQ(calls, (std::vector<std::pair<unsigned, unsigned>>{{0, 2500}, {1000, 2500}, {2000, 2500}}));
  ASSERT_EQ(loaded.size(), 2500u);
  EXPECT_TRUE(loaded[2499].IsIdentical(records[2499]));

  EXPECT_FALSE(LoadHistoryFile(WPath("absent.dat"), loaded));
  std::vector<CAlarmEvent> events;
  EXPECT_FALSE(LoadAlarmEventFile(WPath("absent.dat"), events));
  // The failed load of the absent file left the caller's list as it was.
  EXPECT_EQ(loaded.size(), 2500u);
}

// The loader learns why a history file gave no records: none there, a
// folder (which opens for reading), or read whole.
TEST_F(MergeFiles, LoadSaysWhyAHistoryFileGaveNoRecords) {
  WriteHistoryFile(Path("h.dat"), {Record(0, 1.0f)});
  std::filesystem::create_directories(Path("folder.dat") / "inside");
  const std::pair<const char*, int> cases[] = {{"h.dat", 0}, {"absent.dat", ENOENT}, {"folder.dat", EISDIR}};
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    std::vector<CHistoryDataSet> loaded;
    LoadedFile info;
    // Starts with a value that no case expects, so a successful load has to set the 0 itself.
    info.error = -1;
    EXPECT_EQ(LoadHistoryFile(WPath(name), loaded, {}, info), error == 0);
    EXPECT_EQ(info.error, error);
    EXPECT_EQ(loaded.size(), error == 0 ? 1u : 0u);
  }
}

// The alarm events load all or nothing, and a file that cannot be read says
// why instead of passing for an empty one.
TEST_F(MergeFiles, AlarmEventsThatCannotBeReadAreAFailureWithTheReason) {
  std::vector<CAlarmEvent> events;
  int error = 0;
  EXPECT_FALSE(LoadAlarmEventFile(WPath("absent.dat"), events, &error));
  EXPECT_EQ(error, ENOENT);
  std::filesystem::create_directories(Path("folder.dat"));
  // Opening a folder for reading works and only reading from it fails, so this case needs a check
  // of its own.
  EXPECT_FALSE(LoadAlarmEventFile(WPath("folder.dat"), events, &error));
  EXPECT_EQ(error, EISDIR);
  EXPECT_TRUE(events.empty());
  {
    std::ofstream out(Path("e.dat"), std::ios::binary);
    for (const CAlarmEvent& e : {Event(0, 1, 1), Event(5, 2, 4)}) {
      unsigned char b[CAlarmEvent::kFileRecordSize];
      e.ToFileRecord(b);
      out.write(reinterpret_cast<const char*>(b), sizeof b);
    }
  }
  ASSERT_TRUE(LoadAlarmEventFile(WPath("e.dat"), events, &error));
  // The variable still holds EISDIR from the failed load, so success must reset it.
  EXPECT_EQ(error, 0);
  EXPECT_EQ(events.size(), 2u);
}

// --- places known from the caller's list ---------------------------------------

// The caller's places are taken only while the file is as the caller last
// knew it and each record is at its place; otherwise the file is searched
// and the caller learns that its list no longer is the file.
TEST_F(MergeFiles, KnownPlacesAreTakenOnlyWhileTheFileIsAsKnown) {
  const auto path = Path("5_history.dat");
  const auto wpath = WPath("5_history.dat");
  std::vector<CHistoryDataSet> stored;
  for (int m = 0; m < 10; ++m) stored.push_back(Record(m, 0));
  std::vector<CHistoryDataSet> swapped = stored;
  std::swap(swapped[4], swapped[5]);
  struct Case {
    const char* name;
    // Runs after loading and before the writes. It gets the caller's knowledge too, so that a case
    // can renew the stamp to hide its change.
    std::function<void(KnownFile&)> change;  // by another program, after loading
    bool stillAgrees;
  };
  const Case cases[] = {
      {"unchanged", [](KnownFile&) {}, true},
      {"grown by another program",
       [&](KnownFile&) {
         std::ofstream out(path, std::ios::binary | std::ios::app);
         unsigned char b[84];
         Record(20, 0).ToFileRecord(b);
         out.write(reinterpret_cast<const char*>(b), 84);
       },
       false},
      {"replaced by a file with two records swapped",
       [&](KnownFile&) {
         WriteHistoryFile(Path("new"), swapped);
         std::filesystem::rename(Path("new"), path);
       },
       false},
      // The file's stamp can look as before when the change falls within
      // the clock's tick; the record at the place tells.
      {"two records swapped in place, the stamp as before",
       [&](KnownFile& known) {
         WriteHistoryFile(path, swapped);
         // Taking the stamp again makes the file look unchanged, so only comparing the record's
         // time can help: place 4 now holds minute 5.
         ASSERT_TRUE(ReadFileStamp(wpath, known.stamp));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has left its writes, and perhaps another order, in the file.
    WriteHistoryFile(path, stored);
    std::vector<CHistoryDataSet> list;
    LoadedFile loaded;
    ASSERT_TRUE(LoadHistoryFile(wpath, list, {}, loaded));
    ASSERT_TRUE(loaded.known.agrees);
    ASSERT_EQ(loaded.known.records, 10u);
    KnownFile known = loaded.known;
    c.change(known);

    // Minute m is at place m of the list.
    EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(4, 44), Record(7, 77)}, {4, 7}, known));
    // Channel 12 marks nothing, and does not turn the result into a failure.
    EXPECT_TRUE(MarkAlarmsInHistoryFile(wpath, {Event(5, 2, 1), Event(6, 12, 1)}, {5, 6}, known));
    const auto file = ReadHistoryFile(path);
    for (int m = 0; m < 10; ++m) {
      // Looked up by minute, because in the swapped files minutes 4 and 5 are at each other's
      // places.
      const FileHistory* r = Find(file, m);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->temperature[0], m == 4 ? 44.0f : m == 7 ? 77.0f : 0.0f) << m;
      // Channel 2 sets bit 2, which is 4.
      EXPECT_EQ(r->flags, m == 5 ? 4u : 0u) << m;
    }
    EXPECT_EQ(known.agrees, c.stillAgrees);
    if (c.stillAgrees) {
      FileStamp now;
      ASSERT_TRUE(ReadFileStamp(wpath, now));
      // The caller's own writes change the file's stamp. Had it not been renewed, the next call
      // would take them for another program's and search the file again.
      EXPECT_EQ(known.stamp, now) << "kept up to date with the writes";
      EXPECT_EQ(known.records, 10u);
    }
  }

  // The list may hold records the file does not have yet (memory first):
  // a place after the file's records is not in the file.
  WriteHistoryFile(path, stored);
  std::vector<CHistoryDataSet> list;
  LoadedFile loaded;
  ASSERT_TRUE(LoadHistoryFile(wpath, list, {}, loaded));
  KnownFile known = loaded.known;
  // The file has places 0 to 9, so place 10 is not read but reported as not found. That does not
  // spoil what is known, as the append below still agrees.
  EXPECT_TRUE(UpdateHistoryInFile(wpath, {Record(10, 5), Record(3, 3)}, {10, 3}, known));
  EXPECT_TRUE(LogHas("Dataset to update (2010-02-01T10:10:00) not found in history file"));
  EXPECT_EQ(ReadHistoryFile(path).size(), 10u);
  EXPECT_EQ(ReadHistoryFile(path).at(3).temperature[0], 3.0f);
  EXPECT_TRUE(AppendHistoryToFile(wpath, {Record(10, 5)}, known));
  EXPECT_TRUE(known.agrees);
  // The append went through the same knowledge, so its count moves from 10 to 11.
  EXPECT_EQ(known.records, 11u);
  // A write that fails leaves the caller not knowing.
  const FileWriteResult failed = AppendHistoryToFile(WPath("no/such/folder.dat"), {Record(11, 0)}, known);
  EXPECT_FALSE(failed);
  // After a failure it is open what the file holds, so the places must not be used until it is
  // loaded again.
  EXPECT_FALSE(known.agrees);
}

// The same rule for events, which are found by time and channel through an index into the caller's
// list.
TEST_F(MergeFiles, KnownEventsAreTakenOnlyWhileTheFileIsAsKnown) {
  const auto path = Path("5_alarmevents.dat");
  const auto wpath = WPath("5_alarmevents.dat");
  // Writes the records straight to the file without the functions under test, as another program
  // would.
  auto writeEvents = [](const std::filesystem::path& to, const std::vector<CAlarmEvent>& events) {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    for (const auto& e : events) {
      unsigned char b[44];
      e.ToFileRecord(b);
      out.write(reinterpret_cast<const char*>(b), 44);
    }
  };
  const std::vector<CAlarmEvent> stored = {Event(2, 1, 1), Event(6, 3, 1), Event(8, 0, 1)};
  struct Case {
    const char* name;
    std::function<void(KnownFile&)> change;
    bool stillAgrees;
  };
  const Case cases[] = {
      {"unchanged", [](KnownFile&) {}, true},
      {"an event put in front by another program",
       [&](KnownFile&) {
         // The new event in front moves the others back by one, so the known place 1 of minute 6
         // now holds minute 2.
         writeEvents(path, {Event(1, 5, 8), stored[0], stored[1], stored[2]});
       },
       false},
      {"two events swapped in place, the stamp as before",
       [&](KnownFile& known) {
         writeEvents(path, {stored[1], stored[0], stored[2]});
         // The renewed stamp hides the swap, so the event at the known place has to be compared.
         ASSERT_TRUE(ReadFileStamp(wpath, known.stamp));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeEvents(path, stored);
    std::vector<CAlarmEvent> list;
    KnownFile known;
    ASSERT_TRUE(LoadAlarmEventFile(wpath, list, known));
    ASSERT_TRUE(known.agrees);
    AlarmEventIndex index;
    // Built before the change, so the index describes the file as it was loaded.
    index.Build(list);
    c.change(known);

    // Two events join the stored one of minute 6, channel 3: 0x1, 0x2 and 0x8 give 0xB. The two of
    // minute 7, channel 1 become one new event with 0x1 and 0x4, which is 0x5.
    std::vector<CAlarmEvent> batch = {Event(6, 3, 2), Event(7, 1, 1), Event(7, 1, 4), Event(6, 3, 8)};
    EXPECT_TRUE(StoreAlarmEventsInFile(wpath, batch, list, index, known));
    // Collects the flags of each match instead of the first, so an event appended a second time
    // shows up as an extra element.
    auto flagsOf = [&](int minute, int channel) {
      std::vector<std::uint32_t> flags;
      for (const FileEvent& e : ReadEventFile(path))
        if (e.ticks == Ticks(minute) && e.channel == channel) flags.push_back(e.flags);
      return flags;
    };
    EXPECT_EQ(flagsOf(6, 3), std::vector<std::uint32_t>{0xBu});
    EXPECT_EQ(flagsOf(7, 1), std::vector<std::uint32_t>{0x5u});
    EXPECT_EQ(flagsOf(2, 1), std::vector<std::uint32_t>{0x1u});
    EXPECT_EQ(flagsOf(8, 0), std::vector<std::uint32_t>{0x1u});
    EXPECT_EQ(known.agrees, c.stillAgrees);
    if (c.stillAgrees) {
      // The three loaded events and the one appended for minute 7.
      EXPECT_EQ(known.records, 4u);
    }
  }
}
