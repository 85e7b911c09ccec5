/*
 * Checks that a dispatch identifier can reach the printer at most once, using a journal on disk
 * that holds one file per dispatch. Most tests send a request through print_matrix with a fake
 * print system, then compare three things: the answer, the calls the printer saw and the entry
 * left on disk. Others call record_dispatch directly, where just the journal is of interest. File
 * system errors come from a fault hook that is asked at each journal step, or from a real tmpfs
 * that is full or read-only. The tests share a fixture with a scratch directory, except the last,
 * which works on environment variables.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "backends/fake.h"
#include "journal.h"
#include "print_matrix.h"
#include "support.h"

namespace ilvara::matrix {
namespace {

namespace fs = std::filesystem;

// Gives each test its own scratch tree and removes it afterwards, so that an identifier spent in
// one test is still unused in the next.
class Journal : public testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and remove_all clears what an aborted
  // run with the same id left. Nothing is created here: the journal code has to make the whole
  // path itself, which the flush test relies on.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ilvara-journal-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    journal_ = dir_ / "ru.ilvara.control" / "matrix-dispatch";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Counts regular files at any depth, since entries lie in shard directories. A journal that was
  // never made counts as 0; without that check the iterator would throw.
  std::size_t entries() const {
    if (!fs::exists(journal_)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(journal_)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  fs::path dir_, journal_;
};

// A fake print system with one installed printer, whose name the test requests use. The match is
// exact, letter case included. Each instance has its own call counts, so a new one stands for a
// restarted process.
struct Printer : printer::FakePrintSystem {
  Printer() { printers = {{u"Zebra ZD420"}}; }
};

const std::string kPackage = test::package_json(26).dump();

TEST_F(Journal, entry_layout_and_content) {
  const std::string id = "3F2A9C1E-0B4D-4C6E-8A10-5D7E9F001122";
  MatrixRequest r = test::request_for(kPackage, id);
  ASSERT_TRUE(record_dispatch(journal_, r.intentId, r.dispatchId, r.payloadSha256).ok());
  // The shard is the first two characters of the identifier, and the path is in lower case
  // although the request was in upper case.
  const fs::path entry = journal_ / "3f" / "3f2a9c1e-0b4d-4c6e-8a10-5d7e9f001122.dispatch";
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, r.intentId + "\n" + r.payloadSha256 + "\n");
  // The length fits 36 characters of intent, 64 hex digits of SHA-256 and two line ends: 36 + 1 +
  // 64 + 1 = 102. The dispatch identifier is in the file name, not in the content.
  EXPECT_EQ(content.size(), 102u);
}

TEST_F(Journal, one_dispatch_reaches_the_printer_once_in_any_letter_case_and_across_restarts) {
  const std::string lower = "3f2a9c1e-0b4d-4c6e-8a10-5d7e9f001122";
  {
    Printer ps;
    ASSERT_TRUE(print_matrix(ps, journal_, test::request_for(kPackage, lower)).ok());
  }
  // A new process: a fresh print system, the same directory on the disk.
  for (std::string id : {lower, std::string("3F2A9C1E-0B4D-4C6E-8A10-5D7E9F001122")}) {
    Printer ps;
    auto r = print_matrix(ps, journal_, test::request_for(kPackage, id));
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), unknown("Это задание уже передавалось в нативную печать. Автоматический повтор запрещён"));
    // The refusal comes before the printer is opened, so a repeat has no effect on the device.
    EXPECT_EQ(ps.count("OpenPrinterW"), 0u);
  }
  // Both spellings lead to the same file; a second entry would mean that letter case can get round
  // the refusal.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Journal, failures_before_the_journal_leave_no_entry_and_the_id_can_be_sent_again) {
  Printer ps;
  ps.printers = {{u"zebra zd420"}};  // only the letter case differs
  auto r = print_matrix(ps, journal_, test::request_for(kPackage));
  ASSERT_FALSE(r.ok());
  // The printer name is checked before the journal is written, so this refusal costs nothing and
  // the identifier stays usable.
  EXPECT_EQ(r.error(), rejected("Выберите установленный принтер"));
  EXPECT_EQ(entries(), 0u);

  Printer fixed;
  // request_for without an identifier gives the same dispatch again, so this success shows that
  // the first attempt did not spend it.
  EXPECT_TRUE(print_matrix(fixed, journal_, test::request_for(kPackage)).ok());
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Journal, a_failure_after_the_journal_spends_the_identifier) {
  Printer driver_fault;
  // The device context is created after the entry is written, so this failure comes too late to
  // give the identifier back.
  driver_fault.failures["CreateDCW"] = printer::win::kErrorAccessDenied;
  auto first = print_matrix(driver_fault, journal_, test::request_for(kPackage));
  ASSERT_FALSE(first.ok());
  // The first answer is rejected even though the entry stays. The code alone therefore does not
  // tell whether the same identifier can be sent again.
  EXPECT_EQ(first.error().code, FailureCode::rejected);

  Printer ps;
  auto again = print_matrix(ps, journal_, test::request_for(kPackage));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, FailureCode::unknown);
  EXPECT_EQ(ps.jobs_started, 0);
}

// The journal is keyed by the dispatch, not the intent: a deliberate reprint needs a new dispatch
// identifier and is then let through.
TEST_F(Journal, two_dispatches_of_one_intent_both_print) {
  Printer ps;
  EXPECT_TRUE(print_matrix(ps, journal_, test::request_for(kPackage, "00000000-0000-0000-0000-000000000001")).ok());
  EXPECT_TRUE(print_matrix(ps, journal_, test::request_for(kPackage, "00000000-0000-0000-0000-000000000002")).ok());
  EXPECT_EQ(ps.jobs_started, 2);
}

// Sixteen threads race for one entry, so a check followed by a separate create would let more than
// one through. The two spellings must meet in the same file for the counts to come out as 1 and
// 15.
TEST_F(Journal, concurrent_calls_with_one_dispatch_let_exactly_one_through) {
  constexpr int kThreads = 16;
  Printer ps;
  std::atomic<int> printed{0}, refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Half of them write the identifier in upper case.
      const std::string id = i % 2 ? "ABCDEF01-2345-6789-ABCD-EF0123456789" : "abcdef01-2345-6789-abcd-ef0123456789";
      // Built before the wait, so that the threads enter print_matrix as close together as
      // possible once go is set.
      const MatrixRequest r = test::request_for(kPackage, id);
      while (!go) std::this_thread::yield();
      auto result = print_matrix(ps, journal_, r);
      if (result.ok()) {
        ++printed;
      } else if (result.error() ==
                 unknown("Это задание уже передавалось в нативную печать. Автоматический повтор запрещён")) {
        ++refused;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(printed.load(), 1);
  // A thread that fails in some other way raises neither counter, so this also shows that the
  // losers all got the same answer.
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_EQ(ps.jobs_started, 1);
  EXPECT_EQ(entries(), 1u);
}

// Every way the file system can fail the journal: the answer and its code, no printer touched, and
// whether the entry is there afterwards (an entry that exists spends the dispatch).
TEST_F(Journal, every_file_system_failure_is_answered_and_nothing_prints) {
  // In the table below, rejected goes with no entry on disk and unknown with something at the
  // entry's path. That split tells the caller whether the dispatch may be sent again.
  const PrintFailure kOpen = rejected("Не удалось открыть журнал заданий");
  const PrintFailure kAlready = unknown("Это задание уже передавалось в нативную печать. Автоматический повтор запрещён");
  const PrintFailure kSave = rejected("Не удалось сохранить журнал задания");
  const PrintFailure kUnconfirmed = unknown("Не удалось подтвердить запись журнала. Не повторяйте печать автоматически");
  const MatrixRequest req = test::request_for(kPackage);
  const fs::path entry = journal_entry(journal_, req.dispatchId);
  const fs::path shard = entry.parent_path();
  // Builds a hook that returns the given errno at one step and 0, meaning carry on, at the others.
  // With a path in only, the step fails for that path alone; an empty one matches any. Capturing
  // by copy lets the hook outlive this call.
  auto fail_at = [](JournalStep step, int error, fs::path only = {}) -> JournalFault {
    return [=](JournalStep s, const fs::path& p) { return s == step && (only.empty() || p == only) ? error : 0; };
  };
  auto shard_made = [&] { fs::create_directories(shard); };
  // What must be at the entry's path after the call: nothing, the same type of object as arranged
  // before it, or a regular file that the call made itself.
  enum class After { none, unchanged, exists };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    JournalFault fault;
    PrintFailure failure;
    After entry;
  };
  // Directory flushes happen for several directories in one call, so those two cases name the path
  // that is to fail. The entry is already written by then, which is why it remains.
  const Case cases[] = {
      {"a file where the journal's directory should be",
       [&] { fs::create_directories(journal_.parent_path()); std::ofstream(journal_) << "x"; }, {}, kOpen, After::none},
      {"the directory cannot be made (no space)", [] {}, fail_at(JournalStep::make_directories, ENOSPC), kOpen, After::none},
      {"the entry exists as a file", [&] { shard_made(); std::ofstream(entry) << "x"; }, {}, kAlready, After::unchanged},
      {"the entry exists as a directory", [&] { fs::create_directories(entry / "blocked"); }, {}, kAlready, After::unchanged},
      {"the entry exists as a symlink to nowhere", [&] { shard_made(); fs::create_symlink(dir_ / "elsewhere", entry); },
       {}, kAlready, After::unchanged},
      {"the entry exists as a symlink to a file",
       [&] { shard_made(); std::ofstream(dir_ / "target") << "x"; fs::create_symlink(dir_ / "target", entry); }, {},
       kAlready, After::unchanged},
      {"disk full at create-new", [] {}, fail_at(JournalStep::create_entry, ENOSPC), kSave, After::none},
      {"the directory read-only", [] {}, fail_at(JournalStep::create_entry, EROFS), kSave, After::none},
      {"access denied in the directory", [] {}, fail_at(JournalStep::create_entry, EACCES), kSave, After::none},
      {"disk full at the write", [] {}, fail_at(JournalStep::write_entry, ENOSPC), kUnconfirmed, After::exists},
      {"fsync of the entry fails (EIO)", [] {}, fail_at(JournalStep::flush_entry, EIO), kUnconfirmed, After::exists},
      {"fsync of its directory fails (EIO)", [] {}, fail_at(JournalStep::flush_directory, EIO, shard), kUnconfirmed,
       After::exists},
      {"fsync of the journal directory made just now fails (EIO)", [] {},
       fail_at(JournalStep::flush_directory, EIO, journal_), kUnconfirmed, After::exists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one dispatch identifier, so an entry left by the case before would turn the
    // next answer into a refusal.
    fs::remove_all(dir_);
    c.arrange();
    // symlink_status looks at the link itself; a plain status would report a link to nowhere as
    // missing.
    const fs::file_status before = fs::symlink_status(entry);
    Printer ps;
    auto r = print_matrix(ps, journal_, req, c.fault);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.failure);
    EXPECT_EQ(ps.count("OpenPrinterW"), 0u);
    EXPECT_EQ(ps.jobs_started, 0);
    switch (c.entry) {
      case After::none: EXPECT_FALSE(fs::exists(fs::symlink_status(entry))); break;
      case After::unchanged: EXPECT_EQ(fs::symlink_status(entry).type(), before.type()); break;
      case After::exists: EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry))); break;
    }
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));  // a symlink is never followed
    if (c.entry == After::exists) {
      // The dispatch is spent: sent again without any fault, it is refused.
      Printer again;
      EXPECT_EQ(print_matrix(again, journal_, req).error(), kAlready);
      EXPECT_EQ(again.count("OpenPrinterW"), 0u);
    }
  }
}

// A kill cannot show a missing directory flush, so the flushes are recorded: every directory that
// the call made has its name flushed in its parent, up to the first one that was already there.
TEST_F(Journal, every_directory_made_is_flushed_in_its_parent) {
  // The cases run in order on one journal without a wipe: the second needs the shard made by the
  // first, and the third needs the journal directory but a new shard.
  const std::string first = "3f2a9c1e-0b4d-4c6e-8a10-5d7e9f001122";
  const fs::path app = journal_.parent_path();
  const fs::path shard = journal_ / "3f";
  struct Case {
    const char* what;
    std::string id;
    std::vector<fs::path> flushed;
  } cases[] = {
      // a new machine: dir_ itself did not exist, its parent did
      {"first dispatch", first, {shard, journal_, app, dir_, dir_.parent_path()}},
      {"same shard", "3f000000-0000-4000-8000-000000000002", {shard}},
      {"new shard", "a1000000-0000-4000-8000-000000000003", {journal_ / "a1", journal_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> flushed;
    // Returns 0 at each step, so the hook just records and the dispatch goes through normally.
    const JournalFault record = [&](JournalStep step, const fs::path& dir) {
      if (step == JournalStep::flush_directory) flushed.push_back(dir);
      return 0;
    };
    const MatrixRequest r = test::request_for(kPackage, c.id);
    ASSERT_TRUE(record_dispatch(journal_, r.intentId, r.dispatchId, r.payloadSha256, record).ok());
    // Order counts too: the shard that holds the new entry comes first, then its parents upwards.
    // For a1 that is the shard for the entry's name, then journal_ for the shard's name.
    EXPECT_EQ(flushed, c.flushed);
  }
}

// The same answers from a real file system that is full or read-only: a size-limited tmpfs mounted
// here, which needs root (CAP_SYS_ADMIN).
TEST_F(Journal, a_real_full_or_read_only_file_system) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: mounting a size-limited tmpfs needs root";
  struct Case {
    const char* what;
    const char* options;
    std::function<void(const fs::path&)> fill;  // run on the mounted file system before the print
    unsigned long remount;                      // flags to remount with after filling, 0: none
    PrintFailure failure;
  };
  const MatrixRequest req = test::request_for(kPackage);
  // Relative to dir_, so that the fill functions can make the shard under the mounted root they
  // are given.
  const fs::path rel_shard = journal_entry(journal_, req.dispatchId).parent_path().lexically_relative(dir_);
  auto fill_blocks = [](const fs::path& root) {
    std::ofstream out(root / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    // Offers 64 blocks of 4096 bytes, 256 KiB, to a 64 KiB file system, and stops at the first
    // failure. The flush after each block makes that failure show at once.
    for (int i = 0; i < 64 && out; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size())), out.flush();
  };
  const Case cases[] = {
      {"64 KiB, full: the entry is made, its content cannot be written", "size=64k", fill_blocks, 0,
       unknown("Не удалось подтвердить запись журнала. Не повторяйте печать автоматически")},
      {"no inode left: the entry cannot be made", "size=64k,nr_inodes=16",
       [&](const fs::path& root) {
         // The shard is made before the inodes run out; otherwise making the directory would fail
         // first, with another answer. The 32 files are more than the limit of 16 allows.
         fs::create_directories(root / rel_shard);
         for (int i = 0; i < 32; ++i) std::ofstream(root / ("f" + std::to_string(i)));
       },
       0, rejected("Не удалось сохранить журнал задания")},
      {"read-only", "size=64k", [&](const fs::path& root) { fs::create_directories(root / rel_shard); },
       MS_REMOUNT | MS_RDONLY, rejected("Не удалось сохранить журнал задания")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, c.options) != 0) {
      GTEST_SKIP() << "skipped: cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    }
    c.fill(dir_);
    // Read-only comes as a second step, because the shard has to be created while the file system
    // is still writable.
    if (c.remount && ::mount("tmpfs", dir_.c_str(), "tmpfs", c.remount, c.options) != 0) {
      ::umount2(dir_.c_str(), MNT_DETACH);
      FAIL() << "cannot remount: " << std::strerror(errno);
    }
    Printer ps;
    auto r = print_matrix(ps, journal_, req);
    ::umount2(dir_.c_str(), MNT_DETACH);
    // The checks wait until the tmpfs is detached: a failing ASSERT leaves the test at once and
    // would leave the mount behind for TearDown.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.failure);
    EXPECT_EQ(ps.count("OpenPrinterW"), 0u);
    EXPECT_EQ(ps.jobs_started, 0);
  }
}

TEST(journal_dir, from_the_environment) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";

  ::setenv("XDG_DATA_HOME", "/data/x", 1);
  // An absolute XDG_DATA_HOME is used as it stands, without .local/share, and wins over HOME.
  EXPECT_EQ(*resolve_journal_dir(), fs::path("/data/x/ru.ilvara.control/matrix-dispatch"));
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the convention says
  ::setenv("HOME", "/home/op", 1);
  EXPECT_EQ(*resolve_journal_dir(), fs::path("/home/op/.local/share/ru.ilvara.control/matrix-dispatch"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  auto none = resolve_journal_dir();
  ASSERT_FALSE(none.ok());
  // With neither variable there is no fallback directory; the call fails as rejected.
  EXPECT_EQ(none.error(), rejected("Не удалось определить каталог журнала"));

  ::setenv("HOME", saved_home.c_str(), 1);
  // The old pointer serves just as a flag here. If the variable was not set before, it stays
  // unset.
  if (old_xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

}  // namespace
}  // namespace ilvara::matrix
