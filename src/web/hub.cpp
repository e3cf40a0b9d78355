#include "web/hub.h"

namespace orvane::web {

Hub::Hub(Post post, std::size_t inboxCapacity) : post_(std::move(post)), inbox_(inboxCapacity) {}

bool Hub::Broadcast(Envelope envelope, std::stop_token stop) {
  if (!inbox_.push(std::move(envelope), std::move(stop))) return false;
  return ScheduleDrain();
}

bool Hub::BroadcastAll(std::vector<Envelope>& envelopes, const std::stop_token& stop) {
  std::size_t next = 0;
  while (next < envelopes.size()) {
    if (!inbox_.push_some(envelopes, next, stop)) return false;
    if (!ScheduleDrain()) return false;
  }
  return true;
}

bool Hub::ScheduleDrain() {
  // One drain at a time is enough: the flag is cleared before a drain starts
  // taking items, so an item pushed after that finds the flag clear.
  if (drainScheduled_.exchange(true)) return true;
  std::lock_guard lock(postMu_);
  if (stopped_) return false;
  post_([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->Drain();
  });
  return true;
}

void Hub::Drain() {
  drainScheduled_.store(false);
  // A bounded batch per turn: the writers of the clients run between turns,
  // so a burst is written out while it is being copied, never only after.
  const std::vector<Envelope> batch = inbox_.try_pop_some(kDrainBatch);
  for (const Envelope& envelope : batch) CopyToClients(envelope);
  if (batch.size() == kDrainBatch && inbox_.size() > 0) ScheduleDrain();
}

void Hub::CopyToClients(const Envelope& envelope) {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if ((*it)->Offer(envelope)) {
      ++it;
      continue;
    }
    // A full queue: this client is dropped at once, the others still get
    // the envelope. Its writer sends what was queued, then a close frame.
    (*it)->CloseSend();
    it = clients_.erase(it);
  }
}

void Hub::Register(std::shared_ptr<HubClient> client) {
  clients_.insert(std::move(client));
}

void Hub::Unregister(const std::shared_ptr<HubClient>& client) {
  // A client dropped earlier is no longer here: nothing to do.
  if (clients_.erase(client) > 0) client->CloseSend();
}

void Hub::Stop() {
  {
    std::lock_guard lock(postMu_);
    stopped_ = true;
  }
  inbox_.close();
}

}  // namespace orvane::web
