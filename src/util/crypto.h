// SHA-256 and a cryptographically secure random source, from OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace larkhold::util {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view data);

// Compares two digests in time that does not depend on their contents: every byte pair is
// examined and the differences are folded into one byte tested only at the end.
bool digestsEqual(const Sha256Digest& a, const Sha256Digest& b);

// Fills `out` with bytes from a cryptographically secure source. Aborts if none is available,
// since ids made without one could be guessed.
void secureRandomBytes(uint8_t* out, size_t length);

}  // namespace larkhold::util
