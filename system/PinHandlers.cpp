/*
 * Keeps a process-wide map from key-type ids to PIN handlers behind one mutex. SecretText converts
 * PINs from UTF-16 to UTF-8 itself and wipes its buffer when destroyed.
 */
#include "system/PinHandlers.h"

#include <openssl/crypto.h>

#include <map>
#include <mutex>

namespace Kavrel::System {
namespace {

std::mutex g_lock;
std::map<std::string, std::shared_ptr<IPinHandler>, std::less<>>& Handlers() {
  // The map is allocated once and never deleted, so it still exists for lookups made during static
  // destruction.
  static auto* handlers = new std::map<std::string, std::shared_ptr<IPinHandler>, std::less<>>();
  return *handlers;
}

}  // namespace

void RegisterPinHandler(std::string_view keyId, std::shared_ptr<IPinHandler> handler) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Rebinding an id replaces the earlier handler; removing an id that is not bound does nothing.
  if (handler) Handlers()[std::string(keyId)] = std::move(handler);
  else Handlers().erase(std::string(keyId));
}

std::shared_ptr<IPinHandler> FindPinHandler(std::string_view keyId) {
  std::lock_guard<std::mutex> guard(g_lock);
  // std::less<> lets find take the string_view without building a string. The returned shared_ptr
  // keeps the handler alive even if another thread unbinds it.
  const auto found = Handlers().find(keyId);
  return found == Handlers().end() ? nullptr : found->second;
}

SecretText::SecretText(std::u16string_view utf16) {
  // Each UTF-16 unit yields at most three bytes, and a surrogate pair (two units) yields four, so
  // this reservation is never outgrown. Example: U+00E9 becomes C3 A9.
  text_.reserve(utf16.size() * 3 + 1);
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      text_ += static_cast<char>(c);
    } else if (c < 0x800) {
      text_ += static_cast<char>(0xC0 | (c >> 6));
      text_ += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text_ += static_cast<char>(0xE0 | (c >> 12));
      text_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text_ += static_cast<char>(0xF0 | (c >> 18));
      text_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

SecretText::~SecretText() {
  // The whole capacity: a short string keeps its bytes inside the object.
  OPENSSL_cleanse(text_.data(), text_.capacity());
}

}  // namespace Kavrel::System
