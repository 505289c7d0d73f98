/*
 * Exercises a real watcher on files in a temporary folder, and the queue by itself on a fake
 * clock. The watcher tests change a file and then read the queue until the expected operation
 * turns up, since one change may give several events. They use only the common interface, so they
 * hold for whichever watcher New gives. An Error tests true when it carries a failure, hence
 * ASSERT_FALSE around a successful Add.
 */
#include "host/fswatch/fswatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "base/testutil/temp_dir.h"
#include "host/fswatch/queue.h"

namespace host::fswatch {
namespace {

using base::testutil::TempDir;

// The next item of the queue, waiting at most 30 s of real time (a guard, not a measurement).
Queue::Item NextItem(Watcher& w) {
  return w.queue().Wait(*base::RealClock(), base::RealClock()->Monotonic() + std::chrono::seconds(30));
}

// The next event whose operation has `op`, skipping others.
Event NextEventWith(Watcher& w, std::uint32_t op) {
  for (;;) {
    Queue::Item item = NextItem(w);
    auto* event = std::get_if<Event>(&item);
    // A timeout, an error or a closed queue all end the search; the empty event returned then also
    // fails the caller's check of the name.
    if (event == nullptr) {
      ADD_FAILURE() << "no event with " << OpString(op);
      return {};
    }
    if (event->op & op) return *event;
  }
}

std::unique_ptr<Watcher> NewWatcher() {
  auto w = New();
  EXPECT_TRUE(w) << w.error().message();
  return w ? std::move(*w) : nullptr;
}

TEST(FswatchTest, OpNamesComeFromTheBits) {
  const struct {
    std::uint32_t op;
    const char* want;
  } cases[] = {{kCreate, "CREATE"}, {kWrite, "WRITE"}, {kRemove, "REMOVE"}, {kRename, "RENAME"},
               {kChmod, "CHMOD"},   {kWrite | kChmod, "WRITE|CHMOD"},        {0, ""}};
  for (const auto& c : cases) EXPECT_EQ(OpString(c.op), c.want) << c.op;
}

TEST(FswatchTest, WritesModeChangesAndRemovalOfAWatchedFile) {
  TempDir dir("fswatch_test");
  const std::string path = dir.Write("cluster.pb", "one");
  auto w = NewWatcher();
  ASSERT_TRUE(w);
  ASSERT_FALSE(w->Add(path)) << path;
  dir.Write("cluster.pb", "two");
  EXPECT_EQ(NextEventWith(*w, kWrite).name, path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(NextEventWith(*w, kChmod).name, path);
  // Gives back write access before the removal; the extra CHMOD this may queue is skipped by the
  // search for kRemove.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  ASSERT_TRUE(std::filesystem::remove(path));
  EXPECT_EQ(NextEventWith(*w, kRemove).name, path);
}

TEST(FswatchTest, AFileReplacedByRenameIsWatchedAgainAfterAdd) {
  TempDir dir("fswatch_test");
  const std::string path = dir.Write("cluster.pb", "one");
  auto w = NewWatcher();
  ASSERT_TRUE(w);
  ASSERT_FALSE(w->Add(path));
  const std::string next = dir.Write("cluster.pb.new", "two");
  std::filesystem::rename(next, path);
  // The replaced file is gone: its watch ends with its removal.
  EXPECT_EQ(NextEventWith(*w, kRemove).name, path);
  // Add has to come after the REMOVE was read: adding the path earlier would move the watch to the
  // new file, and the old file's removal might never be reported.
  ASSERT_FALSE(w->Add(path));
  dir.Write("cluster.pb", "three");
  const Event event = NextEventWith(*w, kWrite);
  EXPECT_EQ(event.name, path);
  EXPECT_EQ(OpString(event.op), "WRITE");
}

// Events of one watcher arrive in the order they happened, so the first event after writing a
// removed path and then a watched one is the watched one's.
TEST(FswatchTest, RemovedPathsGiveNoEvents) {
  TempDir dir("fswatch_test");
  const std::string removed = dir.Write("metro.pb", "m"), kept = dir.Write("cluster.pb", "c");
  auto w = NewWatcher();
  ASSERT_TRUE(w);
  ASSERT_FALSE(w->Add(removed));
  ASSERT_FALSE(w->Add(kept));
  ASSERT_FALSE(w->Remove(removed));
  dir.Write("metro.pb", "m2");
  dir.Write("cluster.pb", "c2");
  // Takes the very next item instead of searching, because skipping events would hide one from the
  // removed path.
  Queue::Item item = NextItem(*w);
  ASSERT_TRUE(std::holds_alternative<Event>(item));
  EXPECT_EQ(std::get<Event>(item).name, kept);
  EXPECT_EQ(w->Remove(removed).message(), "fswatch: can't remove non-existent watch: " + removed);
}

TEST(FswatchTest, ErrorsAndClose) {
  TempDir dir("fswatch_test");
  auto w = NewWatcher();
  ASSERT_TRUE(w);
  const std::string missing = dir.Path("missing.pb");
  const base::Error err = w->Add(missing);
  EXPECT_TRUE(err.message().starts_with("fswatch: ")) << err.message();
  EXPECT_NE(err.message().find(missing), std::string::npos) << err.message();
  ASSERT_FALSE(w->Add(dir.Write("cluster.pb", "c")));
  w->Close();
  // Nothing touched the file after Add, so no event is queued ahead of Closed.
  EXPECT_TRUE(std::holds_alternative<Queue::Closed>(NextItem(*w)));
  // The file exists, so the refusal comes from the watcher being closed.
  EXPECT_TRUE(w->Add(dir.Path("cluster.pb")));
  w->Close();
}

TEST(FswatchQueueTest, WaitsOnTheClockAndGivesWhatIsQueuedBeforeClosed) {
  base::FakeClock clock;
  Queue q;
  // A deadline equal to the present time makes an empty, open queue give Timeout without the fake
  // clock moving.
  EXPECT_TRUE(std::holds_alternative<Queue::Timeout>(q.Wait(clock, clock.Monotonic())));
  q.Push(Event{"a", kWrite});
  q.Push(base::Error("broken"));
  q.Close();
  // The clock is never advanced to this deadline, so each Wait below must return because of what
  // the queue holds.
  const base::MonoTime later = clock.Monotonic() + std::chrono::hours(1);
  EXPECT_EQ(std::get<Event>(q.Wait(clock, later)).name, "a");
  EXPECT_EQ(std::get<base::Error>(q.Wait(clock, later)).message(), "broken");
  EXPECT_TRUE(std::holds_alternative<Queue::Closed>(q.Wait(clock, later)));
}

}  // namespace
}  // namespace host::fswatch
