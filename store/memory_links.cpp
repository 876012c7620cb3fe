#include "store/memory_links.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/error.h"
#include "db/json_array.h"
#include "db/savepoint.h"
#include "db/statement.h"
#include "platform/tagger.h"
#include "platform/text.h"
#include "platform/time.h"
#include "store/keyword_extraction.h"
#include "store/vector_store.h"

namespace nodrel::store {
namespace {

// Soft-deleted memories must gain no links, so the candidate query and the temporal insert
// both require deleted_at IS NULL.
constexpr std::string_view kSelectCandidates = R"sql(
    SELECT id, body FROM memories
    WHERE id != ? AND tier != 'cold' AND deleted_at IS NULL
    ORDER BY created_at DESC LIMIT 500)sql";

// A target already holding kMaxIncomingLinksPerType links of the type is passed over; the count
// stops at the bound, so it costs as many index entries at most.
constexpr std::string_view kInsertSemanticLink = R"sql(
    INSERT OR IGNORE INTO memory_links (src_id, dst_id, link_type, weight, created_at)
    SELECT ?1, ?2, 'semantic', ?3, ?4
    WHERE (SELECT count(*) FROM (SELECT 1 FROM memory_links
           WHERE dst_id = ?2 AND link_type = 'semantic' LIMIT ?5)) < ?5)sql";
constexpr std::string_view kInsertEntityLink = R"sql(
    INSERT OR IGNORE INTO memory_links (src_id, dst_id, link_type, weight, created_at)
    SELECT ?1, ?2, 'entity', ?3, ?4
    WHERE (SELECT count(*) FROM (SELECT 1 FROM memory_links
           WHERE dst_id = ?2 AND link_type = 'entity' LIMIT ?5)) < ?5)sql";

// Stored timestamps end in "+0000", which SQLite's date functions do not read; the window's
// bounds are computed here and compared as text, which orders these timestamps by time, and
// the distance is taken over the part before the offset. The nearest n (the bound) in time, not
// the first n the index yields: those would be the same for every memory of the hour, and
// turn into hubs that link everything written together. The nearest n are among the n
// latest up to now and the n earliest after it, which the created_at index gives
// without reading the rest of a busy hour. Equally near, the later written wins.
constexpr std::string_view kInsertTemporalLinks = R"sql(
    INSERT OR IGNORE INTO memory_links (src_id, dst_id, link_type, weight, created_at)
    SELECT ?1, id, 'temporal', 0.5, ?2
    FROM (
      SELECT * FROM (
        SELECT id, created_at, rowid AS written FROM memories
        WHERE id != ?1
          AND tier != 'cold'
          AND deleted_at IS NULL
          AND created_at > ?3 AND created_at <= ?2
        ORDER BY created_at DESC, rowid DESC
        LIMIT ?6)
      UNION ALL
      SELECT * FROM (
        SELECT id, created_at, rowid AS written FROM memories
        WHERE id != ?1
          AND tier != 'cold'
          AND deleted_at IS NULL
          AND created_at > ?2 AND created_at < ?4
        ORDER BY created_at, rowid
        LIMIT ?6))
    WHERE (SELECT count(*) FROM (SELECT 1 FROM memory_links
           WHERE dst_id = id AND link_type = 'temporal' LIMIT ?7)) < ?7
    ORDER BY abs(julianday(substr(created_at, 1, 23)) - julianday(?5)), written DESC
    LIMIT ?6)sql";

// What a correction may replace: the project's live memories that share its significant
// words, best matches first. Corrections are seldom written, so the cost of ranking every match
// of a store is paid rarely.
constexpr std::string_view kSelectContradictionCandidates = R"sql(
    SELECT m.id, m.body FROM memories_fts
    JOIN memories m ON m.rowid = memories_fts.rowid
    WHERE memories_fts MATCH ?
      AND m.id != ?
      AND m.project IS ?
      AND m.deleted_at IS NULL
    ORDER BY bm25(memories_fts)
    LIMIT 30)sql";
constexpr std::size_t kMaxContradictsLinks = 5;

constexpr std::string_view kInsertContradictsLink =
    "INSERT OR IGNORE INTO memory_links (src_id, dst_id, link_type, weight, created_at) "
    "VALUES (?,?,'contradicts',1.0,?)";

// A contradicted memory stays contradicted while its correction lives; forgetting the
// correction brings the memory back.
constexpr std::string_view kSelectContradicted = R"sql(
    SELECT DISTINCT l.dst_id
    FROM json_each(?) j
    JOIN memory_links l ON l.dst_id = j.value AND l.link_type = 'contradicts'
    JOIN memories c ON c.id = l.src_id
    WHERE c.deleted_at IS NULL)sql";

const std::unordered_set<std::string_view>& ftsStopWords() {
  static const std::unordered_set<std::string_view> words = {
      "a",    "an",    "the",   "is",  "are",  "was",  "were", "be",    "been",  "being",
      "have", "has",   "had",   "do",  "does", "did",  "will", "would", "could", "should",
      "may",  "might", "shall", "can", "not",  "no",   "nor",  "or",    "and",   "but",
      "in",   "on",    "at",    "to",  "for",  "of",   "from", "by",    "with",  "as",
      "if",   "so",    "yet",   "it",  "its",  "this", "that", "these", "those"};
  return words;
}

std::size_t sharedCount(const std::unordered_set<std::string_view>& mine,
                        const std::vector<std::string>& theirs) {
  std::size_t n = 0;
  for (const auto& s : theirs) n += mine.count(s);
  return n;  // both lists hold distinct entries, so this is the size of the intersection
}

// Runs one prepared insert; a failure (a busy database, a refused row) skips this link only.
// True when the link was written.
bool insertLink(db::Statement& insert, const std::string& src, const std::string& dst,
                double weight, const std::string& now) {
  try {
    insert.reset();
    insert.bindText(1, src).bindText(2, dst).bindDouble(3, weight).bindText(4, now);
    insert.bindInt(5, kMaxIncomingLinksPerType);
    return insert.run() > 0;
  } catch (const db::Error&) {
    return false;
  }
}

}  // namespace

// A memory's keywords and lower-cased entities.
struct MemoryAnalysisCache::Analysis {
  std::string body;  // what was analysed; a mismatch means the identifier was reused
  std::vector<std::string> keywords;
  std::vector<std::string> entities;  // lower-cased
};

MemoryAnalysisCache::MemoryAnalysisCache() = default;
MemoryAnalysisCache::~MemoryAnalysisCache() = default;

std::shared_ptr<const MemoryAnalysisCache::Analysis> MemoryAnalysisCache::get(
    const std::string& id, std::string_view body) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second->body == body) return it->second;
  }
  auto analysis = std::make_shared<Analysis>();
  analysis->body.assign(body);
  TextAnalysis text = analyzeText(body);
  analysis->keywords = std::move(text.keywords);
  analysis->entities.reserve(text.entities.size());
  for (const auto& e : text.entities) analysis->entities.push_back(platform::lowercase(e));
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kCapacity) entries_.clear();
  entries_.insert_or_assign(id, analysis);
  return analysis;
}

void MemoryAnalysisCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void createMemoryLinks(const std::string& memoryID, const std::string& body,
                       db::Connection& connection, MemoryAnalysisCache& analyses) {
  if (body.empty()) return;
  const auto mine = analyses.get(memoryID, body);
  if (mine->keywords.empty() && mine->entities.empty()) return;

  const platform::Instant instant = platform::now();
  const auto& formatter = platform::sharedTimestampFormatter();
  const std::string now = formatter.format(instant);

  // Candidates come nearest in time first and are read one at a time: once every kind of link
  // is full the walk ends, and the rest of the 500 are never read. The walk reads `memories`
  // and the inserts write `memory_links`, so the open cursor sees the same rows throughout.
  db::Statement select = connection.prepare(kSelectCandidates);
  select.bindText(1, memoryID);

  const std::unordered_set<std::string_view> myKeywords(mine->keywords.begin(),
                                                        mine->keywords.end());
  // A phrase or a name the tagger finds in a text is a substring of the text in its lower-cased,
  // one-spaced form, which is how candidates that cannot share one are passed over without
  // being tagged. Each phrase and name is looked for in up to 500 bodies: a searcher built once
  // per needle skips along a body instead of stopping at every occurrence of its first letter.
  std::vector<std::string> phraseNeedles, nameNeedles;
  for (const auto& k : mine->keywords) phraseNeedles.push_back(platform::lowercaseOneSpaced(k));
  for (const auto& e : mine->entities) nameNeedles.push_back(platform::lowercaseOneSpaced(e));
  using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;
  std::vector<Searcher> phraseSearchers, nameSearchers;
  for (const auto& needle : phraseNeedles)
    phraseSearchers.emplace_back(needle.begin(), needle.end());
  for (const auto& needle : nameNeedles) nameSearchers.emplace_back(needle.begin(), needle.end());
  auto holds = [](const std::string& haystack, const Searcher& searcher) {
    return std::search(haystack.begin(), haystack.end(), searcher) != haystack.end();
  };
  // Candidates come nearest in time first, so the bounds keep the nearest.
  int semanticLinks = 0, entityLinks = 0;
  auto semanticOpen = [&] { return semanticLinks < kMaxSemanticLinks && myKeywords.size() >= 2; };
  auto entityOpen = [&] { return entityLinks < kMaxEntityLinks && !mine->entities.empty(); };

  // One transaction for all of this memory's links: each insert committing on its own would
  // make a write wait for the disk some thirty times. When the write lock cannot be had, the
  // links are passed over as a busy insert would be.
  std::optional<db::Savepoint> together;
  try {
    together.emplace(connection, "nodrel_links");
  } catch (const db::Error&) {
    return;
  }
  std::optional<db::Statement> semantic, entity;
  std::string id;
  while (semanticOpen() || entityOpen()) {
    try {
      if (!select.step()) break;
    } catch (const db::Error&) {
      // A failed step ends the walk; the candidates read so far are still linked.
      break;
    }
    const std::optional<std::string_view> idText = select.columnText(0);
    const std::optional<std::string_view> candidateBody = select.columnText(1);
    if (!idText || !candidateBody || candidateBody->empty()) continue;
    id.assign(*idText);
    // What the text cannot hold it cannot share: a phrase or name missing from it as a substring
    // rules out a link of that kind without tagging it.
    const std::string haystack = platform::lowercaseOneSpaced(*candidateBody);
    bool worthTagging = false;
    if (semanticOpen()) {
      int found = 0;
      for (const Searcher& searcher : phraseSearchers) {
        if (holds(haystack, searcher) && ++found >= 2) break;
      }
      worthTagging = found >= 2;
    }
    if (!worthTagging && entityOpen()) {
      for (std::size_t n = 0; n < nameSearchers.size() && !worthTagging; ++n) {
        worthTagging = holds(haystack, nameSearchers[n]);
      }
    }
    if (!worthTagging) continue;

    const auto theirs = analyses.get(id, *candidateBody);
    const std::size_t phrases = sharedCount(myKeywords, theirs->keywords);
    if (phrases >= 2 && semanticOpen()) {
      try {
        if (!semantic) semantic.emplace(connection.prepare(kInsertSemanticLink));
        if (insertLink(*semantic, memoryID, id, std::min(0.2 * static_cast<double>(phrases), 1.0),
                       now)) {
          ++semanticLinks;
        }
      } catch (const db::Error&) {
      }
    }
    if (!entityOpen()) continue;
    const std::unordered_set<std::string_view> theirNames(theirs->entities.begin(),
                                                          theirs->entities.end());
    std::size_t names = 0;
    for (const auto& name : mine->entities) names += theirNames.count(name);
    if (names == 0) continue;
    try {
      if (!entity) entity.emplace(connection.prepare(kInsertEntityLink));
      if (insertLink(*entity, memoryID, id, std::min(0.3 * static_cast<double>(names), 1.0), now)) {
        ++entityLinks;
      }
    } catch (const db::Error&) {
    }
  }
  select.reset();
  semantic.reset();
  entity.reset();

  const std::string windowStart = formatter.format(instant - std::chrono::hours(1));
  const std::string windowEnd = formatter.format(instant + std::chrono::hours(1));
  try {
    connection.run(kInsertTemporalLinks,
                   {db::text(memoryID), db::text(now), db::text(windowStart), db::text(windowEnd),
                    db::text(now.substr(0, 23)), db::Value(std::int64_t{kMaxTemporalLinks}),
                    db::Value(std::int64_t{kMaxIncomingLinksPerType})});
  } catch (const db::Error&) {
  }
  try {
    together->commit();
  } catch (const db::Error&) {
  }
}

void linkContradictions(const std::string& memoryID, const std::string& body,
                        const std::optional<std::string>& project, db::Connection& connection) {
  const auto mine = embed(body);
  if (!mine) return;
  const std::string query = buildFTSOrQuery(body);
  std::vector<std::pair<std::string, float>> alike;
  {
    db::Statement select = connection.prepare(kSelectContradictionCandidates);
    select.bindText(1, query).bindText(2, memoryID);
    if (project) {
      select.bindText(3, *project);
    } else {
      select.bindNull(3);
    }
    try {
      while (select.step()) {
        const auto id = select.columnText(0);
        const auto text = select.columnText(1);
        if (!id || !text) continue;
        const auto theirs = embed(*text);
        if (!theirs) continue;
        const float similarity = cosineSimilarity(*mine, *theirs);
        if (similarity >= kContradictionSimilarity) alike.emplace_back(*id, similarity);
      }
    } catch (const db::Error&) {
      // The matches read so far are still linked.
    }
  }
  std::stable_sort(alike.begin(), alike.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (alike.size() > kMaxContradictsLinks) alike.resize(kMaxContradictsLinks);
  const std::string now = platform::currentTimestampText();
  for (const auto& entry : alike) {
    try {
      connection.run(kInsertContradictsLink,
                     {db::text(memoryID), db::text(entry.first), db::text(now)});
    } catch (const db::Error&) {
    }
  }
}

std::unordered_set<std::string> contradictedMemories(const std::vector<std::string>& ids,
                                                     db::Connection& connection) {
  std::unordered_set<std::string> contradicted;
  if (ids.empty()) return contradicted;
  const std::vector<db::Value> bindings = {db::text(db::sqlJsonArray(ids))};
  connection.each(kSelectContradicted, bindings, [&](const db::Row& row) {
    if (const std::string* id = db::textOf(row[0])) contradicted.insert(*id);
    return true;
  });
  return contradicted;
}

std::string buildFTSOrQuery(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::string& word : platform::splitWords(text)) {
    if (platform::graphemeCount(word) >= 3 && !ftsStopWords().count(platform::lowercase(word))) {
      pieces.push_back(std::move(word));
    }
  }
  if (pieces.empty()) return "\"*\"";
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += " OR ";
    out += '"';
    for (char c : pieces[i]) {
      if (c == '"') out += '"';  // none can occur after the split; kept for safety
      out += c;
    }
    out += '"';
  }
  return out;
}

namespace {

constexpr std::string_view kSelectMemoriesNamingPaths = R"sql(SELECT p.value, m.id, m.context_path
FROM json_each(?) p
CROSS JOIN memories m ON m.context_path = p.value COLLATE NOCASE
WHERE m.context_path IS NOT NULL AND m.context_path != '')sql";

constexpr std::string_view kSelectContextPathMemories = R"sql(SELECT id, context_path
FROM memories
WHERE context_path IS NOT NULL AND context_path != ''
LIMIT ?)sql";

constexpr std::string_view kInsertCodeFileLink =
    R"sql(INSERT OR IGNORE INTO memory_links (src_id, dst_id, link_type, weight, created_at)
VALUES (?, ?, 'entity', 1.0, ?))sql";

constexpr std::string_view kDeleteCodeFileLinks =
    "DELETE FROM memory_links WHERE dst_id = 'code:' || ? AND link_type = 'entity'";

}  // namespace

ContextPathLookup::ContextPathLookup(db::Connection& connection)
    : select_(connection.prepare(kSelectMemoriesNamingPaths)) {}

std::vector<ContextPathMatch> ContextPathLookup::find(const std::vector<std::string>& paths) {
  std::vector<ContextPathMatch> matches;
  select_.reset();
  select_.bindText(1, db::sqlJsonArray(paths));
  while (select_.step()) {
    auto pathValue = select_.column(0);
    auto memoryValue = select_.column(1);
    auto contextValue = select_.column(2);
    auto path = db::textOf(pathValue);
    auto memory = db::textOf(memoryValue);
    auto context = db::textOf(contextValue);
    if (!path || !memory || !context) continue;
    matches.push_back({*path, *memory, *context});
  }
  return matches;
}

std::optional<std::vector<ContextPathMemory>> contextPathMemoriesUpTo(std::size_t limit,
                                                                      db::Connection& connection) {
  std::vector<ContextPathMemory> memories;
  auto select = connection.prepare(kSelectContextPathMemories);
  select.bindInt(1, static_cast<std::int64_t>(limit) + 1);
  std::size_t rows = 0;
  while (select.step()) {
    if (++rows > limit) return std::nullopt;
    auto id = select.columnText(0);
    auto path = select.columnText(1);
    if (id && path) memories.push_back({std::string(*id), std::string(*path)});
  }
  return memories;
}

void insertCodeFileLinks(const std::vector<MemoryCodeLink>& links, const std::string& now,
                         db::Connection& connection) {
  auto insert = connection.prepare(kInsertCodeFileLink);
  db::Savepoint savepoint(connection, "link_memories");
  for (const auto& link : links) {
    try {
      insert.reset();
      insert.bindText(1, link.memoryID).bindText(2, "code:" + link.fileID).bindText(3, now).run();
    } catch (const db::Error&) {
      // A refused link is passed over.
    }
  }
  savepoint.commit();
}

void deleteCodeFileLinks(const std::vector<std::string>& fileIDs, db::Connection& connection) {
  auto remove = connection.prepare(kDeleteCodeFileLinks);
  for (const auto& id : fileIDs) {
    remove.reset();
    remove.bindText(1, id).run();
  }
}

}  // namespace nodrel::store
