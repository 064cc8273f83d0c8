/*
 * Holds the schema script and migrate, which applies it to a Db. The script switches the file to
 * WAL journaling and turns foreign keys on. It creates two content tables, each with an
 * external-content FTS5 index on its text columns and three triggers that mirror every insert,
 * delete and update into that index. An update is mirrored as the FTS5 'delete' command for the
 * old row followed by an insert of the new one. migrate takes one lease from the pool and hands
 * the whole script to execScript.
 */
#include "store/schema.h"

namespace larkhold::store {

// The layout below shows in the file: SQLite keeps the text of each CREATE statement.
const std::string_view kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;

CREATE TABLE IF NOT EXISTS knowledge_text (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS knowledge_text_fts USING fts5(
  title, content, source, tags,
  content='knowledge_text', content_rowid='id'
);
CREATE TRIGGER IF NOT EXISTS knowledge_text_ai AFTER INSERT ON knowledge_text BEGIN
  INSERT INTO knowledge_text_fts(rowid,title,content,source,tags)
  VALUES (new.id,new.title,new.content,new.source,new.tags);
END;
CREATE TRIGGER IF NOT EXISTS knowledge_text_ad AFTER DELETE ON knowledge_text BEGIN
  INSERT INTO knowledge_text_fts(knowledge_text_fts,rowid,title,content,source,tags)
  VALUES('delete',old.id,old.title,old.content,old.source,old.tags);
END;
CREATE TRIGGER IF NOT EXISTS knowledge_text_au AFTER UPDATE ON knowledge_text BEGIN
  INSERT INTO knowledge_text_fts(knowledge_text_fts,rowid,title,content,source,tags)
  VALUES('delete',old.id,old.title,old.content,old.source,old.tags);
  INSERT INTO knowledge_text_fts(rowid,title,content,source,tags)
  VALUES (new.id,new.title,new.content,new.source,new.tags);
END;

CREATE TABLE IF NOT EXISTS knowledge_fact (
  id INTEGER PRIMARY KEY,
  subject TEXT NOT NULL,
  predicate TEXT NOT NULL,
  value TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT '',
  confidence REAL NOT NULL DEFAULT 1.0,
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS knowledge_fact_fts USING fts5(
  subject, predicate, value, source, tags,
  content='knowledge_fact', content_rowid='id'
);
CREATE TRIGGER IF NOT EXISTS knowledge_fact_ai AFTER INSERT ON knowledge_fact BEGIN
  INSERT INTO knowledge_fact_fts(rowid,subject,predicate,value,source,tags)
  VALUES (new.id,new.subject,new.predicate,new.value,new.source,new.tags);
END;
CREATE TRIGGER IF NOT EXISTS knowledge_fact_ad AFTER DELETE ON knowledge_fact BEGIN
  INSERT INTO knowledge_fact_fts(knowledge_fact_fts,rowid,subject,predicate,value,source,tags)
  VALUES('delete',old.id,old.subject,old.predicate,old.value,old.source,old.tags);
END;
CREATE TRIGGER IF NOT EXISTS knowledge_fact_au AFTER UPDATE ON knowledge_fact BEGIN
  INSERT INTO knowledge_fact_fts(knowledge_fact_fts,rowid,subject,predicate,value,source,tags)
  VALUES('delete',old.id,old.subject,old.predicate,old.value,old.source,old.tags);
  INSERT INTO knowledge_fact_fts(rowid,subject,predicate,value,source,tags)
  VALUES (new.id,new.subject,new.predicate,new.value,new.source,new.tags);
END;)sql";

util::Status migrate(Db& db) {
  // Start-up applies the script alone, before any call can be cancelled.
  static const std::stop_token kNeverStops;
  // A default-constructed std::stop_token has no stop state, so its stop is never requested. As a
  // result, acquire cannot fail with the cancellation error, and the lease's progress handler
  // never interrupts a schema statement. It is static because the lease requires its token to
  // outlive it.
  util::Result<Lease> lease = db.acquire(kNeverStops);
  // The only failure here is a connection that could not be opened, reported as the database error
  // text.
  if (!lease) return lease.error();
  // The lease goes away on return and gives its connection back to the pool's idle list. The
  // script opens no transaction, so there is nothing to roll back.
  return lease->execScript(kSchema);
}

}  // namespace larkhold::store
