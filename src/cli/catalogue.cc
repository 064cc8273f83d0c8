/*
 * Registers the knowledge tools on the server, each wrapping an App operation or the search
 * function as a typed tool. Registration stops at the first failure and returns its error, so the
 * tools after it are not added.
 */
#include "cli/catalogue.h"

#include "binding/records.h"
#include "binding/tool.h"
#include "retrieval/search.h"

namespace larkhold::cli {

namespace {

// Binds a const member operation of App as a tool handler.
template <class In, class Out>
binding::Operation<In, Out> bound(const store::App& app,
                                  util::Result<Out> (store::App::*op)(const std::stop_token&,
                                                                      const In&) const) {
  // The lambda holds `app` by reference and the member pointer by value, so the App must outlive
  // every call the server makes through this handler.
  return [&app, op](const std::stop_token& stop, const In& in) { return (app.*op)(stop, in); };
}

}  // namespace

util::Status registerCatalogue(mcp::Server& server, const store::App& app) {
  using namespace store;
  // Each step returns on failure with the error as registerTool wrapped it, already naming the
  // tool; the order of these calls is the order in which the tools reach the server.
  if (util::Status s = binding::registerTool<AddTextInput, AddTextOutput>(
          server, "knowledge_add_text",
          "Store a text knowledge item. Use only when the user explicitly wants information "
          "persisted.",
          bound(app, &App::addText));
      !s) {
    return s;
  }
  if (util::Status s = binding::registerTool<AddFactInput, AddFactOutput>(
          server, "knowledge_add_fact",
          "Store a structured fact as subject/predicate/value. Use only when the user "
          "explicitly wants information persisted.",
          bound(app, &App::addFact));
      !s) {
    return s;
  }
  // Search is not an App member, so a lambda passes the App to retrieval::search instead of going
  // through bound.
  if (util::Status s = binding::registerTool<retrieval::SearchInput, retrieval::SearchOutput>(
          server, "knowledge_search", "Search stored personal knowledge using SQLite FTS5.",
          [&app](const std::stop_token& stop, const retrieval::SearchInput& in) {
            return retrieval::search(app, stop, in);
          });
      !s) {
    return s;
  }
  if (util::Status s = binding::registerTool<UpdateInput, UpdateOutput>(
          server, "knowledge_update",
          "Update the title, content, or tags of a stored text item by ID.",
          bound(app, &App::update));
      !s) {
    return s;
  }
  if (util::Status s = binding::registerTool<DeleteInput, DeleteOutput>(
          server, "knowledge_delete", "Delete a stored text item or fact by ID.",
          bound(app, &App::deleteEntry));
      !s) {
    return s;
  }
  // The last registration's status is the function's own result.
  return binding::registerTool<StatsInput, StatsOutput>(
      server, "knowledge_stats", "Return counts and database path.", bound(app, &App::stats));
}

}  // namespace larkhold::cli
