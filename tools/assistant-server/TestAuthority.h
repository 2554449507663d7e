// A certificate authority made at start-up for this run only, and the server
// certificate it signs for 127.0.0.1 and localhost. Clients trust the server by
// trusting ca.pem.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;

namespace AssistantServer {

class TestAuthority {
 public:
  // Null with `error` set when OpenSSL fails.
  static std::unique_ptr<TestAuthority> Create(std::string& error);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // Writes the authority's certificate as PEM.
  bool WriteCaPem(const std::filesystem::path& file, std::string& error) const;
  // A TLS server context (TLS 1.2 and later) presenting the server certificate;
  // the caller frees it with SSL_CTX_free.
  SSL_CTX* NewServerContext(std::string& error) const;

 private:
  TestAuthority() = default;

  EVP_PKEY* caKey_ = nullptr;
  X509* caCert_ = nullptr;
  EVP_PKEY* serverKey_ = nullptr;
  X509* serverCert_ = nullptr;
};

}  // namespace AssistantServer
