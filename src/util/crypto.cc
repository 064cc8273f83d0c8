#include "util/crypto.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <string>

namespace larkhold::util {

namespace {

#define LARKHOLD_STRINGIFY_(x) #x
#define LARKHOLD_STRINGIFY(x) LARKHOLD_STRINGIFY_(x)

// The library's ABI is fixed by its major version, the same one whose headers we compile with.
constexpr const char kLibraryName[] = "libcrypto.so." LARKHOLD_STRINGIFY(OPENSSL_VERSION_MAJOR);

struct Libcrypto {
  decltype(&::SHA256) sha256 = nullptr;  // the headers fix the signatures
  decltype(&::RAND_bytes) rand_bytes = nullptr;
  std::string error;  // empty when loaded
};

const Libcrypto& libcrypto() {
  static const Libcrypto lib = [] {
    Libcrypto loaded;
    // Never unloaded: the digests and random bytes are needed until the process ends.
    void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      loaded.error = std::string("loading ") + kLibraryName + ": " + (why ? why : "unknown error");
      return loaded;
    }
    loaded.sha256 = reinterpret_cast<decltype(&::SHA256)>(::dlsym(handle, "SHA256"));
    loaded.rand_bytes = reinterpret_cast<decltype(&::RAND_bytes)>(::dlsym(handle, "RAND_bytes"));
    if (loaded.sha256 == nullptr || loaded.rand_bytes == nullptr) {
      loaded.error = std::string("loading ") + kLibraryName + ": SHA256 or RAND_bytes missing";
    }
    return loaded;
  }();
  return lib;
}

const Libcrypto& loadedOrAbort() {
  const Libcrypto& lib = libcrypto();
  if (!lib.error.empty()) std::abort();
  return lib;
}

}  // namespace

Status loadCrypto() {
  const Libcrypto& lib = libcrypto();
  if (!lib.error.empty()) return Error(lib.error);
  return {};
}

Sha256Digest sha256(std::string_view data) {
  Sha256Digest digest;
  loadedOrAbort().sha256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         digest.data());
  return digest;
}

bool digestsEqual(const Sha256Digest& a, const Sha256Digest& b) {
  // volatile keeps the compiler from turning the fold into an early-exit comparison.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

void secureRandomBytes(uint8_t* out, size_t length) {
  if (loadedOrAbort().rand_bytes(out, static_cast<int>(length)) != 1) std::abort();
}

}  // namespace larkhold::util
