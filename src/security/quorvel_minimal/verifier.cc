/*
 * Keeps one replaceable verifier behind a reader-writer lock, so that signature checks can run
 * side by side while a swap waits for those in progress.
 */
#include "security/quorvel_minimal/verifier.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace security::quorvel_minimal {
namespace {

struct Installed {
  std::shared_mutex mu;
  std::shared_ptr<const Verifier> verifier;
};

Installed& GlobalVerifier() {
  // Allocated once and never freed, so a check made during static destruction still finds a live
  // lock.
  static auto* installed = new Installed();
  return *installed;
}

}  // namespace

std::shared_ptr<const Verifier> SetVerifier(std::shared_ptr<const Verifier> verifier) {
  Installed& g = GlobalVerifier();
  std::unique_lock lock(g.mu);
  return std::exchange(g.verifier, std::move(verifier));
}

base::Error VerifySignature(const TicketSignature& signature, base::ByteView signed_bytes) {
  Installed& g = GlobalVerifier();
  std::shared_lock lock(g.mu);
  if (!g.verifier) return base::Error("No global verifier set");
  // Verify runs with the lock held, so an implementation must not call SetVerifier, which would
  // wait on this same lock.
  return g.verifier->Verify(signature, signed_bytes);
}

}  // namespace security::quorvel_minimal
