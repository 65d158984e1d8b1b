// Assembling a listing of many small scripts (each a `script` line, a label
// and a return), as a large game split into one script per scene would be:
// 10,000 scripts beside 70,000. Every script name is checked against the
// earlier ones, so the time per script shows whether that check grows with
// the listing; the report sets 70,000 against seven times 10,000.
#include <benchmark/benchmark.h>

#include <string>

#include "format/script_assembler.h"

namespace {

std::string listing_of(int scripts) {
  std::string s = "*SYSTEM_START\nwait 1\ngoto SYSTEM_START\n";
  for (int i = 0; i < scripts; ++i) {
    const std::string n = std::to_string(i);
    s += "script scene" + n + ".txt\n*scene" + n + "\nreturn " + n + "\n";
  }
  return s;
}

void BM_AssembleScripts(benchmark::State& state) {
  const std::string listing = listing_of(static_cast<int>(state.range(0)));
  assembler_options options;
  for (auto _ : state) {
    assemble_result r = assemble_listing(listing, options);
    if (!r.ok) state.SkipWithError("the listing does not assemble");
    benchmark::DoNotOptimize(r.files.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["scripts"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AssembleScripts)->Arg(10000)->Arg(70000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
