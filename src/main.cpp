// The program's entry: command line, single-instance lock, back end, window.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/backend.h"
#include "app/flags.h"
#include "app/process_setup.h"
#include "app/single_instance.h"
#include "log/logger.h"
#include "web/bridge_token.h"
#include "window/bridge_token_tree.h"
#include "log/output.h"
#include "window/failure_notice.h"
#include "window/file_tree.h"
#include "window/running_copy.h"
#include "window/served_tree.h"
#include "window/window_host.h"

namespace {

using namespace orvane;

// What -l serves, relative to the working directory.
constexpr const char* kLocalFrontend = "frontend/dist";

// Set while a fatal line is shown to the user (a box on Windows): the
// process is ending, and the window is not opened any more.
std::atomic<bool> ending{false};

void noticeFatal(std::string_view msg) {
  ending.store(true);
  window::ShowFailureNotice(window::FatalNoticeText(msg));
}

// Ends the process at once: back-end threads may be blocked in network calls
// and are never joined.
[[noreturn]] void endProcess(int status) {
  // Lines still in the log's hand-off go out first (a blocked output is not
  // waited for long).
  log::FlushAll(std::chrono::milliseconds(500));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void takeSingleInstanceLock() {
  app::LockResult lock = app::AcquireSingleInstance("orvane-gui");
  if (lock) return;
  const app::LockFailure& failure = lock.error();
  switch (failure.kind) {
    case app::LockFailure::Kind::PrepareFailed:
      log::Fatalf("failed to acquire exclusive lock: %v", failure.message);
    case app::LockFailure::Kind::HeldByOther:
      // The user who started the program again gets the running copy's
      // window in front instead of a box; the box only when there is none.
      if (window::RaiseRunningCopy()) log::SetFatalNotice(nullptr);
      log::Fatal("another instance of Orvane is already running, exiting");
    case app::LockFailure::Kind::Failed: log::Fatalf("failed to acquire singleton lock: %s", failure.message);
  }
}

// The bridge's secret for this start. Made only once the lock is ours, so a
// refused second copy never touches the running copy's token file. Tests and
// tools read the file (owner-only, beside the lock); the page gets the token
// from its own tree.
std::string makeBridgeToken() {
  std::string token = web::GenerateBridgeToken();
  if (token.empty()) log::Fatal("failed to make the bridge token: no random source");
  auto dir = app::PrivateDirectory();
  text::Status written =
      dir ? app::WritePrivateFile(*dir, web::kBridgeTokenFileName, token) : text::Fail(dir.error());
  if (!written) log::Printf(log::Level::Error, "bridge token file: %s", written.error());
  return token;
}

// The back end, built once the lock is ours; it lives until the process
// ends with the window. A bridge that stops serving ends the process.
std::unique_ptr<app::Backend> startBackend(std::string bridgeToken) {
  app::BackendOptions options;
  options.bridge.token = std::move(bridgeToken);
  options.bridgeEnded = [](const text::Status& served) {
    log::Fatal(served ? std::string("the bridge stopped serving") : served.error());
  };
  auto backend = app::Backend::Start(std::move(options));
  if (!backend) log::Fatal(backend.error());  // the bridge's port taken: before any window
  return std::move(backend).value();
}

}  // namespace

// Only allocation can throw here; without memory the program cannot go on anyway.
int main(int argc, char** argv) {    // NOLINT(bugprone-exception-escape)
  window::DropWebEngineOverrides();  // before any thread reads the environment
  app::PrepareProcess();

  // Without a console (a GUI program on Windows), what ends the program is
  // shown in a box as well as written to standard error.
  log::SetFatalNotice(noticeFatal);

  std::vector<std::string> args(argv + 1, argv + argc);
  app::ParseOutcome parsed = app::ParseCommandLine(argv[0], args);
  if (parsed.exit) {
    log::WriteAll(2, parsed.exit->message);
    if (parsed.exit->status != 0)
      window::ShowFailureNotice(window::CommandLineNoticeText(parsed.exit->message));
    endProcess(parsed.exit->status);
  }

  // -l hands the page the bridge's token: only a directory that is the
  // user's own is served.
  if (parsed.flags.local) {
    if (text::Status own = window::CheckServedTree(kLocalFrontend); !own) {
      log::Fatalf("-l refused: %s (the files must be yours and writable only by you)", own.error());
    }
  }
  takeSingleInstanceLock();
  std::string bridgeToken = makeBridgeToken();
  std::unique_ptr<app::Backend> backend = startBackend(bridgeToken);

  window::WindowOptions options;
  options.title = "Orvane控制面板";
  options.width = 1200;
  options.height = 820;
  options.background = {27, 38, 54, 1};
  options.openInspector = parsed.flags.debug;
  std::shared_ptr<const window::FileTree> files;
  if (parsed.flags.local) {
    files = window::MakeDirectoryTree(kLocalFrontend);
  } else {
    files = window::MakeEmbeddedTree(window::EmbeddedFrontend());
  }
  options.files = window::WithBridgeToken(std::move(files), std::move(bridgeToken));

  // A fatal line of the back end (the bridge stopped serving) ends the
  // process once its box is closed; no window opens over that box meanwhile.
  while (ending.load()) std::this_thread::sleep_for(std::chrono::seconds(1));

  // A window that could not run has shown why already (a box on Windows);
  // after the "Error: " line the process ends with status 1, so that a
  // failed window is never reported as success.
  text::Status shown = window::RunWindow(options);
  if (!shown) log::WriteAll(2, "Error: " + shown.error() + "\n");
  endProcess(shown ? 0 : 1);
}
