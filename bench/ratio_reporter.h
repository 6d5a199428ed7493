// The console reporter every benchmark prints its peer comparison with: it
// keeps each benchmark's processor time and prints the ratio against a goal.
// The ratios themselves come from Interleaved runs of the two sides.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vm {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Processor time: the machine may be shared, and both sides run on
      // one core without waiting for anything.
      if (run.error_occurred) continue;
      // With repetitions only the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times_[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // How many times faster ours is than the peer (peer / ours), against a
  // least goal; a goal of 0 prints the ratio alone.
  void PrintSpeedup(const std::string& what, const std::string& ours, const std::string& peer, double goal) const {
    double a = 0, b = 0;
    if (!Find(ours, peer, &a, &b) || a <= 0) return;
    const double ratio = b / a;
    std::printf("%-52s %8.1f us vs %8.1f us  %5.2fx", what.c_str(), a, b, ratio);
    if (goal > 0) std::printf("  (goal %.2fx) %s", goal, ratio >= goal ? "ok" : "BELOW GOAL");
    std::printf("\n");
  }

  // What ours costs beside the peer (ours / peer), against a greatest goal;
  // a goal of 0 prints the ratio alone.
  void PrintCost(const std::string& what, const std::string& ours, const std::string& peer, double goal) const {
    double a = 0, b = 0;
    if (!Find(ours, peer, &a, &b) || b <= 0) return;
    const double ratio = a / b;
    std::printf("%-52s %8.1f us vs %8.1f us  %5.2fx", what.c_str(), a, b, ratio);
    if (goal > 0) std::printf("  (goal <= %.2fx) %s", goal, ratio <= goal ? "ok" : "ABOVE GOAL");
    std::printf("\n");
  }

  // One benchmark's time against an absolute goal in microseconds.
  void PrintTime(const std::string& what, const std::string& ours, double goal_us) const {
    auto x = times_.find(ours);
    if (x == times_.end()) return;
    std::printf("%-52s %8.1f us  (goal <= %.0f us) %s\n", what.c_str(), x->second, goal_us,
                x->second <= goal_us ? "ok" : "ABOVE GOAL");
  }

 private:
  bool Find(const std::string& ours, const std::string& peer, double* a, double* b) const {
    auto x = times_.find(ours), y = times_.find(peer);
    if (x == times_.end() || y == times_.end()) return false;
    *a = x->second;
    *b = y->second;
    return true;
  }

  std::map<std::string, double> times_;
};

// Ratios between two routines measured fairly on a shared machine: the
// engine and the peer run in alternating batches (so drift in the machine's
// load lands on both alike), each batch timed in processor time, and the
// figures are the medians over the repetitions with their lowest and
// highest values beside them.
class Interleaved {
 public:
  struct Spread {
    double median = 0, low = 0, high = 0;
  };
  struct Result {
    Spread ours_us, peer_us, ratio;  // ratio: peer time / ours per repetition
    Spread extra_us;                 // ours - peer per repetition
  };

  static double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
  }

  // Microseconds per call, over batches of about batch_seconds each.
  static Result Run(const std::function<void()>& ours, const std::function<void()>& peer, int repetitions = 9,
                    double batch_seconds = 0.03) {
    const int n_ours = Calibrate(ours, batch_seconds), n_peer = Calibrate(peer, batch_seconds);
    std::vector<double> a, b, r, d;
    for (int i = 0; i < std::max(repetitions, 5); ++i) {
      // Alternate which side goes first, so neither always runs on a
      // cache the other warmed.
      double ta, tb;
      if (i % 2 == 0) {
        ta = Batch(ours, n_ours);
        tb = Batch(peer, n_peer);
      } else {
        tb = Batch(peer, n_peer);
        ta = Batch(ours, n_ours);
      }
      a.push_back(ta * 1e6);
      b.push_back(tb * 1e6);
      r.push_back(tb / ta);
      d.push_back((ta - tb) * 1e6);
    }
    return Result{Summarise(a), Summarise(b), Summarise(r), Summarise(d)};
  }

  // "what: ours vs peer, peer / ours (lowest .. highest), goal"; a goal of 0
  // prints the ratio alone. PrintCost gives ours / peer against a greatest
  // goal.
  static void PrintSpeedup(const std::string& what, const Result& x, double goal) {
    std::printf("%-48s %9.1f us vs %9.1f us  %5.2fx (%.2f .. %.2f)", what.c_str(), x.ours_us.median,
                x.peer_us.median, x.ratio.median, x.ratio.low, x.ratio.high);
    if (goal > 0) std::printf("  goal %.2fx %s", goal, x.ratio.median >= goal ? "ok" : "BELOW GOAL");
    std::printf("\n");
  }
  static void PrintCost(const std::string& what, const Result& x, double goal) {
    const double cost = 1.0 / x.ratio.median;
    std::printf("%-48s %9.1f us vs %9.1f us  %5.2fx (%.2f .. %.2f)", what.c_str(), x.ours_us.median,
                x.peer_us.median, cost, 1.0 / x.ratio.high, 1.0 / x.ratio.low);
    if (goal > 0) std::printf("  goal <= %.2fx %s", goal, cost <= goal ? "ok" : "ABOVE GOAL");
    std::printf("\n");
  }

  // Median and range of a single routine's microseconds per call.
  static Spread Time(const std::function<void()>& f, int repetitions = 9, double batch_seconds = 0.03) {
    const int n = Calibrate(f, batch_seconds);
    std::vector<double> t;
    for (int i = 0; i < std::max(repetitions, 5); ++i) t.push_back(Batch(f, n) * 1e6);
    return Summarise(t);
  }

 private:
  static int Calibrate(const std::function<void()>& f, double seconds) {
    f();  // warm caches and lazy tables
    int n = 1;
    for (;;) {
      const double t = Batch(f, n);
      if (t * n >= seconds / 4 || n >= (1 << 24)) return std::max(1, static_cast<int>(n * seconds / std::max(t * n, 1e-9)));
      n *= 2;
    }
  }
  // Seconds per call over n calls.
  static double Batch(const std::function<void()>& f, int n) {
    const double start = ThreadSeconds();
    for (int i = 0; i < n; ++i) f();
    return (ThreadSeconds() - start) / n;
  }
  static Spread Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    const double median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    return Spread{median, v.front(), v.back()};
  }
};

}  // namespace vm
