// Private parts of the serializer framework shared by its sources (uQvSerializer,
// _Walk, _Read).
#pragma once

#include "Components/xml/serializer/uQvSerializer.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace qv::detail {

/// A new helper of class C when C makes an H, else nullptr (an object of another kind
/// is freed again).
template <class H>
std::unique_ptr<H> QvMakeSerializerHelper(TClass C) {
  if (!C) return nullptr;
  TObject* O = C->Create();
  if (auto* R = dynamic_cast<H*>(O)) return std::unique_ptr<H>(R);
  O->Free();
  return nullptr;
}

/// dynamic_cast<T*>(AObject), with the answer "no" remembered per dynamic type: whether
/// an object casts depends on its class alone, and the walks ask for every object.
template <class T>
T* QvCastCached(TObject* AObject) {
  if (!AObject) return nullptr;
  struct TSlot {
    const std::type_info* Type;
    bool Casts;
  };
  thread_local TSlot Slots[32] = {};
  const std::type_info& Ty = typeid(*AObject);
  TSlot& S = Slots[(reinterpret_cast<std::uintptr_t>(&Ty) >> 4) & 31];
  if (S.Type == &Ty && !S.Casts) return nullptr;
  T* R = dynamic_cast<T*>(AObject);
  S = TSlot{&Ty, R != nullptr};
  return R;
}

/// Bumped by every helper registration (answers kept about helpers go stale).
[[nodiscard]] unsigned QvHelperGeneration() noexcept;
/// The deserializer helper class registered for AClass (name pattern first, then the
/// nearest registered ancestor); nullptr when none.
[[nodiscard]] TQvDeserializerHelperClass QvDeserializerHelperClassOf(TClass AClass);

// Numbers as the writers put them: an optional "-" and decimal digits, with a fraction for
// floats. The formats' readers convert these at once; every other form (blanks, "+", hex,
// exponents, INF/NAN, empty text, too many digits) goes through the full conversion and
// its errors.

/// Plain integer text of at most AMaxDigits digits (no sign when AUnsigned).
[[nodiscard]] inline bool QvPlainInteger(std::string_view AText, std::size_t AMaxDigits, bool AUnsigned,
                                         Int64& AValue) noexcept {
  const bool Negative = !AText.empty() && AText[0] == '-';
  if (Negative && AUnsigned) return false;
  const std::size_t First = Negative ? 1 : 0;
  if (AText.size() == First || AText.size() - First > AMaxDigits) return false;
  UInt64 M = 0;
  for (std::size_t I = First; I < AText.size(); ++I) {
    const unsigned D = static_cast<unsigned>(static_cast<unsigned char>(AText[I])) - unsigned('0');
    if (D > 9) return false;
    M = M * 10 + D;
  }
  AValue = Negative ? -static_cast<Int64>(M) : static_cast<Int64>(M);
  return true;
}

/// Plain decimal text. Both ways below round the same decimal value correctly, so they
/// give the double the full conversion gives: up to 15 digits the digits and the power of
/// ten are exact doubles and one division rounds correctly; longer text goes to from_chars.
[[nodiscard]] inline bool QvPlainDecimal(std::string_view S, double& AValue) noexcept {
  static constexpr double cPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (S.empty() || S.size() > 32) return false;
  const bool Neg = S[0] == '-';
  std::size_t I = Neg ? 1 : 0;
  const std::size_t IntStart = I;
  UInt64 M = 0;
  for (; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) M = M * 10 + static_cast<unsigned>(S[I] - '0');
  std::size_t Digits = I - IntStart;
  if (Digits == 0) return false;
  std::size_t Frac = 0;
  if (I < S.size()) {
    if (S[I] != '.') return false;
    const std::size_t FracStart = ++I;
    for (; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) M = M * 10 + static_cast<unsigned>(S[I] - '0');
    Frac = I - FracStart;
    if (Frac == 0 || I != S.size()) return false;
    Digits += Frac;
  }
  if (Digits <= 15) {
    const double V = static_cast<double>(M) / cPow10[Frac];
    AValue = Neg ? -V : V;
    return true;
  }
  const auto R = std::from_chars(S.data(), S.data() + S.size(), AValue, std::chars_format::fixed);
  return R.ec == std::errc() && R.ptr == S.data() + S.size();
}

}  // namespace qv::detail
