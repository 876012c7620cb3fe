// cli/hook_program.h: whether the program the hooks run is the one running. After an upgrade
// the hooks still run the copy in ~/.nodrel/bin until it is replaced, and what that older copy
// stores the newer readers may not find.
#pragma once

#include <filesystem>
#include <optional>

namespace nodrel::cli {

// The running program's own file; nothing when the system does not say.
std::optional<std::filesystem::path> runningProgram();

// True when `installed` is there and is another build than `running`: neither the same file nor
// the same bytes. A missing, unreadable or not executable program is not another build (the
// installer has its own word for that).
bool isOtherBuild(const std::filesystem::path& installed, const std::filesystem::path& running);

}  // namespace nodrel::cli
