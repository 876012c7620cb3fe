/*
 * Predicts which files an edit to one file tends to involve, by turning three stored histories
 * into per-target shares and blending them. Each fetch divides a per-target count by the file's
 * total in that history and returns empty when that total is below 1. predictCoChanges runs all
 * three fetches and merges their targets into one sorted candidate list. It scores each candidate
 * with fixed weights, keeps those above the threshold and orders them by score. percentText and
 * predictionReason turn the rates into each prediction's text.
 */
#include "codeintel/predictive_risk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "codeintel/build_failures.h"
#include "codeintel/co_changes.h"
#include "codeintel/test_failures.h"

namespace nodrel::codeintel {
namespace {

// Scores must be strictly above this value, so a score of exactly 0.3 is dropped.
constexpr double kPredictionThreshold = 0.3;

}  // namespace

std::string percentText(double share) {
  double percent = share * 100.0;
  // NaN or an infinite share, for example from a zero total, prints "n/a" instead of a number.
  if (!std::isfinite(percent)) return "n/a";
  // std::round goes half away from zero; adding 0.0 turns a negative zero into "0".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::round(percent) + 0.0);
  return buffer;
}

std::unordered_map<std::string, HistoryRate> fetchCoChangeRates(const std::string& project,
                                                                const std::string& file,
                                                                db::Connection& connection) {
  std::unordered_map<std::string, HistoryRate> rates;
  const auto total = fetchCoChangeTotal(project, file, connection);
  // A total below 1 means there is no history to divide by, and this guard also keeps the division
  // away from zero.
  if (total < 1) return rates;
  for (const auto& partner : fetchCoChangePartners(project, {file}, connection)) {
    // Partners whose count is absent are skipped rather than counted as zero.
    if (!partner.count) continue;
    rates[partner.path] = {static_cast<double>(*partner.count) / static_cast<double>(total),
                           *partner.count};
  }
  return rates;
}

std::unordered_map<std::string, HistoryRate> fetchBuildFailureRates(const std::string& project,
                                                                    const std::string& file,
                                                                    db::Connection& connection) {
  std::unordered_map<std::string, HistoryRate> rates;
  const auto total = countBuildFailuresTriggeredBy(project, file, connection);
  if (total < 1) return rates;
  for (const auto& group : countBuildFailuresByErrorFile(project, file, connection)) {
    // Example: 10 build failures triggered by the file, 4 of them erroring in "x", give "x" a rate
    // of 0.4 and a count of 4.
    rates[group.errorFile] = {static_cast<double>(group.count) / static_cast<double>(total),
                              group.count};
  }
  return rates;
}

std::vector<TestFailureRate> fetchTestFailureRates(const std::string& project,
                                                   const std::string& file,
                                                   db::Connection& connection) {
  std::vector<TestFailureRate> rates;
  const auto total = countTestFailuresTriggeredBy(project, file, connection);
  if (total < 1) return rates;
  for (const auto& group : countTestFailuresByTest(project, file, connection)) {
    rates.push_back(
        {group.test, group.count, static_cast<double>(group.count) / static_cast<double>(total)});
  }
  return rates;
}

std::string predictionReason(std::int64_t testCount, double coRate, double buildRate,
                             double testRate) {
  std::vector<std::string> phrases;
  if (coRate > 0)
    phrases.push_back("co-changed in " + percentText(coRate) + "% of correlated commits");
  if (buildRate > 0)
    phrases.push_back("caused build errors " + percentText(buildRate) + "% of the time");
  // The test phrase reports the raw failure count, not a percentage like the other two.
  if (testRate > 0) phrases.push_back("caused " + std::to_string(testCount) + " test failure(s)");
  if (phrases.empty()) return "historical pattern detected";
  std::string reason = phrases.front();
  for (std::size_t i = 1; i < phrases.size(); ++i) reason += "; " + phrases[i];
  return reason;
}

std::vector<Prediction> predictCoChanges(const std::string& project, const std::string& file,
                                         db::Connection& connection) {
  auto coRates = fetchCoChangeRates(project, file, connection);
  auto buildRates = fetchBuildFailureRates(project, file, connection);
  auto testRates = fetchTestFailureRates(project, file, connection);

  // Candidates in path order, so equal scores come out the same way on every call.
  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& candidate) {
    if (seen.insert(candidate).second) candidates.push_back(candidate);
  };
  // A path found in more than one history becomes one candidate. The maps iterate in no fixed
  // order, which is why the list is sorted afterwards.
  for (const auto& [partner, rate] : coRates) add(partner);
  for (const auto& [errorFile, rate] : buildRates) add(errorFile);
  for (const auto& test : testRates) add(test.key);
  std::sort(candidates.begin(), candidates.end());

  std::vector<Prediction> predictions;
  for (const auto& candidate : candidates) {
    auto co = coRates.find(candidate);
    auto build = buildRates.find(candidate);
    // The first test entry whose key equals the candidate supplies the test rate and count.
    auto test = std::find_if(testRates.begin(), testRates.end(),
                             [&](const TestFailureRate& t) { return t.key == candidate; });
    const HistoryRate coRate = co == coRates.end() ? HistoryRate{} : co->second;
    const HistoryRate buildRate = build == buildRates.end() ? HistoryRate{} : build->second;
    const double testRate = test == testRates.end() ? 0.0 : test->rate;
    // Example: a co-change rate of 0.5 and a build rate of 0.2 score 0.2 + 0.07 = 0.27 and are
    // dropped; a co-change rate of 0.5 and a build rate of 0.4 score 0.34 and are kept. All three
    // rates at 1 score 1.0.
    const double score = (coRate.rate * 0.4 + buildRate.rate * 0.35) + testRate * 0.25;
    if (!(score > kPredictionThreshold)) continue;
    const std::int64_t testCount = test == testRates.end() ? 0 : test->count;
    predictions.push_back({candidate, score,
                           predictionReason(testCount, coRate.rate, buildRate.rate, testRate),
                           coRate.count, buildRate.count, testCount});
  }
  // The stable sort keeps path order among equal scores.
  std::stable_sort(predictions.begin(), predictions.end(),
                   [](const Prediction& a, const Prediction& b) { return a.score > b.score; });
  return predictions;
}

}  // namespace nodrel::codeintel
