// SHA-256 and a cryptographically secure random source, from OpenSSL's libcrypto.
//
// libcrypto is loaded on first use rather than linked: only HTTP mode needs it, and loading
// it costs every stdio start-up a noticeable share of its few milliseconds.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace larkhold::util {

// Loads libcrypto if it is not loaded yet. Call it before serving, so that a missing library
// ends start-up with a clear message instead of aborting later. Thread-safe.
Status loadCrypto();

using Sha256Digest = std::array<uint8_t, 32>;

// REQUIRES: loadCrypto() succeeded (otherwise the process aborts).
Sha256Digest sha256(std::string_view data);

// Compares two digests in time that does not depend on their contents: every byte pair is
// examined and the differences are folded into one byte tested only at the end.
bool digestsEqual(const Sha256Digest& a, const Sha256Digest& b);

// Fills `out` with bytes from a cryptographically secure source. Aborts if none is available,
// since ids made without one could be guessed.
// REQUIRES: loadCrypto() succeeded.
void secureRandomBytes(uint8_t* out, size_t length);

}  // namespace larkhold::util
