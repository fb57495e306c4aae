/*
 * Makes a fresh P-256 key and an X.509 certificate for it in memory, then hands both to an httplib
 * TLS server. The OpenSSL objects sit in unique_ptrs whose deleters call the matching free
 * function, so when a failed step throws through require(), what was made before it is released.
 * Signing comes after the fields and the extension are set, because the signature covers them.
 */
#include "support/self_signed_tls.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include <httplib.h>

namespace velkorin::testing {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ExtensionDeleter {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("self-signed certificate: ") + what + " failed");
    }
}

}  // namespace

std::unique_ptr<httplib::Server> selfSignedTlsServer() {
    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    const std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
    require(certificate != nullptr, "X509_new");
    X509* cert = certificate.get();
    // X.509 counts versions from zero, so 2 means version 3, the first that allows extensions.
    require(X509_set_version(cert, 2) == 1, "version");
    require(ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1, "serial number");
    require(X509_gmtime_adj(X509_getm_notBefore(cert), -60) != nullptr, "not before");
    require(X509_gmtime_adj(X509_getm_notAfter(cert), 3600) != nullptr, "not after");
    require(X509_set_pubkey(cert, key.get()) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                       0) == 1,
            "subject");
    require(X509_set_issuer_name(cert, name) == 1, "issuer");
    // The name matches, so a refusal can only come from the missing chain of trust.
    X509V3_CTX context;
    // The context starts uninitialised; this clears its configuration database pointer, which
    // X509V3_set_ctx does not set.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, ExtensionDeleter> altName(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1"));
    // X509_add_ext appends (-1) a copy, so altName still frees its own object.
    require(altName != nullptr && X509_add_ext(cert, altName.get(), -1) == 1, "alternative name");
    // X509_sign returns the signature's length, hence the test for more than 0 instead of 1.
    require(X509_sign(cert, key.get(), EVP_sha256()) > 0, "signing");

    // The server's context takes its own references to the certificate and the key.
    auto server = std::make_unique<httplib::SSLServer>(cert, key.get());
    require(server->is_valid(), "the TLS server's context");
    return server;
}

}  // namespace velkorin::testing
