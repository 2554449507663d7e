// The PIN handlers of key types: a deployment binds a handler to the exact "keyid" text
// of a key type (in UTF-8); this program binds none, so the registry starts empty.
// Handlers get zero-terminated UTF-8 PINs that are wiped as soon as they return; PINs
// are never logged or traced.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Kavrel::System {

class IPinHandler {
 public:
  virtual ~IPinHandler() = default;
  // 0 when the PIN is right; sets *attemptsLeft to the attempts that remain.
  virtual std::uint32_t VerifyPin(const char* pin, std::uint32_t* attemptsLeft) = 0;
  // 0 when the PIN was changed. The lengths are in bytes.
  virtual std::uint32_t ChangePin(const char* oldPin, std::uint32_t* oldLength, const char* newPin,
                                  std::uint32_t* newLength) = 0;
};

// Binds (or, with nullptr, unbinds) the handler of a key type.
void RegisterPinHandler(std::string_view keyId, std::shared_ptr<IPinHandler> handler);
// The handler of a key type, null when it has none.
std::shared_ptr<IPinHandler> FindPinHandler(std::string_view keyId);

// A UTF-8 secret that wipes its bytes when it goes. It converts UTF-16 itself into one
// buffer reserved up front, so no copy of the secret is left behind in freed memory (a
// lone surrogate becomes U+FFFD).
class SecretText {
 public:
  explicit SecretText(std::u16string_view utf16);
  ~SecretText();
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  const char* c_str() const { return text_.c_str(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(text_.size()); }

 private:
  std::string text_;
};

}  // namespace Kavrel::System
