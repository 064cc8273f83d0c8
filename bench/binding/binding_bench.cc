// The binding's own cost per tool call, with an operation that does nothing, so it can be
// set beside the cost of the SQL behind each tool.
#include <benchmark/benchmark.h>

#include <string>

#include "binding/records.h"
#include "binding/tool.h"
#include "mcp/json.h"

namespace larkhold::binding {
namespace {

// Wraps an operation that ignores its input and returns a copy of `answer`, so timing the handler
// measures only the binding's work around the call; the tool is moved out of bindTool's result.
template <class In, class Out>
mcp::Tool bind(Out answer) {
  const Operation<In, Out> op = [answer](const std::stop_token&, const In&) { return answer; };
  return std::move(bindTool("knowledge_bench", "bench", op)).value();
}

void run(benchmark::State& state, const mcp::Tool& tool, const char* arguments) {
  // The arguments are parsed once, outside the timed loop; `call` points at `parsed`, which must
  // outlive every handler call.
  const mcp::Json parsed = mcp::parseJson(arguments);
  const mcp::ToolCall call{.name = tool.name, .arguments = &parsed};
  // A default stop_token has no stop state, so no call ever sees a stop request.
  const std::stop_token stop;
  size_t bytes = 0;
  for (auto _ : state) {
    util::Result<std::string> r = tool.handler(stop, call);
    // A failed call marks the run as failed with the error's message, and returning leaves the
    // loop without further iterations.
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    bytes = r->size();
    benchmark::DoNotOptimize(r);
  }
  // The answer is constant, so every iteration's reply has the same size and the last one stands
  // for all.
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_StatsCall(benchmark::State& state) {
  const mcp::Tool tool = bind<store::StatsInput, store::StatsOutput>(
      store::StatsOutput{.text_items = 1234,
                         .facts = 567,
                         .db_path = "/home/user/.local/share/larkhold/knowledge.db"});
  run(state, tool, "{}");
}
BENCHMARK(BM_StatsCall);

void BM_SearchCall(benchmark::State& state) {
  retrieval::SearchOutput out;
  const std::string content =
      "SQLite's FTS5 extension keeps an inverted index beside the content table; triggers keep "
      "it in step with inserts, updates and deletes, and bm25 ranks the matches by term "
      "frequency and document length. Queries are quoted phrases joined by OR, so user input "
      "never reaches the query syntax <unescaped> & unchanged.";
  // range(0) results: every third one (i % 3 == 2) is a fact, odd i carry a source and even i an
  // empty one; with Arg(5) the kinds run text, text, fact, text, text.
  for (int i = 0; i < state.range(0); ++i) {
    const bool fact = i % 3 == 2;
    out.results.push_back({.kind = fact ? "fact" : "text",
                           .id = 1000 + i,
                           .title = "note about full-text search " + std::to_string(i),
                           .content = content,
                           .source = i % 2 ? "conversation" : "",
                           .tags = "sqlite,search"});
  }
  const mcp::Tool tool = bind<retrieval::SearchInput, retrieval::SearchOutput>(out);
  // The arguments are the same for every Arg, so only the size of the reply changes between runs.
  run(state, tool, R"({"query":"sqlite full text","limit":50})");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SearchCall)->Arg(50)->Arg(5)->Arg(10)->Arg(20)->Arg(100);

// The schema pass over arguments alone, for a call with every key of knowledge_add_fact.
void BM_AddFactArguments(benchmark::State& state) {
  const mcp::Tool tool = bind<store::AddFactInput, store::AddFactOutput>(
      store::AddFactOutput{.id = 42, .already_exists = false, .message = ""});
  run(state, tool,
      R"({"subject":"larkhold","predicate":"written in","value":"C++20","source":"readme",)"
      R"("confidence":0.9,"tags":["project","language"]})");
}
BENCHMARK(BM_AddFactArguments);

}  // namespace
}  // namespace larkhold::binding

BENCHMARK_MAIN();
