// The byte scan of the suite's scanners: sixteen bytes tested at once (SSE2) while
// sixteen remain, the rest one by one, so no load reaches past the end of the caller's
// buffer. A scanner says what it looks for twice: as a mask over a block (built from
// TQvBytes16's compares; a generic lambda, so that builds without SSE2 never form it)
// and as a test of one byte; both must agree.
//
//   const char* Q = QvScanBytes(P, E,
//       [](auto B) { return (B.Eq('<') | B.AtMost(' ')).Bits(); },  // B: TQvBytes16
//       [](char C) { return C == '<' || static_cast<unsigned char>(C) <= ' '; });
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::detail {

#if defined(__SSE2__)
/// Sixteen bytes and the byte-wise compares the scanners use; each compare gives a block
/// whose bytes are 0xFF where it holds.
struct TQvBytes16 {
  __m128i V;

  [[nodiscard]] static TQvBytes16 Load(const char* P) noexcept {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(P))};
  }
  [[nodiscard]] TQvBytes16 Eq(char C) const noexcept { return {_mm_cmpeq_epi8(V, _mm_set1_epi8(C))}; }
  /// Bytes whose unsigned value is at most ALimit.
  [[nodiscard]] TQvBytes16 AtMost(std::uint8_t ALimit) const noexcept {
    return {_mm_cmpeq_epi8(_mm_min_epu8(V, _mm_set1_epi8(static_cast<char>(ALimit))), V)};
  }
  /// Each byte less N (wrapping), for ranges that do not start at 0.
  [[nodiscard]] TQvBytes16 Minus(std::uint8_t N) const noexcept {
    return {_mm_sub_epi8(V, _mm_set1_epi8(static_cast<char>(N)))};
  }
  [[nodiscard]] friend TQvBytes16 operator|(TQvBytes16 A, TQvBytes16 B) noexcept { return {_mm_or_si128(A.V, B.V)}; }
  /// One bit per byte (bit I for byte I).
  [[nodiscard]] unsigned Bits() const noexcept { return static_cast<unsigned>(_mm_movemask_epi8(V)); }
};
#endif

/// The first byte in [P, E) that ATest accepts (AMask finds it in a block), or E.
template <class TMask, class TTest>
[[nodiscard]] inline const char* QvScanBytes(const char* P, const char* E, TMask AMask, TTest ATest) noexcept {
#if defined(__SSE2__)
  for (; E - P >= 16; P += 16)
    if (const unsigned M = AMask(TQvBytes16::Load(P))) return P + std::countr_zero(M);
#else
  (void)AMask;
#endif
  while (P != E && !ATest(*P)) ++P;
  return P;
}

}  // namespace qv::detail
