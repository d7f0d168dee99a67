// Throughput of the text engine beside its peers over the same bytes in memory: a 32 MiB
// Perl-like script of short lines (LF or CR LF line ends) normalised to either line end
//   - by the engine, fed 64 KiB blocks, into a sink that keeps nothing;
//   - by a line loop of memchr and memcpy: memchr finds each LF, memcpy moves the line (without
//     a CR before the LF) and the line end into a 64 KiB block, dropped when full;
//   - by memcpy alone, moving the input unchanged in 64 KiB blocks: the floor of any copy.
// After the table it prints each case's time over each peer's, measured in the same run, in
// processor time, which other work on the machine disturbs less than wall time.
// Run build/release/bench/text_engine_benchmark (Google Benchmark's flags apply).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "perl_like_text.h"
#include "text_engine.h"

namespace firstline::bench {
namespace {

constexpr std::size_t kInputSize = std::size_t{32} * 1024 * 1024;
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

// The input with the line end `line_end`, made at its first use.
const std::string& Input(std::string_view line_end) {
  static const std::string lf = PerlLikeText(kInputSize, "\n");
  static const std::string cr_lf = PerlLikeText(kInputSize, "\r\n");
  return line_end == "\n" ? lf : cr_lf;
}

// Takes the engine's output and keeps only its length.
class NullSink : public ByteSink {
 public:
  int Write(std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    bytes_ += bytes.size();
    return 0;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// A 64 KiB output block that is dropped when full, as a write to /dev/null would drop it.
class OutputBlock {
 public:
  OutputBlock() : block_(new char[kBlockSize]) {}
  void Put(const char* data, std::size_t size) {
    while (size > 0) {
      std::size_t count = std::min(kBlockSize - fill_, size);
      std::memcpy(block_.get() + fill_, data, count);
      fill_ += count;
      data += count;
      size -= count;
      if (fill_ == kBlockSize) Drop();
    }
  }
  void Drop() {
    benchmark::DoNotOptimize(block_.get());
    benchmark::ClobberMemory();
    fill_ = 0;
  }

 private:
  std::unique_ptr<char[]> block_;
  std::size_t fill_ = 0;
};

void BM_Engine(benchmark::State& state, std::string_view input_end, LineEnd line_end) {
  const std::string& input = Input(input_end);
  for (auto _ : state) {
    TextEngine engine(line_end);
    NullSink sink;
    for (std::size_t at = 0; at < input.size(); at += kBlockSize) {
      engine.Feed(std::string_view(input).substr(at, kBlockSize), sink);
    }
    engine.Finish(sink);
    benchmark::DoNotOptimize(sink.bytes());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void BM_MemchrMemcpy(benchmark::State& state, std::string_view input_end, LineEnd line_end) {
  const std::string& input = Input(input_end);
  std::string_view output_end = line_end == LineEnd::kLf ? "\n" : "\r\n";
  for (auto _ : state) {
    OutputBlock output;
    const char* begin = input.data();
    const char* end = begin + input.size();
    while (begin < end) {
      auto* line_feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
      const char* line_end_at = line_feed != nullptr ? line_feed : end;
      if (line_end_at != begin && line_end_at[-1] == '\r') --line_end_at;
      output.Put(begin, static_cast<std::size_t>(line_end_at - begin));
      output.Put(output_end.data(), output_end.size());
      begin = line_feed != nullptr ? line_feed + 1 : end;
    }
    output.Drop();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void BM_Memcpy(benchmark::State& state, std::string_view input_end, LineEnd) {
  const std::string& input = Input(input_end);
  for (auto _ : state) {
    OutputBlock output;
    output.Put(input.data(), input.size());
    output.Drop();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// The processor time per iteration of each benchmark, by name, beside the console's table: the
// median of the repetitions when there are several (--benchmark_repetitions), else the mean of
// the runs. All benchmarks use one time unit, so the times compare.
class TimeKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      Times& times = times_[run.run_name.str()];
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times.median = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration) {
        times.sum += run.GetAdjustedCPUTime();
        ++times.count;
      }
    }
  }

  // The time of `name`, or 0 when it did not run.
  double Time(const std::string& name) const {
    auto found = times_.find(name);
    if (found == times_.end()) return 0;
    const Times& times = found->second;
    if (times.median > 0) return times.median;
    return times.count > 0 ? times.sum / times.count : 0;
  }

 private:
  struct Times {
    double median = 0;
    double sum = 0;
    int count = 0;
  };
  std::map<std::string, Times> times_;
};

struct Case {
  const char* name;
  std::string_view input_end;
  LineEnd line_end;
};

const Case kCases[] = {
    {"lf_file/lf_out", "\n", LineEnd::kLf},
    {"lf_file/crlf_out", "\n", LineEnd::kCrLf},
    {"crlf_file/lf_out", "\r\n", LineEnd::kLf},
    {"crlf_file/crlf_out", "\r\n", LineEnd::kCrLf},
};

void RegisterAll() {
  for (const Case& c : kCases) {
    for (auto [prefix, function] :
         {std::pair{"engine/", BM_Engine}, std::pair{"memchr_memcpy/", BM_MemchrMemcpy},
          std::pair{"memcpy/", BM_Memcpy}}) {
      benchmark::RegisterBenchmark((prefix + std::string(c.name)).c_str(), function, c.input_end,
                                   c.line_end)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

void PrintRatios(const TimeKeeper& times) {
  std::printf("\nThe engine's time over its peers' (below 1: the engine is faster)\n");
  for (const Case& c : kCases) {
    double engine = times.Time("engine/" + std::string(c.name));
    double line_loop = times.Time("memchr_memcpy/" + std::string(c.name));
    double copy = times.Time("memcpy/" + std::string(c.name));
    if (engine == 0 || line_loop == 0 || copy == 0) continue;
    std::printf("  %-20s memchr+memcpy %.2f   memcpy %.2f\n", c.name, engine / line_loop,
                engine / copy);
  }
}

}  // namespace
}  // namespace firstline::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  firstline::bench::RegisterAll();
  firstline::bench::TimeKeeper times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  firstline::bench::PrintRatios(times);
  return 0;
}
