#include "util/crypto.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace larkhold::util {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

bool digestsEqual(const Sha256Digest& a, const Sha256Digest& b) {
  // volatile keeps the compiler from turning the fold into an early-exit comparison.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

void secureRandomBytes(uint8_t* out, size_t length) {
  if (RAND_bytes(out, static_cast<int>(length)) != 1) std::abort();
}

}  // namespace larkhold::util
