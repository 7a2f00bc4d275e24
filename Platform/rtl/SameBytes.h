// Equality of short byte runs by word loads: names, prefixes and URIs compared on every
// element or member, where a call of memcmp costs more than the compare itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

/// A == B. Up to 16 bytes take two overlapping word compares; longer runs sixteen bytes
/// at a time where SSE2 is there (a 41-byte namespace URI in one test of three blocks).
[[nodiscard]] inline bool SameBytes(std::string_view A, std::string_view B) noexcept {
  const std::size_t N = A.size();
  if (N != B.size()) return false;
  const char* P = A.data();
  const char* Q = B.data();
  if (N < 4) {
    for (std::size_t I = 0; I < N; ++I)
      if (P[I] != Q[I]) return false;
    return true;
  }
  if (N <= 8) {  // two overlapping words
    std::uint32_t X0, Y0, X1, Y1;
    std::memcpy(&X0, P, 4);
    std::memcpy(&Y0, Q, 4);
    std::memcpy(&X1, P + N - 4, 4);
    std::memcpy(&Y1, Q + N - 4, 4);
    return ((X0 ^ Y0) | (X1 ^ Y1)) == 0;
  }
  if (N <= 16) {
    std::uint64_t X0, Y0, X1, Y1;
    std::memcpy(&X0, P, 8);
    std::memcpy(&Y0, Q, 8);
    std::memcpy(&X1, P + N - 8, 8);
    std::memcpy(&Y1, Q + N - 8, 8);
    return ((X0 ^ Y0) | (X1 ^ Y1)) == 0;
  }
#if defined(__SSE2__)
  auto Eq16 = [](const char* X, const char* Y) noexcept {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(X)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y)));
  };
  // up to 48 bytes (the namespaces written) in one test: the first blocks and the last
  __m128i D = _mm_and_si128(Eq16(P, Q), Eq16(P + N - 16, Q + N - 16));
  if (N > 32) D = _mm_and_si128(D, Eq16(P + 16, Q + 16));
  if (_mm_movemask_epi8(D) != 0xFFFF) return false;
  for (std::size_t I = 32; I + 16 < N; I += 16)
    if (_mm_movemask_epi8(Eq16(P + I, Q + I)) != 0xFFFF) return false;
  return true;
#else
  std::uint64_t X, Y;
  for (std::size_t I = 0; I + 8 < N; I += 8) {
    std::memcpy(&X, P + I, 8);
    std::memcpy(&Y, Q + I, 8);
    if (X != Y) return false;
  }
  std::memcpy(&X, P + N - 8, 8);
  std::memcpy(&Y, Q + N - 8, 8);
  return X == Y;
#endif
}

}  // namespace qv
