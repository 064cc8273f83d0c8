// Descriptions of the tool records: the one place their JSON keys, optional marks and the
// descriptions clients read in the input schemas are written down.
#pragma once

#include "binding/fields.h"
#include "retrieval/search_records.h"
#include "store/records.h"

namespace larkhold::binding {

// One field per line reads best here.
// clang-format off

template <>
struct Describe<store::AddTextInput> {
  using R = store::AddTextInput;
  // title and text go into the schema's required list; source and tags may be left out, and
  // decodeRecord then skips the missing key and leaves that member as it was.
  static constexpr auto kDescription = record<R>(
      "AddTextInput",
      field("title", &R::title, "short title for the knowledge item"),
      field("text", &R::text, "text to store"),
      optional("source", &R::source, "optional source, e.g. conversation, note, file"),
      optional("tags", &R::tags, "optional tags"));
};

template <>
struct Describe<store::AddTextOutput> {
  using R = store::AddTextOutput;
  // id and already_exists are always written, even as 0 or false; message is dropped from the
  // output object when it is empty.
  static constexpr auto kDescription = record<R>(
      "AddTextOutput",
      field("id", &R::id),
      field("already_exists", &R::already_exists),
      optional("message", &R::message));
};

template <>
struct Describe<store::AddFactInput> {
  using R = store::AddFactInput;
  // An absent confidence is skipped by decoding, so the default of 1 promised to clients has to
  // come from the record's initial value or the handler.
  static constexpr auto kDescription = record<R>(
      "AddFactInput",
      field("subject", &R::subject, "entity or topic the fact is about"),
      field("predicate", &R::predicate, "property or relationship"),
      field("value", &R::value, "fact value"),
      optional("source", &R::source, "optional source"),
      optional("confidence", &R::confidence, "confidence from 0 to 1; defaults to 1"),
      optional("tags", &R::tags, "optional tags"));
};

template <>
struct Describe<store::AddFactOutput> {
  using R = store::AddFactOutput;
  static constexpr auto kDescription = record<R>(
      "AddFactOutput",
      field("id", &R::id),
      field("already_exists", &R::already_exists),
      optional("message", &R::message));
};

template <>
struct Describe<retrieval::SearchInput> {
  using R = retrieval::SearchInput;
  // The default of 5 in the description is not applied by decoding; a missing limit leaves the
  // member at its initial value.
  static constexpr auto kDescription = record<R>(
      "SearchInput",
      field("query", &R::query, "search terms"),
      optional("limit", &R::limit, "maximum results, defaults to 5"));
};

template <>
struct Describe<retrieval::SearchItem> {
  using R = retrieval::SearchItem;
  // kind, id and content are always written; title, source and tags are dropped from a result when
  // empty, so a result with no title carries no title key.
  static constexpr auto kDescription = record<R>(
      "SearchItem",
      field("kind", &R::kind),
      field("id", &R::id),
      optional("title", &R::title),
      field("content", &R::content),
      optional("source", &R::source),
      optional("tags", &R::tags));
};

template <>
struct Describe<retrieval::SearchOutput> {
  using R = retrieval::SearchOutput;
  // results is required, so a search that finds nothing still writes an empty array.
  static constexpr auto kDescription = record<R>("SearchOutput", field("results", &R::results));
};

template <>
struct Describe<store::UpdateInput> {
  using R = store::UpdateInput;
  // Only id is required; a missing title, content or tags key leaves that member in its initial
  // state, so that state is what marks a field the caller did not send.
  static constexpr auto kDescription = record<R>(
      "UpdateInput",
      field("id", &R::id, "knowledge text item id"),
      optional("title", &R::title, "new title"),
      optional("content", &R::content, "new content"),
      optional("tags", &R::tags, "new tags"));
};

template <>
struct Describe<store::UpdateOutput> {
  using R = store::UpdateOutput;
  // updated is written even when false.
  static constexpr auto kDescription = record<R>("UpdateOutput", field("updated", &R::updated));
};

template <>
struct Describe<store::DeleteInput> {
  using R = store::DeleteInput;
  // "text or fact" is only description text; decoding accepts any string for kind.
  static constexpr auto kDescription = record<R>(
      "DeleteInput",
      field("kind", &R::kind, "text or fact"),
      field("id", &R::id, "item id"));
};

template <>
struct Describe<store::DeleteOutput> {
  using R = store::DeleteOutput;
  static constexpr auto kDescription = record<R>("DeleteOutput", field("deleted", &R::deleted));
};

template <>
struct Describe<store::StatsInput> {
  // With no fields the fold in forEachField is empty and yields true, so decoding accepts any
  // object and encoding writes {}.
  static constexpr auto kDescription = record<store::StatsInput>("StatsInput");
};

template <>
struct Describe<store::StatsOutput> {
  using R = store::StatsOutput;
  // All three fields are required and so always written, including a count of 0.
  static constexpr auto kDescription = record<R>(
      "StatsOutput",
      field("text_items", &R::text_items),
      field("facts", &R::facts),
      field("db_path", &R::db_path));
};

// clang-format on

}  // namespace larkhold::binding
