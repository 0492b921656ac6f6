/*
 * Makes a self-signed P-256 certificate and its key and writes both as PEM files.
 * MakeSelfSignedCert builds them with OpenSSL, adds extensions through AddExt and serializes both
 * through ToPEM. It then frees the OpenSSL objects, writes the two files and also returns the
 * certificate's PEM text.
 */
#include "tests/support/tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace qox::testing {

namespace {

// Writes obj into a memory BIO and copies the bytes out before freeing it, since data points into
// the BIO's own buffer.
std::string ToPEM(int (*write)(BIO*, void*), void* obj) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio, obj);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

void AddExt(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("cannot make certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

SelfSignedCert MakeSelfSignedCert(const std::filesystem::path& dir, const std::string& name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("cannot make a key");
  X509* cert = X509_new();
  // Version value 2 stands for an X.509 v3 certificate, which the extensions added below need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour before now to a day after, so small clock differences between processes
  // don't reject it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, subject);
  // CA:TRUE together with keyCertSign lets this certificate act as its own root once added to the
  // trust roots.
  AddExt(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExt(cert, NID_subject_key_identifier, "hash");
  AddExt(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  X509_sign(cert, key, EVP_sha256());

  SelfSignedCert out;
  out.certPEM = ToPEM([](BIO* b, void* c) { return PEM_write_bio_X509(b, static_cast<X509*>(c)); }, cert);
  std::string keyPEM = ToPEM(
      [](BIO* b, void* k) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key);
  X509_free(cert);
  EVP_PKEY_free(key);

  out.certFile = dir / (name + ".crt");
  out.keyFile = dir / (name + ".key");
  std::ofstream(out.certFile) << out.certPEM;
  std::ofstream(out.keyFile) << keyPEM;
  return out;
}

}  // namespace qox::testing
