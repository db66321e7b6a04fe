// Reading cmd.txt and expanding tags must grow linearly with the file size.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/template_expander.h"
#include "bridge/token_list.h"
#include "script/cmd_file.h"

namespace {

// A script that mixes every kind of line, tags and stray "<" included.
std::string MakeCmdText(int64_t lines) {
  // Eight sample lines, repeated in turn. The `i % 8` below must stay equal to the array's length.
  static const char* kLines[] = {
      "https://127.0.0.1:8080/page?id=<#tok_id>&q=a b",
      "sleep 250",
      "# a comment",
      "include \"form tools.js\"",
      "document.getElementById('user').value = '<#tok_user>'; if (a < b) x();",
      "",
      "SLEEP\t0x10",
      "console.log('<# tok_missing p=\">\">', 1 <2)",
  };
  std::string text;
  for (int64_t i = 0; i < lines; ++i) {
    text += kLines[i % 8];
    text += "\r\n";
  }
  return text;
}

void BM_ParseCmdText(benchmark::State& state) {
  const std::string text = MakeCmdText(state.range(0));
  // 100 is passed as the default sleep, so the parse runs with a non-zero DefaultSleep.
  for (auto _ : state) benchmark::DoNotOptimize(tolvanek::ParseCmdText(text, 100));
  state.SetComplexityN(state.range(0));
  // Bytes per run times iterations gives a throughput figure alongside the time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// Runs at 1,000, 10,000 and 100,000 lines, and Complexity(oN) fits the times to a linear curve.
BENCHMARK(BM_ParseCmdText)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

void BM_ExpandTemplate(benchmark::State& state) {
  const std::string text = MakeCmdText(state.range(0));
  tolvanek::TokenList tokens;
  // Entries in name=value form. "comment" has no '=', and tok_missing is absent, so failed lookups
  // are measured as well.
  tokens.Lines = {"comment", "tok_id=42", "tok_user=alice", "x=1"};
  const tolvanek::TagLookup lookup = [&](std::string_view name) { return tokens.Value(name); };
  for (auto _ : state) benchmark::DoNotOptimize(tolvanek::ExpandTemplate(text, lookup));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpandTemplate)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
