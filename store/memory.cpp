/*
 * Maps the memory tier, type and condition-type enumerations to their stored texts and back
 * through fixed tables. It also decodes a database row into a `Memory`, substituting the struct's
 * defaults for absent or mistyped columns. `queryMemories` prepares and binds a query, then
 * decodes each row it steps through.
 */
#include "store/memory.h"

#include <array>
#include <utility>

namespace nodrel::store {
namespace {

// Looked up by linear scan in both directions, so each enum value and each text must appear once.
constexpr std::array<std::pair<MemoryTier, std::string_view>, 4> kTiers{{
    {MemoryTier::Episodic, "episodic"},
    {MemoryTier::Semantic, "semantic"},
    {MemoryTier::Procedural, "procedural"},
    {MemoryTier::Cold, "cold"},
}};

constexpr std::array<std::pair<MemoryType, std::string_view>, 9> kTypes{{
    {MemoryType::Correction, "correction"},
    {MemoryType::Decision, "decision"},
    {MemoryType::Fact, "fact"},
    {MemoryType::Rule, "rule"},
    {MemoryType::Workflow, "workflow"},
    {MemoryType::Observation, "observation"},
    {MemoryType::KeyPoint, "key_point"},
    {MemoryType::Handoff, "handoff"},
    {MemoryType::State, "state"},
}};

constexpr std::array<std::pair<MemoryConditionType, std::string_view>, 4> kConditionTypes{{
    {MemoryConditionType::RepoPath, "repo_path"},
    {MemoryConditionType::SymbolTouched, "symbol_touched"},
    {MemoryConditionType::TaskKeyword, "task_keyword"},
    {MemoryConditionType::FileGlob, "file_glob"},
}};

// A value outside the table, such as an out-of-range cast, gives an empty view.
template <typename Enum, std::size_t N>
std::string_view textFor(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum e) {
  for (const auto& [value, text] : table) {
    if (value == e) return text;
  }
  return {};
}

// Exact, case-sensitive comparison; the first matching entry wins.
template <typename Enum, std::size_t N>
std::optional<Enum> valueFor(const std::array<std::pair<Enum, std::string_view>, N>& table,
                             std::string_view raw) {
  for (const auto& [value, text] : table) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

// A non-text column hands the parser an empty view, and only a successful parse replaces the
// fallback.
platform::Instant instantOr(const db::Value& v, platform::Instant fallback) {
  const std::string* s = db::textOf(v);
  auto parsed = platform::sharedTimestampFormatter().parse(s ? std::string_view(*s) : "");
  return parsed ? *parsed : fallback;
}

}  // namespace

std::string_view toString(MemoryTier tier) { return textFor(kTiers, tier); }
std::string_view toString(MemoryType type) { return textFor(kTypes, type); }
std::string_view toString(MemoryConditionType type) { return textFor(kConditionTypes, type); }

std::optional<MemoryTier> memoryTierFromRaw(std::string_view raw) { return valueFor(kTiers, raw); }
std::optional<MemoryType> memoryTypeFromRaw(std::string_view raw) { return valueFor(kTypes, raw); }
std::optional<MemoryConditionType> memoryConditionTypeFromRaw(std::string_view raw) {
  return valueFor(kConditionTypes, raw);
}

// Any other kind, including "fact" or "rule", becomes an observation.
MemoryType memoryTypeForContextKind(std::string_view kind) {
  if (kind == "decision") return MemoryType::Decision;
  if (kind == "state") return MemoryType::State;
  if (kind == "key_point") return MemoryType::KeyPoint;
  if (kind == "handoff") return MemoryType::Handoff;
  return MemoryType::Observation;
}

std::optional<Memory> memoryFromRow(const db::Row& row) {
  // Checked before any indexing, so `row[23]` below is always in range.
  if (row.size() < 24) return std::nullopt;
  const std::string* id = db::textOf(row[0]);
  const std::string* tier = db::textOf(row[1]);
  const std::string* body = db::textOf(row[2]);
  if (!id || !tier || !body) return std::nullopt;

  Memory m;
  m.id = *id;
  // Unknown tier text keeps the row and reads as episodic; "warm", for instance, becomes
  // `Episodic`.
  m.tier = memoryTierFromRaw(*tier).value_or(MemoryTier::Episodic);
  m.body = *body;
  m.bodyTokens = db::integerOf(row[3]).value_or(0);
  m.project = db::optionalTextOf(row[4]);
  m.contextPath = db::optionalTextOf(row[5]);
  const std::string* type = db::textOf(row[6]);
  // A non-text type column is treated as "observation", and unrecognized text also falls back to
  // `Observation`.
  m.type = memoryTypeFromRaw(type ? std::string_view(*type) : "observation")
               .value_or(MemoryType::Observation);
  m.tags = db::optionalTextOf(row[7]);
  // Unreadable times decode as the moment of decoding, so such a row ranks as fresh, not ancient.
  const platform::Instant decodedAt = platform::now();
  m.createdAt = instantOr(row[8], decodedAt);
  m.lastAccessed = instantOr(row[9], decodedAt);
  m.accessCount = db::integerOf(row[10]).value_or(0);
  m.strength = db::realOf(row[11]).value_or(1.0);
  m.importance = db::integerOf(row[12]).value_or(5);
  // Only the integer 1 pins; 0 or 2 leave it unpinned.
  m.pinned = db::integerOf(row[13]) == 1;
  m.evidenceCount = db::integerOf(row[14]).value_or(1);
  m.parentID = db::optionalTextOf(row[15]);
  m.sourceSession = db::optionalTextOf(row[16]);
  m.predictedFutureUse = db::realOf(row[17]).value_or(0.5);
  // A non-text or unrecognized condition type leaves `conditionType` empty, while `conditionValue`
  // is still read.
  if (const std::string* c = db::textOf(row[18])) m.conditionType = memoryConditionTypeFromRaw(*c);
  m.conditionValue = db::optionalTextOf(row[19]);
  m.surfaceCondition = db::optionalTextOf(row[20]);
  m.triggerKeywords = db::optionalTextOf(row[21]);
  m.depth = db::integerOf(row[22]).value_or(0);
  // Same rule as `pinned`: only the integer 1 marks a top-level memory.
  m.isTopLevel = db::integerOf(row[23]) == 1;
  return m;
}

std::vector<Memory> queryMemories(std::string_view sql, std::span<const db::Value> bindings,
                                  db::Connection& connection) {
  std::vector<Memory> out;
  // Throws if the statement does not prepare; nothing is returned then.
  db::Statement st = connection.prepare(sql);
  st.bindAll(bindings);
  // A failure while stepping (busy, corrupt) is thrown as the statement's error, like a
  // failed prepare; what was read so far is discarded with it.
  while (st.step()) {
    // Rows that do not decode are skipped without ending the loop.
    if (auto m = memoryFromRow(st.row())) out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace nodrel::store
