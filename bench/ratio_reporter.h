// The console reporter every benchmark prints its peer comparison with: it
// keeps each benchmark's processor time and prints the ratio against a goal.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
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

}  // namespace vm
