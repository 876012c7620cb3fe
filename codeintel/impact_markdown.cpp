/*
 * Renders an ImpactReport as Markdown lines joined by newlines, capping most lists at the counts
 * in ImpactShown. The header names the changed and not-indexed files, the blast radius with how
 * many files were omitted, and the risk. Sections follow for warnings, direct and transitive
 * dependents, fragile files, the project's most fragile files and predictions. A cut list gets an
 * italic note saying how many entries were left out.
 */
#include <algorithm>

#include "codeintel/impact.h"
#include "codeintel/predictive_risk.h"

namespace nodrel::codeintel {
namespace {

// The first `shown` entries joined by ", ", and how many were left out.
std::string namedList(const std::vector<std::string>& entries, std::size_t shown) {
  // For example, entries a, b, c with shown = 2 give "a, b and 1 more"; with shown = 0 they give
  // "3 more".
  std::string text;
  const std::size_t named = std::min(shown, entries.size());
  for (std::size_t i = 0; i < named; ++i) {
    if (i) text += ", ";
    text += entries[i];
  }
  if (named < entries.size()) {
    text += (named ? " and " : "") + std::to_string(entries.size() - named) + " more";
  }
  return text;
}

std::vector<std::string> firstOf(const std::vector<std::string>& entries, std::size_t count) {
  return {entries.begin(),
          entries.begin() + static_cast<std::ptrdiff_t>(std::min(count, entries.size()))};
}

}  // namespace

std::string impactMarkdown(const ImpactReport& report, const ImpactShown& shown) {
  std::vector<std::string> lines;
  lines.push_back("## Impact Analysis");
  lines.push_back("");
  lines.push_back("**Changed files:** " + namedList(report.changedFiles, shown.changedFiles));
  if (!report.notIndexedPaths.empty()) {
    lines.push_back("**Not indexed:** " + namedList(report.notIndexedPaths, shown.notIndexed));
  }
  // The dependents beyond those shown join the report's own cut.
  const auto direct = firstOf(report.directDependents, shown.dependents);
  // Direct dependents use the shared budget first and transitive ones get what is left.
  // direct.size() never exceeds shown.dependents, so the subtraction cannot wrap. For example, a
  // budget of 10 with 4 direct leaves 6 transitive.
  const auto transitive = firstOf(report.transitiveDependents, shown.dependents - direct.size());
  const std::int64_t radius = report.blastRadius;
  // A negative truncatedCount counts as 0. For example, a report truncation of 5 plus 2 direct and
  // 3 transitive dependents not listed gives a cut of 10.
  const std::int64_t cut =
      std::max<std::int64_t>(report.truncatedCount, 0) +
      static_cast<std::int64_t>(report.directDependents.size() - direct.size() +
                                report.transitiveDependents.size() - transitive.size());
  // For example, radius 40 and cut 10 give "40+ files (showing top 30, 10 omitted)".
  std::string size = cut <= 0 ? std::to_string(radius) + " files"
                              : std::to_string(radius) + "+ files (showing top " +
                                    std::to_string(radius - cut) + ", " + std::to_string(cut) +
                                    " omitted)";
  lines.push_back("**Blast radius:** " + size + " | **Risk:** " +
                  std::string(toString(report.riskLevel)));
  lines.push_back("");

  auto section = [&](const std::string& heading, const std::vector<std::string>& entries,
                     const std::string& suffix) {
    // An empty list adds neither heading nor blank line.
    if (entries.empty()) return;
    lines.push_back(heading);
    for (const auto& entry : entries) lines.push_back("- " + entry + suffix);
    lines.push_back("");
  };
  auto omitted = [&](std::size_t all, std::size_t listed, const std::string& what) {
    // The note appears only when the cap is below the list's size. A cap larger than the list
    // notes nothing.
    if (all <= listed) return;
    lines.push_back("*" + std::to_string(all - listed) + " more " + what + " not shown.*");
    lines.push_back("");
  };
  section("### High-Impact Warnings", firstOf(report.highImpactWarnings, shown.warnings), "");
  omitted(report.highImpactWarnings.size(), shown.warnings, "warning(s)");
  section("### Direct Dependents (" + std::to_string(direct.size()) + " files)", direct, "");
  section("### Transitive Dependents (" + std::to_string(transitive.size()) + " files)", transitive,
          "");
  if (cut >= 1) {
    lines.push_back("*" + std::to_string(cut) +
                    " additional file(s) not shown — blast radius exceeds display limit.*");
    lines.push_back("");
  }
  section("### Historically Fragile Files", firstOf(report.fragileFiles, shown.fragileFiles),
          " — frequently co-changes, check carefully");
  omitted(report.fragileFiles.size(), shown.fragileFiles, "fragile file(s)");
  // Listed in full, with no cap from ImpactShown.
  if (!report.topFragileFiles.empty()) {
    lines.push_back("### Most Fragile Files in Project");
    for (const auto& file : report.topFragileFiles) {
      lines.push_back("- " + file.path + " — fragility " + percentText(file.score) + "%");
    }
    lines.push_back("");
  }
  // With shown.predictions at 0 this section is skipped, but the note below still reports every
  // prediction as not shown.
  if (!report.predictions.empty() && shown.predictions > 0) {
    lines.push_back("### Predictive Risk (Phase F.3)");
    const std::size_t listed = std::min(shown.predictions, report.predictions.size());
    for (std::size_t i = 0; i < listed; ++i) {
      const auto& prediction = report.predictions[i];
      lines.push_back("- " + prediction.file + " — score " + percentText(prediction.score) +
                      "% — " + prediction.reason);
    }
    lines.push_back("");
  }
  omitted(report.predictions.size(), shown.predictions, "prediction(s)");

  std::string text;
  // Lines are joined with single newlines. The trailing empty line leaves the text ending in a
  // newline.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace nodrel::codeintel
