#include "mastodon/trust_anchors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "base/c_callback.h"
#include "mastodon/trust_anchor_data.h"

namespace vandrell {
namespace {

using Sha256 = std::array<unsigned char, 32>;

struct Constraint {
  Sha256 fingerprint;
  const char* constraints;
};

// Mozilla limits "TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1" to the
// Turkish public-sector domains (its "Mozilla Applied Constraints" in the
// CCADB). The certificate does not carry them, so they are written in
// here, keyed by the anchor's SHA-256 fingerprint. Re-check this entry
// whenever scripts/update-roots brings a new snapshot.
constexpr Constraint kConstraints[] = {
    {{0x46, 0xED, 0xC3, 0x68, 0x90, 0x46, 0xD5, 0x3A, 0x45, 0x3F, 0xB3,
      0x10, 0x4A, 0xB8, 0x0D, 0xCA, 0xEC, 0x65, 0x8B, 0x26, 0x60, 0xEA,
      0x16, 0x29, 0xDD, 0x7E, 0x86, 0x79, 0x90, 0x64, 0x87, 0x16},
     "critical,permitted;DNS:gov.tr,permitted;DNS:k12.tr,permitted;DNS:pol.tr,"
     "permitted;DNS:mil.tr,permitted;DNS:tsk.tr,permitted;DNS:kep.tr,"
     "permitted;DNS:bel.tr,permitted;DNS:edu.tr,permitted;DNS:org.tr"},
};

const char* constraints_for(const unsigned char* der, std::size_t length) {
  Sha256 digest{};
  unsigned int size = 0;
  if (!EVP_Digest(der, length, digest.data(), &size, EVP_sha256(), nullptr)) return nullptr;
  for (const Constraint& c : kConstraints) {
    if (c.fingerprint == digest) return c.constraints;
  }
  return nullptr;
}

// The store's own copy of the certificate named `name`, handed back the way
// OpenSSL's directory lookup does: the caller takes its own reference.
int borrow_from_store(X509_STORE* store, const X509_NAME* name, X509_OBJECT* ret) {
  if (!X509_STORE_lock(store)) return 0;
  X509_OBJECT* object =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = object != nullptr ? X509_OBJECT_get0_X509(object) : nullptr;
  X509_STORE_unlock(store);
  if (cert == nullptr || !X509_OBJECT_set1_X509(ret, cert)) return 0;
  X509_free(cert);
  return 1;
}

// Adds the anchors with subject `name` to the lookup's store; 1 when it found one.
int add_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                   X509_OBJECT* ret) {
  if (type != X509_LU_X509 || name == nullptr) return 0;
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (!ok) return 0;
  const auto entries = trust_anchor_entries();
  const auto [first, last] =
      std::equal_range(entries.begin(), entries.end(), TrustAnchorEntry{hash, 0, 0},
                       [](const TrustAnchorEntry& a, const TrustAnchorEntry& b) {
                         return a.subject_hash < b.subject_hash;
                       });
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  bool added = false;
  for (auto it = first; it != last; ++it) {
    const X509Ptr cert = decode_trust_anchor(static_cast<std::size_t>(it - entries.begin()));
    if (cert == nullptr || X509_NAME_cmp(X509_get_subject_name(cert.get()), name) != 0) continue;
    added = X509_STORE_add_cert(store, cert.get()) == 1 || added;
  }
  return added ? borrow_from_store(store, name, ret) : 0;
}

int get_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                   X509_OBJECT* ret) noexcept {
  return guarded([&] { return add_by_subject(lookup, type, name, ret); }, 0);
}

}  // namespace

Result<TrustAnchorLookup> TrustAnchorLookup::make() {
  X509_LOOKUP_METHOD* method = X509_LOOKUP_meth_new("vandrell built-in anchors");
  if (method == nullptr) return Error{"Vertrauensanker nicht nachzuschlagen"};
  TrustAnchorLookup lookup{method};
  if (!X509_LOOKUP_meth_set_get_by_subject(method, get_by_subject)) {
    return Error{"Vertrauensanker nicht nachzuschlagen"};
  }
  return lookup;
}

bool TrustAnchorLookup::install(X509_STORE* store) const {
  return X509_STORE_add_lookup(store, method_.get()) != nullptr;
}

X509Ptr decode_trust_anchor(std::size_t index) {
  const auto entries = trust_anchor_entries();
  if (index >= entries.size()) return nullptr;
  const unsigned char* der = trust_anchor_der().data() + entries[index].offset;
  const unsigned char* cursor = der;
  X509Ptr cert{d2i_X509(nullptr, &cursor, entries[index].length)};
  if (cert == nullptr) return nullptr;
  const char* constraints = constraints_for(der, entries[index].length);
  if (constraints == nullptr) return cert;
  Result<X509Ptr> constrained = with_name_constraints(cert.get(), constraints);
  return constrained ? std::move(*constrained) : nullptr;
}

Result<X509Ptr> with_name_constraints(const X509* cert, std::string_view constraints) {
  X509Ptr copy{X509_dup(cert)};
  const std::string value{constraints};
  X509_EXTENSION* extension =
      X509V3_EXT_nconf_nid(nullptr, nullptr, NID_name_constraints, value.c_str());
  if (copy == nullptr || extension == nullptr) {
    X509_EXTENSION_free(extension);
    return Error{"ungueltige Namensbeschraenkung"};
  }
  const int position = X509_get_ext_by_NID(copy.get(), NID_name_constraints, -1);
  if (position >= 0) X509_EXTENSION_free(X509_delete_ext(copy.get(), position));
  const int added = X509_add_ext(copy.get(), extension, -1);
  X509_EXTENSION_free(extension);
  if (!added) return Error{"ungueltige Namensbeschraenkung"};
  // Encode and decode again: OpenSSL caches a certificate's encoding and
  // extensions when it first reads them, and verification must see the new
  // ones. i2d_re_X509_tbs marks the cached encoding stale (X509_add_ext in
  // OpenSSL 3.0 does not).
  if (i2d_re_X509_tbs(copy.get(), nullptr) <= 0) return Error{"ungueltige Namensbeschraenkung"};
  unsigned char* der = nullptr;
  const int length = i2d_X509(copy.get(), &der);
  if (length <= 0) return Error{"ungueltige Namensbeschraenkung"};
  const unsigned char* cursor = der;
  X509Ptr result{d2i_X509(nullptr, &cursor, length)};
  OPENSSL_free(der);
  if (result == nullptr) return Error{"ungueltige Namensbeschraenkung"};
  return result;
}

}  // namespace vandrell
