/*
 * Thin glue for the store: opening forwards to Db::open, tagList builds the stored tag text, and
 * App takes ownership of the Db and forwards migrate to the schema code.
 */
#include "store/app.h"

#include <utility>

#include "store/schema.h"

namespace larkhold::store {

util::Result<std::unique_ptr<Db>> openStore(const std::string& db_path, DbOptions options) {
  return Db::open(db_path, options);
}

std::string tagList(const std::vector<std::string>& tags) {
  std::string list;
  if (tags.empty()) return list;
  // The reserve is one comma per gap plus all the tag lengths. For {"a","bc"} that is 1+1+2=4,
  // giving "a,bc".
  size_t size = tags.size() - 1;
  for (const std::string& tag : tags) size += tag.size();
  list.reserve(size);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) list += ',';
    list += tags[i];
  }
  return list;
}

App::App(std::unique_ptr<Db> db, std::string db_path)
    : db_(std::move(db)), db_path_(std::move(db_path)) {}

util::Status App::migrate() const { return store::migrate(*db_); }

}  // namespace larkhold::store
