// The built-in trust anchors as an OpenSSL lookup: a store that gets it
// decodes an anchor only when a handshake asks for its subject name, so
// building the client costs nothing and a handshake pays for the one or
// two anchors it needs. Anchors with name constraints get them before the
// store sees them. Any thread; TrustAnchorLookup must outlive every store
// it was installed into.
#pragma once

#include <memory>
#include <string_view>

#include <openssl/x509.h>

#include "base/error.h"

namespace vandrell {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct X509LookupMethodFree {
  void operator()(X509_LOOKUP_METHOD* method) const { X509_LOOKUP_meth_free(method); }
};

class TrustAnchorLookup {
 public:
  static Result<TrustAnchorLookup> make();

  // Adds the lazy anchor lookup to `store`; false when OpenSSL refuses.
  bool install(X509_STORE* store) const;

 private:
  explicit TrustAnchorLookup(X509_LOOKUP_METHOD* method) : method_(method) {}
  std::unique_ptr<X509_LOOKUP_METHOD, X509LookupMethodFree> method_;
};

// Decodes the anchor at `index` of trust_anchor_entries(), with the name
// constraints it is given; nullptr when the bytes do not decode.
X509Ptr decode_trust_anchor(std::size_t index);

// Replaces the certificate's name constraints by `constraints` (OpenSSL
// configuration syntax, e.g. "permitted;DNS:gov.tr") and re-reads it so
// that verification sees them. Used for anchors whose constraints the root
// program applies outside the certificate.
Result<X509Ptr> with_name_constraints(const X509* cert, std::string_view constraints);

}  // namespace vandrell
