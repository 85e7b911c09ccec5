// The printing path against the work it cannot avoid, each as a ratio measured in the same run:
//   print_matrix of a 128 KiB package on the fake backend  vs  create-new + write + file flush +
//   flush of the directory of a 102-byte entry + SHA-256 of the package (target: at most 1.5);
//   the checks of a 1 MiB print_label request              vs  OpenSSL's base64 decode of the same
//   text (target: at most 2).
// The first target is taken from pairs of calls made side by side (BM_PrintMatrixPairedWithBaseline).
// For information, the same ratio from separate interleaved runs, print_matrix against the baseline
// without the directory flush, and the two baselines against each other: what the directory flush
// alone costs on this disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backends/fake.h"
#include "base64.h"
#include "journal.h"
#include "label.h"
#include "package.h"
#include "print_matrix.h"

namespace {

namespace fs = std::filesystem;
using namespace ilvara;

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::current_path() / ("bench-journal-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A 144 x 144 package padded with white space to exactly 128 KiB.
const std::string& package_text() {
  static const std::string text = [] {
    std::string modules;
    for (int i = 0; i < 144 * 144; ++i) modules += (i ? "," : "") + std::to_string((i * 7 + i / 144) % 3 == 0);
    std::string t = R"({"matrix":{"format":"gs1-datamatrix-ecc200","width":144,"height":144,"modules":[)" + modules +
                    R"(],"quietZoneModules":2},"settings":{"printerName":"Zebra","paperWidthMm":100,)"
                    R"("paperHeightMm":100,"marginMm":2,"offsetXmm":0,"offsetYmm":0}})";
    t.resize(matrix::kMaxPackageBytes, ' ');
    return t;
  }();
  return text;
}

// Every benchmark run needs identifiers of its own: the journal refuses a repeated one.
std::uint64_t next_id() {
  static std::uint64_t n = 0;
  return ++n;
}

std::string uuid(std::uint64_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(n >> 20),
                static_cast<unsigned long long>(n));
  return buf;
}

// The request for the 128 KiB package and a fake 203 dpi printer that takes it; each call of
// print_matrix needs a dispatch identifier of its own in `request`.
struct MatrixJob {
  matrix::MatrixRequest request;
  printer::FakePrintSystem printers;
  MatrixJob() {
    const std::string& text = package_text();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    request = {uuid(1), "", printer::base64_encode(bytes, text.size()), matrix::sha256_hex(bytes, text.size())};
    printers.printers = {{u"Zebra"}};
    printers.set_geometry(203, 203, 799, 799);
  }
};

void BM_PrintMatrix128K(benchmark::State& state) {
  MatrixJob job;
  matrix::MatrixRequest& r = job.request;
  printer::FakePrintSystem& ps = job.printers;
  const fs::path journal = scratch() / "matrix";
  for (auto _ : state) {
    r.dispatchId = uuid(next_id());
    auto result = matrix::print_matrix(ps, journal, r);
    if (!result.ok()) state.SkipWithError(result.error().message.c_str());
  }
}

// create-new + write + flush of a 102-byte file in `dir` (and, with flush_dir, of the directory) +
// SHA-256 of the package: the work print_matrix cannot avoid. False if a step failed.
bool journal_and_digest_once(const fs::path& dir, const std::string& name, bool flush_dir) {
  static const std::string content = uuid(1) + "\n" + std::string(64, 'a') + "\n";
  const std::string& text = package_text();
  const std::string path = (dir / name).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
            ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (flush_dir) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
    if (dfd >= 0) ::close(dfd);
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  benchmark::DoNotOptimize(digest);
  return ok;
}

void journal_and_digest(benchmark::State& state, const char* name, bool flush_dir) {
  const fs::path dir = scratch() / name;
  fs::create_directories(dir);
  for (auto _ : state) {
    if (!journal_and_digest_once(dir, uuid(next_id()) + ".dispatch", flush_dir)) state.SkipWithError("baseline");
  }
}

// print_matrix and its baseline taken in pairs, in turn first, the baseline's file made in the
// directory that holds the journal entries: both meet the same state of the disk, whose flushes and
// inode allocations drift by more than print_matrix's own work between runs a few seconds apart.
// Reports the median of the pairs' ratios and the median time of each side.
void BM_PrintMatrixPairedWithBaseline(benchmark::State& state) {
  MatrixJob job;
  matrix::MatrixRequest& r = job.request;
  printer::FakePrintSystem& ps = job.printers;
  const fs::path journal = scratch() / "paired";
  std::vector<double> ratios, printing, baseline;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const std::uint64_t n = next_id();
    r.dispatchId = uuid(n);
    const fs::path shard = matrix::journal_entry(journal, r.dispatchId).parent_path();
    auto print = [&] {
      const auto start = Clock::now();
      auto result = matrix::print_matrix(ps, journal, r);
      if (!result.ok()) state.SkipWithError(result.error().message.c_str());
      return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    auto base = [&] {
      fs::create_directories(shard);
      const auto start = Clock::now();
      if (!journal_and_digest_once(shard, uuid(n) + ".baseline", true)) state.SkipWithError("baseline");
      return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    double p = 0, b = 0;
    if (n % 2 == 0) {
      p = print();
      b = base();
    } else {
      b = base();
      p = print();
    }
    printing.push_back(p);
    baseline.push_back(b);
    ratios.push_back(p / b);
  }
  auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["print_matrix_us"] = median(printing);
  state.counters["baseline_us"] = median(baseline);
}

void BM_BaselineJournalAndDigest(benchmark::State& state) { journal_and_digest(state, "baseline", false); }
void BM_BaselineJournalDirAndDigest(benchmark::State& state) { journal_and_digest(state, "baseline-dir", true); }

const std::string& label_text() {
  static const std::string text = [] {
    std::string label = "^XA" + std::string(printer::kMaxLabelBytes - 6, 'x') + "^XZ";
    return printer::base64_encode(reinterpret_cast<const unsigned char*>(label.data()), label.size());
  }();
  return text;
}

void BM_LabelChecks1MiB(benchmark::State& state) {
  // The printer is not installed: every check runs, nothing is spooled.
  const printer::LabelRequest r{"Bench", printer::LabelFormat::zpl, label_text()};
  printer::FakePrintSystem ps;
  ps.printers = {{u"Zebra"}};
  for (auto _ : state) {
    auto result = printer::print_label(ps, r);
    benchmark::DoNotOptimize(result);
  }
}

void BM_BaselineOpenSslDecode(benchmark::State& state) {
  const std::string& text = label_text();
  std::vector<unsigned char> out(text.size() / 4 * 3);
  for (auto _ : state) {
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
  }
}

// The journal benchmarks create thousands of files on the disk, whose cost moves with what the file
// system did just before (ext4 passes over recently freed inodes when it allocates one): they run in
// repetitions interleaved at random, and each is taken at its median.
BENCHMARK(BM_PrintMatrixPairedWithBaseline)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(8);
BENCHMARK(BM_PrintMatrix128K)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(8);
BENCHMARK(BM_BaselineJournalAndDigest)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(8);
BENCHMARK(BM_BaselineJournalDirAndDigest)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(8);
BENCHMARK(BM_LabelChecks1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineOpenSslDecode)->Unit(benchmark::kMicrosecond);

// Keeps the time per iteration of each benchmark for the ratios: the median of its repetitions,
// or the mean of its one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[name] = r.GetAdjustedRealTime();
        for (const auto& [counter, value] : r.counters) counters_[name + " " + counter] = value;
      } else if (r.run_type == Run::RT_Iteration && r.repetitions <= 1 && r.iterations > 0) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char* what, const std::string& a, const std::string& b, double target) {
    if (!times_.count(a) || !times_.count(b)) {
      std::printf("%-58s  not measured\n", what);
      return;
    }
    const double r = times_[a] / times_[b];
    std::printf("%-58s  %.2f  (target at most %.1f: %s)\n", what, r, target, r <= target ? "met" : "NOT met");
  }
  // A ratio measured inside one benchmark: the median over its repetitions of a counter.
  void paired_ratio(const char* what, const std::string& name, const char* counter, double target) {
    const auto it = counters_.find(name + " " + counter);
    if (it == counters_.end()) {
      std::printf("%-58s  not measured\n", what);
      return;
    }
    const double r = it->second;
    std::printf("%-58s  %.2f  (target at most %.1f: %s)\n", what, r, target, r <= target ? "met" : "NOT met");
  }
  void info(const char* what, const std::string& a, const std::string& b) {
    if (!times_.count(a) || !times_.count(b)) {
      std::printf("%-58s  not measured\n", what);
      return;
    }
    std::printf("%-58s  %.2f  (for information, no target)\n", what, times_[a] / times_[b]);
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.paired_ratio("print_matrix 128 KiB / (journal file + dir + SHA-256)",
                        "BM_PrintMatrixPairedWithBaseline/min_time:0.500/repeats:8", "ratio", 1.5);
  reporter.info("  the same, taken from separate runs", "BM_PrintMatrix128K/min_time:0.500/repeats:8",
                "BM_BaselineJournalDirAndDigest/min_time:0.500/repeats:8");
  reporter.info("print_matrix 128 KiB / (journal file + SHA-256)", "BM_PrintMatrix128K/min_time:0.500/repeats:8",
                "BM_BaselineJournalAndDigest/min_time:0.500/repeats:8");
  reporter.info("(journal file + dir + SHA-256) / (journal file + SHA-256)",
                "BM_BaselineJournalDirAndDigest/min_time:0.500/repeats:8",
                "BM_BaselineJournalAndDigest/min_time:0.500/repeats:8");
  reporter.ratio("print_label checks 1 MiB / OpenSSL base64 decode", "BM_LabelChecks1MiB", "BM_BaselineOpenSslDecode",
                 2.0);
  std::filesystem::remove_all(scratch());
  benchmark::Shutdown();
  return 0;
}
