// The built-in trust anchors as compiled-in DER, generated at build time
// from data/mozilla-roots.pem (plus, in test builds, the extra roots).
// Sorted by the OpenSSL hash of the canonical subject name so that a
// handshake finds the anchors for one issuer name without decoding any
// other. Immutable data; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vandrell {

struct TrustAnchorEntry {
  unsigned long subject_hash;  // X509_NAME_hash_ex of the subject
  std::uint32_t offset;        // into trust_anchor_der()
  std::uint32_t length;
};

// Every anchor, ascending by subject_hash.
std::span<const TrustAnchorEntry> trust_anchor_entries();
// The DER bytes of all anchors, back to back.
std::span<const unsigned char> trust_anchor_der();
// How many of the entries come from the Mozilla snapshot (the rest are
// extra roots of a test build).
std::size_t mozilla_anchor_count();

}  // namespace vandrell
