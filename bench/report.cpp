// Reads the benchmarks' JSON results and prints the one table of scripts/bench:
// figure | value | reference | ratio | target | pass/fail.
//   bench_report E2E_JSON GBENCH_JSON...
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// Both times are held in nanoseconds whatever unit the JSON used; toNs() converts them on loading.
struct Bench {
  double realNs = 0, cpuNs = 0, itemsPerSecond = 0;
};

// A unit not listed here is taken as nanoseconds. For example, 1.5 with "ms" gives 1,500,000.
double toNs(double value, const std::string& unit) {
  if (unit == "ms") return value * 1e6;
  if (unit == "us") return value * 1e3;
  if (unit == "s") return value * 1e9;
  return value;
}

std::vector<std::pair<std::string, Bench>> benches;
json e2e;

// Finds a result by its exact name or with the suffix that UseRealTime() adds. The first match
// wins, so when two input files hold the same benchmark, the earlier argument counts. An absent
// one yields nullopt, which ends up as "missing" in the table.
std::optional<Bench> bench(const std::string& name) {
  for (const auto& [n, b] : benches)
    if (n == name || n == name + "/real_time") return b;
  return std::nullopt;
}

// A key that is absent or holds something other than a number, such as null, counts as not
// measured instead of throwing.
std::optional<double> e2eValue(const std::string& key) {
  if (e2e.contains(key) && e2e[key].is_number()) return e2e[key].get<double>();
  return std::nullopt;
}

std::string fmt(std::optional<double> v, const char* unit) {
  if (!v) return "missing";
  char buf[64];
  const double x = *v;
  if (std::string(unit) == "/s") {
    std::snprintf(buf, sizeof buf, "%.0f/s", x);
    std::string s = buf;  // thousands separators for rates
    // The 5 skips the last three digits and "/s": "1234567/s" has 9 characters, so commas go in at
    // 4 and then at 1, giving "1,234,567/s". "999/s" starts at 0 and gets none.
    for (int i = static_cast<int>(s.size()) - 5; i > 0; i -= 3) s.insert(i, ",");
    return s;
  }
  // Keeps about three significant digits: 123.4 prints as 123, 12.34 as 12.3 and 1.234 as 1.23.
  if (x >= 100)
    std::snprintf(buf, sizeof buf, "%.0f %s", x, unit);
  else if (x >= 10)
    std::snprintf(buf, sizeof buf, "%.1f %s", x, unit);
  else
    std::snprintf(buf, sizeof buf, "%.2f %s", x, unit);
  return buf;
}

struct Row {
  std::string figure, value, reference, ratio, target, verdict;
};
std::vector<Row> rows;
// Rows that missed their target; main() turns it into the exit status.
int failures = 0;

// Value over reference, so 3 against 2 gives "1.50×". The cell stays empty when either side is
// missing or the reference is zero.
std::string ratioText(std::optional<double> v, std::optional<double> ref) {
  if (!v || !ref || *ref == 0) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f×", *v / *ref);
  return buf;
}

// Formats one table line and judges it. Without a pass function the row is "info" and cannot fail
// the run. With one, a missing value fails at once, so a benchmark that did not run cannot slip
// through. The function may still be handed an empty reference and must check it before use. The
// target text is only printed: change it together with the limit in the function.
void row(const std::string& figure, std::optional<double> value, const char* unit,
         std::optional<double> ref = std::nullopt, const std::string& refNote = "",
         const std::string& target = "",
         std::function<bool(double, std::optional<double>)> pass = {}) {
  Row r{figure,
        fmt(value, unit),
        ref ? fmt(ref, unit) + refNote : refNote,
        ratioText(value, ref),
        target.empty() ? "—" : target,
        "info"};
  if (pass) {
    const bool ok = value && pass(*value, ref);
    r.verdict = ok ? "pass" : "FAIL";
    if (!ok) ++failures;
  }
  rows.push_back(r);
}

// Uses wall time, so that time spent waiting for the disk is part of the figure.
std::optional<double> ms(const std::optional<Bench>& b) {
  return b ? std::optional(b->realNs / 1e6) : std::nullopt;
}
// Uses CPU time, unlike ms(), which leaves out time when the thread was not running.
std::optional<double> ns(const std::optional<Bench>& b) {
  return b ? std::optional(b->cpuNs) : std::nullopt;
}
std::optional<double> rate(const std::optional<Bench>& b) {
  return b ? std::optional(b->itemsPerSecond) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_report E2E_JSON GBENCH_JSON...\n";
    return 2;
  }
  try {
    std::ifstream(argv[1]) >> e2e;
  } catch (const std::exception&) {
    // A file that is absent or does not parse leaves an empty object: the end-to-end rows then
    // print "missing" and those with a target fail, while the in-process rows are still reported.
    e2e = json::object();
  }
  for (int i = 2; i < argc; ++i) {
    json doc;
    try {
      std::ifstream(argv[i]) >> doc;
    } catch (const std::exception& e) {
      std::cerr << "bench_report: cannot read " << argv[i] << ": " << e.what() << "\n";
      continue;
    }
    // When the document has no such key, the lookup adds a null, and looping over a null runs zero
    // times.
    for (const auto& b : doc["benchmarks"]) {
      const std::string unit = b.value("time_unit", "ns");
      benches.emplace_back(
          b["name"].get<std::string>(),
          Bench{toNs(b.value("real_time", 0.0), unit), toNs(b.value("cpu_time", 0.0), unit),
                b.value("items_per_second", 0.0)});
    }
  }

  const auto atLeast = [](double v, std::optional<double>, double limit) { return v >= limit; };
  row("decode one chat frame (in-process)", rate(bench("BM_DecodeChatFrame")), "/s");
  row("chat line, whole handling (in-process, batched output)", rate(bench("BM_ChatLineBatched")),
      "/s", std::nullopt, "", "≥ 1,000,000/s",
      [&](double v, auto r) { return atLeast(v, r, 1e6); });
  row("chat line, whole handling (in-process, each flushed)", rate(bench("BM_ChatLineEachFlushed")),
      "/s");
  row("custom command flood, !hi from 500 viewers, answered and counted (in-process)",
      rate(bench("BM_CustomCommandFlood")), "/s");
  row("userKey, ASCII name", ns(bench("BM_UserKeyAscii")), "ns");
  row("userKey, non-ASCII name", ns(bench("BM_UserKeyNonAscii")), "ns");
  row("ledger credit (100,000 names)", ns(bench("BM_LedgerCredit")), "ns");
  row("ledger look-up (100,000 names)", ns(bench("BM_LedgerLookup")), "ns");
  // Held in nanoseconds like the other results, whatever unit the benchmark reports in, hence the
  // division by 1e3 for µs.
  const auto top = ns(bench("BM_Top"));
  row("!top (100,000 names)", top ? std::optional(*top / 1e3) : std::nullopt, "µs");
  row("activity run: 5,000 paid, 100,000-name ledger saved", ms(bench("BM_ActivityRun")), "ms");
  // Compares each save with the floor benchmark of the same size. Both sizes must stay within
  // twice the floor, and the small one also under 10 ms. With a floor of 6 ms, a save of 11 ms
  // passes for 1,000,000 names but fails for 100,000. A missing floor fails the row.
  for (const char* n : {"100000", "1000000"}) {
    const bool small = std::string(n) == "100000";
    const auto save = ms(bench(std::string("BM_SavePoints/") + n));
    const auto floor = ms(bench(std::string("BM_SaveFloor/") + n));
    row(std::string("savePoints, ") + (small ? "100,000" : "1,000,000") + " names", save, "ms",
        floor, " floor", small ? "≤ 2× floor, < 10 ms" : "≤ 2× floor",
        [small](double v, std::optional<double> f) {
          return f && v <= 2 * *f && (!small || v < 10);
        });
  }
  // The verdict rests on the fixed limit alone; the minimal reader's rate just fills the reference
  // and ratio columns.
  row("chat lines printed, end to end", e2eValue("e2e_lines_per_s"), "/s",
      e2eValue("min_reader_lines_per_s"), " min. reader", "≥ 600,000/s",
      [&](double v, auto r) { return atLeast(v, r, 6e5); });
  row("!points round trip p50, keep-alive", e2eValue("rtt_keepalive_p50_ms"), "ms",
      e2eValue("ref_post_p50_ms"), " curl post");
  row("!points round trip p99, keep-alive", e2eValue("rtt_keepalive_p99_ms"), "ms",
      e2eValue("ref_post_p99_ms"), " curl post", "< 1 ms", [](double v, auto) { return v < 1.0; });
  row("!points round trip p99, new connection per post", e2eValue("rtt_fresh_p99_ms"), "ms");
  // Here the reference decides: 2,000/s on new connections asks for at least 6,000/s on kept ones,
  // and without a reference the row fails.
  row("!points answered per second, keep-alive", e2eValue("posts_per_s_keepalive"), "/s",
      e2eValue("posts_per_s_fresh"), " new conn.", "≥ 3× new conn.",
      [](double v, std::optional<double> r) { return r && v >= 3 * *r; });
  row("custom command flood, !hi from 500 viewers, answered end to end",
      e2eValue("flood_answers_per_s"), "/s", e2eValue("flood_ref_answers_per_s"), " Python script");
  row("start-up to subscription", e2eValue("startup_ms"), "ms", std::nullopt, "", "< 30 ms",
      [](double v, auto) { return v < 30; });
  row("resident memory, idle", e2eValue("rss_idle_mb"), "MB", std::nullopt, "", "< 15 MB",
      [](double v, auto) { return v < 15; });
  row("chat lines printed, dashboard on, 2 pages open", e2eValue("dash_on_lines_per_s"), "/s",
      e2eValue("dash_off_lines_per_s"), " off", "≥ 0.9× off",
      [](double v, std::optional<double> r) { return r && v >= 0.9 * *r; });
  row("resident memory, idle, dashboard on, 2 pages open", e2eValue("dash_on_rss_idle_mb"), "MB",
      e2eValue("dash_off_rss_idle_mb"), " off", "< 15 MB", [](double v, auto) { return v < 15; });
  row("resident memory, 1,000,000-name ledger", e2eValue("rss_1m_mb"), "MB", std::nullopt, "",
      "< 120 MB", [](double v, auto) { return v < 120; });

  std::cout << "| figure | value | reference | ratio | target | pass/fail |\n"
            << "|---|---|---|---|---|---|\n";
  for (const Row& r : rows)
    std::cout << "| " << r.figure << " | " << r.value << " | " << r.reference << " | " << r.ratio
              << " | " << r.target << " | " << r.verdict << " |\n";
  // Explains missing figures to the reader of the table. It does not change the exit status
  // itself; the failed rows do that.
  if (e2e.contains("error"))
    std::cout << "\nend-to-end run stopped early: " << e2e["error"].get<std::string>() << "\n";
  // Gives 1 when a judged row failed, so a calling script can stop on it; 2 is kept for wrong
  // usage.
  return failures == 0 ? 0 : 1;
}
