#include "web/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "log/line_writer.h"
#include "platform/thread_name.h"
#include "web/bridge_token.h"
#include "web/http_session.h"
#include "web/listener.h"

namespace orvane::web {

namespace net = boost::asio;

// Members are destroyed in reverse order, so io outlives the listener, whose acceptor and timer
// need it.
struct Server::Impl {
  ServerOptions options;
  net::io_context io{1};
  Listener listener{io};
  std::shared_ptr<BridgeContext> context = std::make_shared<BridgeContext>();
  std::shared_ptr<SessionShared> shared;  // changed only before Run (the port, by Listen)
  std::unique_ptr<FanIn> fanIn;
  std::string acceptError;  // set once, when accepting fails for good
  std::atomic<bool> stopped{false};
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  auto& o = impl_->options;
  if (!o.fanIn.discovered) o.fanIn.discovered = [] { return discovery::Snapshot{}; };
  Impl* impl = impl_.get();
  // The bare impl pointer holds because Server::Stop stops the hub before the Impl goes away, and
  // a stopped hub posts nothing more.
  impl->context->hub =
      std::make_shared<Hub>([impl](std::function<void()> f) { net::post(impl->io, std::move(f)); });
  impl->context->agent = o.agent;
  impl->context->switches = std::make_shared<SwitchOrder>(impl->context->hub, o.agent);
  impl->context->settings = o.client;
  auto shared = std::make_shared<SessionShared>();
  shared->context = impl->context;
  shared->extraRoutes = o.extraRoutes;
  shared->token = o.token.empty() ? GenerateBridgeToken() : o.token;
  shared->requestLog = std::make_shared<log::LineWriter>(
      o.requestLogFd,
      [](std::uint64_t n) {
        return "request log: " + std::to_string(n) + " lines dropped: the output did not keep up\n";
      },
      log::LineWriter::kDefaultCapacity, "request-log");
  shared->requestTimeLimit = o.requestTimeLimit;
  shared->maxClients = o.maxClients;
  // A configured limit of 0 is raised to 1.
  shared->pending->limit = std::max<std::size_t>(1, o.maxPendingConnections);
  impl->shared = std::move(shared);
}

Server::~Server() {
  Stop();
  impl_->fanIn.reset();
  // Commands at the agent end when their call does, at the latest at its
  // deadline; their replies, and every command not yet carried out, are
  // dropped.
  impl_->context->commands->StopAndWait();
  // The clients' timers belong to the network thread's context, which goes
  // away with the Impl: let go of them first.
  impl_->context->hub->Clear();
  impl_->shared->requestLog->Flush();
}

text::Status Server::Listen() {
  const auto& o = impl_->options;
  if (o.queues == nullptr || !o.agent) return text::Fail("the bridge has no hand-off queues or agent port");
  if (text::Status listening = impl_->listener.Listen(o.address, o.port); !listening) return listening;
  // Read back from the socket, since options.port may be 0 and the system then picks one.
  impl_->shared->port = Port();
  return {};
}

unsigned short Server::Port() const {
  return impl_->listener.Port();
}

text::Status Server::Run() {
  Impl* impl = impl_.get();
  auto switches = impl->context->switches;
  FanInOptions fanIn = impl->options.fanIn;
  fanIn.commands = impl->context->commands.get();
  fanIn.agent = impl->context->agent;
  impl->fanIn = std::make_unique<FanIn>(
      *impl->options.queues,
      [switches](EnvelopeBatch& run, const std::stop_token& stop) { return switches->HandOff(run, stop); },
      std::move(fanIn));
  impl->listener.Start(
      [impl](net::ip::tcp::socket&& socket) {
        if (!impl->stopped) StartHttpSession(std::move(socket), impl->shared);
      },
      [impl](std::string error) {
        impl->acceptError = std::move(error);
        impl->io.stop();
      });
  platform::NameThread("bridge-io");
  impl->io.run();
  if (!impl->acceptError.empty()) return text::Fail(impl->acceptError);
  return {};
}

void Server::Stop() {
  // The destructor calls this too; the exchange lets only the first call through.
  if (impl_->stopped.exchange(true)) return;
  impl_->context->hub->Stop();
  impl_->io.stop();
}

// Must not be called on the network thread, which would wait five seconds for itself. A 0 can also
// mean that no answer came in time; the promise is shared so that a late answer still has a place
// to go.
std::size_t Server::ClientCount() {
  auto answer = std::make_shared<std::promise<std::size_t>>();
  auto future = answer->get_future();
  net::post(impl_->io, [hub = impl_->context->hub, answer] { answer->set_value(hub->ClientCount()); });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return 0;
  return future.get();
}

std::size_t Server::CommandsRunning() {
  return impl_->context->commands->Running();
}

}  // namespace orvane::web
