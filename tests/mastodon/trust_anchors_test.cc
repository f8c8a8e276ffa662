/*
 * Tests the root certificates compiled into the program and the lookup that hands them to an
 * OpenSSL store on demand. The checks go from the data, through name constraints added to a CA, to
 * whole verifications. These mostly share verify_server, which checks one localhost certificate
 * against the store it is given and returns OpenSSL's error code, so the store's content decides
 * the outcome.
 */
#include "mastodon/trust_anchors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "mastodon/trust_anchor_data.h"
#include "support/https_server.h"

namespace vandrell {
namespace {

using testing::test_data_dir;

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};

// Gives null when the file cannot be opened or holds no certificate. BIO_free accepts null, so
// both cases leave by the same path.
X509Ptr read_pem(const std::string& name) {
  const std::string path = (test_data_dir() / name).string();
  BIO* bio = BIO_new_file(path.c_str(), "r");
  X509Ptr cert{bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr};
  BIO_free(bio);
  return cert;
}

std::string common_name(X509* cert) {
  // The zeroed buffer yields an empty string for a subject without a common name; a longer name is
  // cut at 255 bytes.
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  return name;
}

// Verifies the test server's certificate for "localhost" against `store`.
int verify_server(X509_STORE* store) {
  // Declared before ctx and so destroyed after it, because the context only borrows the
  // certificate.
  const X509Ptr leaf = read_pem("server.pem");
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx{X509_STORE_CTX_new()};
  X509_STORE_CTX_init(ctx.get(), store, leaf.get(), nullptr);
  // Without this only the chain would be checked, not the name. Length 0 tells OpenSSL to measure
  // the string itself.
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx.get()), "localhost", 0);
  // The return value can be dropped: the error code read next is X509_V_OK on success and
  // otherwise holds the reason.
  X509_verify_cert(ctx.get());
  return X509_STORE_CTX_get_error(ctx.get());
}

TEST(TrustAnchors, TheSnapshotDecodesAndIsIndexedBySubject) {
  const auto entries = trust_anchor_entries();
  // Any snapshot of the root program: well over a hundred anchors, and the
  // extra roots of a test build come on top of them.
  EXPECT_GT(mozilla_anchor_count(), 100u);
  EXPECT_GE(entries.size(), mozilla_anchor_count());
  // Equal neighbours pass this check, so two anchors may share a subject hash.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.subject_hash < b.subject_hash;
  }));
  std::set<std::string> names;
  std::vector<std::string> constrained;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const X509Ptr cert = decode_trust_anchor(i);
    ASSERT_NE(cert, nullptr) << i;
    int ok = 0;
    EXPECT_EQ(X509_NAME_hash_ex(X509_get_subject_name(cert.get()), nullptr, nullptr, &ok),
              entries[i].subject_hash);
    names.insert(common_name(cert.get()));
    // The search starts before the first extension with -1; a result of 0 or more is the position
    // found.
    if (X509_get_ext_by_NID(cert.get(), NID_name_constraints, -1) >= 0) {
      constrained.push_back(common_name(cert.get()));
    }
  }
  for (const char* expected :
       {"ISRG Root X1", "ISRG Root X2", "DigiCert Global Root G2", "GTS Root R1",
        "USERTrust RSA Certification Authority", "Sectigo Public Server Authentication Root R46",
        "Telekom Security TLS RSA Root 2023", "ANF Secure Server Root CA"}) {
    EXPECT_TRUE(names.count(expected)) << expected;
  }
  // Comparing the whole vector also demands that no other anchor carries constraints.
  EXPECT_EQ(constrained, std::vector<std::string>{"TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1"});
}

TEST(TrustAnchors, NameConstraintsAreEnforced) {
  const X509Ptr ca = read_pem("test-ca.pem");
  ASSERT_NE(ca, nullptr);
  // Both calls return a new certificate and leave ca as it was, so it can serve as the
  // unconstrained third case. The name localhost lies outside gov.tr, which gives the violation.
  const Result<X509Ptr> turkish = with_name_constraints(ca.get(), "permitted;DNS:gov.tr");
  const Result<X509Ptr> local = with_name_constraints(ca.get(), "permitted;DNS:localhost");
  ASSERT_TRUE(turkish.ok() && local.ok());
  struct Case {
    X509* anchor;
    int expected;
  };
  for (const Case& c : {Case{turkish->get(), X509_V_ERR_PERMITTED_VIOLATION},
                        Case{local->get(), X509_V_OK}, Case{ca.get(), X509_V_OK}}) {
    // A fresh store for each case keeps anchors with the same subject from standing in for one
    // another.
    std::unique_ptr<X509_STORE, StoreFree> store{X509_STORE_new()};
    X509_STORE_add_cert(store.get(), c.anchor);
    EXPECT_EQ(verify_server(store.get()), c.expected);
  }
}

TEST(TrustAnchors, TheLookupDecodesOnlyWhatAHandshakeAsksFor) {
  const Result<TrustAnchorLookup> lookup = TrustAnchorLookup::make();
  ASSERT_TRUE(lookup.ok());
  std::unique_ptr<X509_STORE, StoreFree> store{X509_STORE_new()};
  ASSERT_TRUE(lookup->install(store.get()));
  // Installing the lookup loads no certificate. The first verification asks for the issuer, and
  // the one anchor found stays in the store, so the count goes from 0 to 1.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 0);
  EXPECT_EQ(verify_server(store.get()), X509_V_OK);  // the test CA is compiled in
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 1);

  // A second verification finds the anchor in the store, without a leak.
  EXPECT_EQ(verify_server(store.get()), X509_V_OK);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 1);
}

TEST(TrustAnchors, AnUnknownIssuerFindsNothing) {
  const Result<TrustAnchorLookup> lookup = TrustAnchorLookup::make();
  ASSERT_TRUE(lookup.ok());
  std::unique_ptr<X509_STORE, StoreFree> store{X509_STORE_new()};
  ASSERT_TRUE(lookup->install(store.get()));
  const X509Ptr leaf = read_pem("unknown-server.pem");
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx{X509_STORE_CTX_new()};
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr);
  // OpenSSL returns 1 only for a verified chain; 0 and negative values both mean failure.
  EXPECT_NE(X509_verify_cert(ctx.get()), 1);
  // The reason must be the missing issuer, so a search without a match has to end as "not found"
  // and not as another error.
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

}  // namespace
}  // namespace vandrell
