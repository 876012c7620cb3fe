#include "codeintel/used_name_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codeintel/reference_target.h"

namespace nodrel::codeintel {
namespace {

std::string goFile(int package, int file) {
  return "p" + std::to_string(package) + "/f" + std::to_string(file) + ".go";
}
std::string typeName(int package, int file) {
  return "T" + std::to_string(package) + "_" + std::to_string(file);
}

// A link as the user's path, the target's path and the names, which outlive its inputs.
struct PlainLink {
  std::string user, target;
  std::vector<std::string> names;
  friend bool operator==(const PlainLink&, const PlainLink&) = default;
};

std::vector<PlainLink> plain(const std::vector<UsedNameLink>& links,
                             const std::vector<FileUses>& uses) {
  std::vector<PlainLink> out;
  for (const auto& link : links) {
    std::vector<std::string> names;
    for (auto name : usedNamesOf(link.names)) names.emplace_back(name);
    out.push_back({uses.at(link.user).path, std::string(link.target), std::move(names)});
  }
  return out;
}

// Enough users that they are linked on several threads: each file of a package uses the next
// file's type bare, and the first type of the next package through its import. The links are
// known from how the tree is made, in the order of the users, then of their targets' paths.
TEST(LinkUsedNames, ManyUsersLinkAsTheTreeIsMadeInTheOrderOfTheUsers) {
  constexpr int kPackages = 40, kFiles = 30;
  std::vector<std::string> paths;
  std::vector<StoredDeclaration> declarations;
  std::vector<FileUses> uses;
  std::vector<PlainLink> expected;
  for (int p = 0; p < kPackages; ++p) {
    for (int f = 0; f < kFiles; ++f) {
      paths.push_back(goFile(p, f));
      declarations.push_back({goFile(p, f), typeName(p, f), "type " + typeName(p, f) + " struct"});
      // Methods are named through their receiver: never linked bare.
      declarations.push_back({goFile(p, f), "Run", "func (t *" + typeName(p, f) + ") Run()"});
    }
  }
  // Users in reverse path order, so that the order kept is theirs and not the paths'.
  for (int p = kPackages - 1; p >= 0; --p) {
    for (int f = kFiles - 1; f >= 0; --f) {
      const int next = (f + 1) % kFiles;
      const int imported = (p + 1) % kPackages;
      const std::string qualified = "p" + std::to_string(imported) + "." + typeName(imported, 0);
      uses.push_back({goFile(p, f), usedNamesText({typeName(p, next), "Run", qualified})});
      std::vector<PlainLink> links = {{goFile(p, f), goFile(p, next), {typeName(p, next)}},
                                      {goFile(p, f), goFile(imported, 0), {typeName(imported, 0)}}};
      if (links[1].target < links[0].target) std::swap(links[0], links[1]);
      expected.insert(expected.end(), links.begin(), links.end());
    }
  }
  ImportResolver resolver("/nonexistent/project", paths);
  EXPECT_EQ(plain(linkUsedNames(uses, declarations, resolver), uses), expected);
}

}  // namespace
}  // namespace nodrel::codeintel
