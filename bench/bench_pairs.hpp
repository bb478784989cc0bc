// Paired rounds for the benchmark programs. Each round runs both sides back
// to back, the first side alternating from round to round, so the machine's
// load falls on both alike; the result is the ratio of the medians with the
// spread of the per-round ratios (lowest to highest) and the load average at
// the start and the end, so a busy machine shows in the figures it disturbs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Pair {
  double ours = 0, peer = 0;  // median seconds of a side
  double ratio = 0;           // ours / peer (of the medians)
  double low = 0, high = 0;   // per-round ratios
  double load_start = 0, load_end = 0;
};

inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline int rounds_from_env(int fallback) {
  const char* s = std::getenv("ZEM_BENCH_ROUNDS");
  const int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : fallback;
}

// Each side runs once to warm up, then `rounds` times; a side gives the
// seconds it took (timed inside, so set-up can be left out).
inline Pair run_pairs(int rounds, const std::function<double()>& ours, const std::function<double()>& peer) {
  Pair p;
  p.load_start = load_average();
  ours();
  peer();
  std::vector<double> a, b, r;
  for (int i = 0; i < rounds; ++i) {
    double x, y;
    if (i % 2 == 0) {
      x = ours();
      y = peer();
    } else {
      y = peer();
      x = ours();
    }
    a.push_back(x);
    b.push_back(y);
    r.push_back(x / y);
  }
  p.ours = median(a);
  p.peer = median(b);
  p.ratio = p.ours / p.peer;
  p.low = *std::min_element(r.begin(), r.end());
  p.high = *std::max_element(r.begin(), r.end());
  p.load_end = load_average();
  return p;
}

// Times one call of `f`, in seconds.
inline double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// "ratio 1.23 (rounds 1.10..1.40, load 2.1..2.4)": time ratios, lower is better.
inline std::string ratio_text(const Pair& p) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "ratio %.2f (rounds %.2f..%.2f, load %.1f..%.1f)", p.ratio, p.low, p.high,
                p.load_start, p.load_end);
  return buf;
}

// The same for rates (calls per second and the like): peer's time over ours, higher is better.
inline std::string rate_ratio_text(const Pair& p) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "ratio %.2f (rounds %.2f..%.2f, load %.1f..%.1f)", 1 / p.ratio, 1 / p.high,
                1 / p.low, p.load_start, p.load_end);
  return buf;
}

}  // namespace bench
