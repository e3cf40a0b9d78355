// The hub: the set of connected clients and the copying of every envelope to
// each of them.
//
// The client set lives on one thread (the bridge's network thread): Register,
// Unregister and the copying all run there, so the set needs no lock. Other
// threads hand envelopes over with Broadcast, which waits while the hub is
// behind by more than a few envelopes.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "records/bounded_queue.h"
#include "web/commands.h"

namespace orvane::web {

// What the hub sees of a client: its send queue.
class HubClient {
 public:
  virtual ~HubClient() = default;
  // Never waits: false when the send queue is full (or closed).
  virtual bool Offer(const Envelope& envelope) = 0;
  // The client's writer drains what is queued, then says goodbye.
  virtual void CloseSend() = 0;
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  // Runs a function on the hub's thread.
  using Post = std::function<void(std::function<void()>)>;

  // inboxCapacity bounds the envelopes handed over but not yet copied.
  explicit Hub(Post post, std::size_t inboxCapacity = kInboxCapacity);

  // Any thread. Waits while the inbox is full; false once the hub is stopped
  // or the stop token fired (the envelope is then lost).
  bool Broadcast(Envelope envelope, std::stop_token stop = {});
  // The same for a run of envelopes, in order, handed over under as few
  // locks and wake-ups of the hub's thread as the inbox's room allows. The
  // envelopes are moved out of the run; the caller may reuse its storage.
  bool BroadcastAll(std::vector<Envelope>& envelopes, const std::stop_token& stop = {});

  // Hub thread only.
  void Register(std::shared_ptr<HubClient> client);
  void Unregister(const std::shared_ptr<HubClient>& client);
  std::size_t ClientCount() const { return clients_.size(); }
  // Offers one envelope to every client right now, without the inbox.
  void OfferNow(const Envelope& envelope) { CopyToClients(envelope); }
  // Forgets every client without a word to them; for a server going away
  // after its network thread has stopped.
  void Clear() { clients_.clear(); }

  // Later broadcasts fail at once; used when a test server goes away.
  void Stop();

  static constexpr std::size_t kInboxCapacity = 64;
  // Envelopes copied per turn of the hub's thread; the clients' writers get
  // their turn in between.
  static constexpr std::size_t kDrainBatch = 64;

 private:
  bool ScheduleDrain();
  void Drain();
  void CopyToClients(const Envelope& envelope);

  std::mutex postMu_;
  Post post_;
  bool stopped_ = false;
  records::BoundedQueue<Envelope> inbox_;
  std::atomic<bool> drainScheduled_{false};
  std::unordered_set<std::shared_ptr<HubClient>> clients_;
};

}  // namespace orvane::web
