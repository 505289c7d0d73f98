// The command-line parse on a long argument list: 100,000 arguments (declared options with and
// without values, boolean options, and names that only a 20,000-name undefok covers), which a
// parse that rescans or shifts its list on every argument makes quadratic.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/flag/flagset.h"
#include "base/flag/kinds.h"

namespace {

using base::flag::FlagSet;

constexpr int kUndefok = 20000;

std::vector<std::string> Arguments(int count) {
  std::string undefok = "-undefok=";
  for (int i = 0; i < kUndefok; ++i) undefok += (i > 0 ? ",u" : "u") + std::to_string(i);
  std::vector<std::string> args{undefok};
  for (int i = 0; static_cast<int>(args.size()) < count; ++i) {
    switch (i % 4) {
      case 0: args.push_back("-count=" + std::to_string(i)); break;
      case 1: args.push_back("--name"), args.push_back("n" + std::to_string(i)); break;
      case 2: args.push_back(i % 8 == 2 ? "-verbose" : "-noverbose"); break;
      case 3: args.push_back("-u" + std::to_string(i % kUndefok)); break;
    }
  }
  return args;
}

void BM_ParseLongCommandLine(benchmark::State& state) {
  const std::vector<std::string> args = Arguments(static_cast<int>(state.range(0)));
  constexpr std::string_view kDeclarer = "main.init";
  for (auto _ : state) {
    FlagSet set("bench", base::flag::ErrorHandling::kContinueOnError);
    set.Var(std::make_shared<base::flag::StringListValue>(base::flag::StringList{}), "undefok", "", kDeclarer);
    set.Var(std::make_shared<base::flag::SignedValue>(std::int64_t{0}, "int"), "count", "", kDeclarer);
    set.Var(std::make_shared<base::flag::StringValue>(std::string()), "name", "", kDeclarer);
    set.Var(std::make_shared<base::flag::BoolValue>(false), "verbose", "", kDeclarer);
    base::Error err = set.Parse(args);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(set.Args().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseLongCommandLine)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
