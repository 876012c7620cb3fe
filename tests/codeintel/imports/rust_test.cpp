// Rust's import rule.
#include <gtest/gtest.h>

#include "codeintel/import_resolution.h"
#include "tests/codeintel/imports/resolve_cases.h"
#include "tests/support/temp_home.h"

namespace nodrel::codeintel {
namespace {

using testing::Case;
using testing::expectResolves;
using testing::Paths;
using testing::write;

TEST(ImportResolution, RustPathsWithinTheCrate) {
  ImportResolver resolver("/p", {"src/lib.rs", "src/net/mod.rs", "src/net/tcp.rs", "src/util.rs",
                                 "src/util/fmt.rs", "src/fmt.rs"});
  expectResolves(resolver,
                 {{"src/net/tcp.rs", "crate::util::fmt::{Display, Write}", {"src/util/fmt.rs"}},
                  {"src/net/tcp.rs", "crate::util::Helper", {"src/util.rs"}},
                  {"src/net/tcp.rs", "super::Socket", {"src/net/mod.rs"}},
                  {"src/net/mod.rs", "self::tcp::Stream", {"src/net/tcp.rs"}},
                  {"src/util.rs", "self::fmt", {"src/util/fmt.rs"}},
                  {"src/net/mod.rs", "super::fmt", {"src/fmt.rs"}},
                  {"src/net/tcp.rs", "std::fmt", {}},
                  {"src/lib.rs", "super::x", {}},
                  // A brace group names each of its items, any of which may be a module.
                  {"src/lib.rs",
                   "crate::{net::tcp,util::{fmt,Helper},self}",
                   {"src/net/tcp.rs", "src/util.rs", "src/util/fmt.rs"}},
                  {"src/net/tcp.rs", "std::io::{self,Write}", {}},
                  // "mod x;" as the parser records it: a child of the declaring module.
                  {"src/lib.rs", "self::net", {"src/net/mod.rs"}},
                  {"src/lib.rs", "self::util", {"src/util.rs"}},
                  {"src/util.rs", "self::fmt", {"src/util/fmt.rs"}},
                  {"src/net/mod.rs", "self::tcp", {"src/net/tcp.rs"}},
                  {"src/net/mod.rs", "self::udp", {}}});
}

// Each file directly in src/bin is a binary crate's root: its modules lie beside it, and
// `crate::` is that binary, not the library.
TEST(ImportResolution, RustBinaryRootsOwnTheirFolder) {
  ImportResolver resolver("/p", {"src/lib.rs", "src/util.rs", "src/bin/tool.rs", "src/bin/args.rs",
                                 "src/bin/tool/args.rs", "src/bin/server/main.rs",
                                 "src/bin/server/conn.rs", "src/bin/server/db.rs"});
  expectResolves(resolver, {{"src/bin/tool.rs", "self::args", {"src/bin/args.rs"}},
                            {"src/bin/tool.rs", "crate::args::Parser", {"src/bin/args.rs"}},
                            {"src/bin/tool.rs", "crate::util", {}},
                            {"src/bin/tool.rs", "super::util", {}},
                            {"src/bin/server/main.rs", "self::conn", {"src/bin/server/conn.rs"}},
                            {"src/bin/server/conn.rs", "crate::db", {"src/bin/server/db.rs"}},
                            {"src/lib.rs", "crate::util", {"src/util.rs"}}});
}

}  // namespace
}  // namespace nodrel::codeintel
