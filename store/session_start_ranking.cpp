#include "store/session_start_ranking.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "db/value.h"
#include "store/in_list.h"
#include "store/memory_links.h"

namespace nodrel::store {
namespace {

// Only what the standing is made of, so a project of thousands of memories is ranked without
// reading their bodies into memory. The age is taken by SQLite from the stored text (its first
// 23 characters, before the offset it cannot read), which costs less than parsing it here.
constexpr std::string_view kSelectStandingFacts = R"sql(
    SELECT rowid, type, tier, access_count, importance, pinned,
           julianday(substr(last_accessed, 1, 23))
    FROM memories
    WHERE project = ? AND deleted_at IS NULL AND tier != 'cold')sql";

// The best of them, whole; the rowid last, to put each back in its place.
constexpr std::string_view kSelectMemoriesByRowidHead = R"sql(
    SELECT id, tier, body, body_tokens, project, context_path, type, tags, created_at,
           last_accessed, access_count, strength, importance, pinned, evidence_count, parent_id,
           source_session, predicted_future_use, condition_type, condition_value,
           surface_condition, trigger_keywords, depth, is_top_level, rowid
    FROM memories WHERE rowid IN ()sql";

constexpr double kUnixEpochJulianDay = 2440587.5;

// What a kind of memory says about the project, before anything else is known of it. The user
// correcting the assistant, and decisions, are what a new session most needs; a passing
// observation (most captured exchanges) earns its place by repetition, importance or recency.
double kindWeight(MemoryType type) {
  switch (type) {
    case MemoryType::Correction:
      return 1.0;
    case MemoryType::Decision:
      return 0.9;
    case MemoryType::Rule:
      return 0.8;
    case MemoryType::Workflow:
      return 0.7;
    case MemoryType::Fact:
    case MemoryType::KeyPoint:
      return 0.5;
    case MemoryType::Handoff:
      return 0.4;
    case MemoryType::State:
      return 0.2;
    case MemoryType::Observation:
      return 0.0;
  }
  return 0.0;
}

// Saying a thing again on another day is the plainest sign it matters: the second saying is
// worth about a third of a correction, and each further one less.
constexpr double kRepetitionWeight = 0.45;
// Per point of importance (1 to 10): a /remember note (9) over a captured exchange (5) is worth
// a quarter of a correction.
constexpr double kImportanceWeight = 0.06;
// A memory used today, decaying at its tier's pace (two weeks for an episode, half a year for
// a fact that settled): enough to lift this week's notes over older ones of their kind, never
// enough to lift a passing note over a decision.
constexpr double kRecencyWeight = 0.5;
// Knowledge that has settled into the semantic or procedural tier.
constexpr double kSettledTierWeight = 0.2;
// A pinned memory is shown whatever else is known.
constexpr double kPinnedWeight = 2.0;

struct Candidate {
  std::int64_t rowid = 0;
  double score = 0.0;
};

platform::Instant instantOfJulianDay(double julianDay) {
  const double seconds = (julianDay - kUnixEpochJulianDay) * 86400.0;
  return platform::Instant(std::chrono::duration_cast<platform::Instant::duration>(
      std::chrono::duration<double>(seconds)));
}

std::vector<Candidate> scoredCandidates(const std::string& project, platform::Instant now,
                                        db::Connection& connection) {
  std::vector<Candidate> candidates;
  const std::vector<db::Value> bindings = {db::text(project)};
  connection.each(kSelectStandingFacts, bindings, [&](const db::Row& row) {
    const auto rowid = db::integerOf(row[0]);
    const std::string* typeText = db::textOf(row[1]);
    const std::string* tierText = db::textOf(row[2]);
    if (!rowid || !tierText) return true;
    SessionStartFacts facts;
    if (typeText) facts.type = memoryTypeFromRaw(*typeText).value_or(MemoryType::Observation);
    const auto tier = memoryTierFromRaw(*tierText);
    if (!tier || *tier == MemoryTier::Cold) return true;
    facts.tier = *tier;
    facts.accessCount = db::integerOf(row[3]).value_or(1);
    facts.importance = db::integerOf(row[4]).value_or(5);
    facts.pinned = db::integerOf(row[5]).value_or(0) != 0;
    // An unreadable time counts as long ago: it lifts nothing.
    if (const auto julianDay = db::realOf(row[6]))
      facts.lastAccessed = instantOfJulianDay(*julianDay);
    candidates.push_back({*rowid, sessionStartScore(facts, now)});
    return true;
  });
  return candidates;
}

// The whole memories of these candidates with their scores, in the order given; a row that does
// not decode is left out.
std::vector<ScoredMemory> memoriesByRowid(std::span<const Candidate> candidates,
                                          db::Connection& connection) {
  std::string sql(kSelectMemoriesByRowidHead);
  sql += sqlPlaceholders(candidates.size());
  sql += ")";
  std::vector<db::Value> bindings;
  bindings.reserve(candidates.size());
  for (const auto& candidate : candidates) bindings.emplace_back(candidate.rowid);
  std::vector<std::pair<std::int64_t, Memory>> read;
  connection.each(sql, bindings, [&](const db::Row& row) {
    auto memory = memoryFromRow(row);
    const auto rowid = row.size() > 24 ? db::integerOf(row[24]) : std::nullopt;
    if (memory && rowid) read.emplace_back(*rowid, std::move(*memory));
    return true;
  });
  std::vector<ScoredMemory> ordered;
  ordered.reserve(read.size());
  for (const auto& candidate : candidates) {
    auto it = std::find_if(read.begin(), read.end(),
                           [&](const auto& entry) { return entry.first == candidate.rowid; });
    if (it != read.end()) ordered.push_back({std::move(it->second), candidate.score});
  }
  return ordered;
}

}  // namespace

double sessionStartScore(const SessionStartFacts& facts, platform::Instant now) {
  const double uses = static_cast<double>(std::max<std::int64_t>(facts.accessCount, 1));
  const double ageDays =
      std::max(0.0, std::chrono::duration<double>(now - facts.lastAccessed).count() / 86400.0);
  const double recency = std::exp(-ageDays / tierStabilityDays(facts.tier));
  const bool settled = facts.tier == MemoryTier::Semantic || facts.tier == MemoryTier::Procedural;
  const double importance = static_cast<double>(std::clamp<std::int64_t>(facts.importance, 0, 10));
  return kindWeight(facts.type) + kRepetitionWeight * std::log(uses) +
         kImportanceWeight * importance + kRecencyWeight * recency +
         (settled ? kSettledTierWeight : 0.0) + (facts.pinned ? kPinnedWeight : 0.0);
}

std::vector<ScoredMemory> rankSessionStartMemories(const std::string& project, std::int64_t limit,
                                                   db::Connection& connection) {
  std::vector<ScoredMemory> ranked;
  if (limit <= 0) return ranked;
  const auto wanted = static_cast<std::size_t>(limit);
  std::vector<Candidate> candidates = scoredCandidates(project, platform::now(), connection);
  const auto better = [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.rowid > b.rowid;
  };
  // Read whole in chunks from the best down: most stores need one chunk, and one whose best
  // memories were corrected needs the next.
  const std::size_t chunk = std::min(std::max<std::size_t>(wanted * 2, 16), kInListBatchSize);
  for (std::size_t start = 0; start < candidates.size() && ranked.size() < wanted; start += chunk) {
    const std::size_t end = std::min(candidates.size(), start + chunk);
    std::partial_sort(candidates.begin() + static_cast<std::ptrdiff_t>(start),
                      candidates.begin() + static_cast<std::ptrdiff_t>(end), candidates.end(),
                      better);
    const std::span<const Candidate> slice(candidates.data() + start, end - start);
    std::vector<ScoredMemory> memories = memoriesByRowid(slice, connection);
    std::vector<std::string> ids;
    ids.reserve(memories.size());
    for (const auto& scored : memories) ids.push_back(scored.memory.id);
    const std::unordered_set<std::string> contradicted = contradictedMemories(ids, connection);
    for (auto& scored : memories) {
      if (contradicted.contains(scored.memory.id)) continue;
      ranked.push_back(std::move(scored));
      if (ranked.size() == wanted) break;
    }
  }
  return ranked;
}

}  // namespace nodrel::store
