// enable-hook, disable-hook, enable-statusline, disable-statusline: the installer's four faces.
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "cli/hook_installer.h"
#include "cli/hook_program.h"
#include "cli/output.h"

namespace nodrel::cli {
namespace {

// A failing step throws; dispatch reports it as "nodrel <subcommand>: <why>" with status 1.
// The entries are written whatever the case, but a program that is not there makes every
// session show a hook error: then no confirmation is printed, the user is told plainly that the
// entries will fail and how to put the program in place, and the exit status says the work is
// not done.
int runInstallerStep(const HookInstaller& installer, void (HookInstaller::*step)() const,
                     const std::string& name, const std::string& entries,
                     const std::string& confirmation) {
  (installer.*step)();
  if (installer.installedBinaryIsExecutable()) {
    writeOut(confirmation + "\n");
    return 0;
  }
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || self.empty()) self = "path/to/nodrel";
  writeErr("nodrel " + name + ": " + entries + " written to " + installer.settingsPath().string() +
           ", but Claude Code will fail to run them until " + installer.installedBinaryPath() +
           " is installed; install it with: install -D " + self + " " +
           installer.installedBinaryWord() + "\n");
  return 1;
}

// After an upgrade the hooks go on running the old copy until it is replaced.
void warnIfOtherBuild(const HookInstaller& installer, const std::string& name) {
  const auto self = runningProgram();
  if (!self || !isOtherBuild(installer.installedBinaryPath(), *self)) return;
  writeErr("nodrel " + name + ": warning: the hooks will run " + installer.installedBinaryPath() +
           ", another version than this nodrel (" + self->string() +
           "); replace it with: install -D " + self->string() + " " +
           installer.installedBinaryWord() + "\n");
}

}  // namespace

int runEnableHook(Arguments) {
  const HookInstaller installer = HookInstaller::forHomeDirectory();
  const int status = runInstallerStep(
      installer, &HookInstaller::installHooks, "enable-hook", "the hooks were",
      "Hook installed. Nodrel will inject context at the start of each Claude Code session.");
  warnIfOtherBuild(installer, "enable-hook");
  return status;
}

int runDisableHook(Arguments) {
  HookInstaller::forHomeDirectory().uninstallHooks();
  writeOut("Hook removed.\n");
  return 0;
}

int runEnableStatusline(Arguments) {
  return runInstallerStep(
      HookInstaller::forHomeDirectory(), &HookInstaller::installStatusLine, "enable-statusline",
      "the status line was",
      "Statusline installed. Nodrel will display a live indicator in Claude Code.");
}

int runDisableStatusline(Arguments) {
  if (!HookInstaller::forHomeDirectory().uninstallStatusLine()) {
    writeOut("No Nodrel statusline to remove.\n");
    return 0;
  }
  writeOut("Statusline removed.\n");
  return 0;
}

}  // namespace nodrel::cli
