/*
 * Converts text between the Unicode encodings and maps its case, working code point by code point.
 * The UTF-8 loops walk a pointer to the end of the text and rely on DecodeUTF8 to advance by at
 * least one byte, so they also finish on malformed input. String case mapping first cleans its
 * input, then runs an ICU function on a case map kept per thread. The functions for a single code
 * point call ICU directly and need no such state.
 */
#include "Platform/rtl/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <memory>

namespace qv {

std::u16string UTF8ToUTF16(std::string_view S) {
  std::u16string R;
  // One unit per byte is enough: sequences of one to three bytes give one unit, sequences of four
  // bytes give two.
  R.reserve(S.size());
  const char* P = S.data();
  const char* End = P + S.size();
  while (P < End) {
    Char C = DecodeUTF8(P, End);
    if (C < 0x10000) {
      R.push_back(static_cast<char16_t>(C));
    } else {
      // For U+1F600 this leaves 0xF600; its upper bits 0x3D give 0xD83D and its low ten bits 0x200
      // give 0xDE00.
      C -= 0x10000;
      R.push_back(static_cast<char16_t>(0xD800 + (C >> 10)));
      R.push_back(static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
    }
  }
  return R;
}

std::string UTF16ToUTF8(std::u16string_view S) {
  std::string R;
  R.reserve(S.size());
  for (std::size_t I = 0; I < S.size(); ++I) {
    Char C = S[I];
    // A high surrogate without a low one after it consumes one unit only, so the next unit is
    // still examined by itself.
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (S[I + 1] - 0xDC00);
      ++I;
    }
    AppendUTF8(R, C);  // a lone surrogate becomes U+FFFD there
  }
  return R;
}

std::string UTF32ToUTF8(Char C) {
  std::string R;
  AppendUTF8(R, C);
  return R;
}

std::u32string UTF8ToUTF32(std::string_view S) {
  std::u32string R;
  R.reserve(S.size());
  const char* P = S.data();
  const char* E = P + S.size();
  while (P < E) R.push_back(DecodeUTF8(P, E));
  return R;
}

std::size_t UTF8Length(std::string_view S) noexcept {
  std::size_t N = 0;
  const char* P = S.data();
  const char* End = P + S.size();
  while (P < End) {
    if (static_cast<unsigned char>(*P) < 0x80) ++P;
    else DecodeUTF8(P, End);
    ++N;
  }
  return N;
}

std::size_t UTF8Offset(std::string_view S, std::size_t CodePointIndex) noexcept {
  const char* P = S.data();
  const char* End = P + S.size();
  while (CodePointIndex > 0 && P < End) {
    DecodeUTF8(P, End);
    --CodePointIndex;
  }
  return static_cast<std::size_t>(P - S.data());
}

std::string UTF8Copy(std::string_view S, std::size_t Start, std::size_t Count) {
  const std::size_t From = UTF8Offset(S, Start);
  // From never exceeds S.size(), so substr cannot throw. The second offset counts from Rest: for
  // "aéb" with Start 1 and Count 1, From is 1, the length is 2 bytes and the result is "é".
  const std::string_view Rest = S.substr(From);
  return std::string(Rest.substr(0, UTF8Offset(Rest, Count)));
}

bool IsValidUTF8(std::string_view S) noexcept {
  const char* P = S.data();
  const char* End = P + S.size();
  while (P < End) {
    const char* Q = P;
    // A genuine U+FFFD in the text takes three bytes, so only a decoding failure returns it after
    // a step of one byte.
    if (DecodeUTF8(P, End) == ReplacementChar && P - Q == 1) return false;
  }
  return true;
}

std::string SanitizeUTF8(std::string_view S) {
  if (IsValidUTF8(S)) return std::string(S);
  std::string R;
  R.reserve(S.size() + 8);
  const char* P = S.data();
  const char* End = P + S.size();
  while (P < End) {
    const char* Q = P;
    const Char C = DecodeUTF8(P, End);
    if (C == ReplacementChar && P - Q == 1) AppendUTF8(R, C);
    else R.append(Q, P);
  }
  return R;
}

namespace {

struct TCaseMapCloser {
  void operator()(UCaseMap* M) const noexcept { ucasemap_close(M); }
};

// One case map per thread: ICU case maps are not safe to share.
UCaseMap* CaseMap() {
  thread_local std::unique_ptr<UCaseMap, TCaseMapCloser> Map = [] {
    UErrorCode Err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, TCaseMapCloser>(ucasemap_open("", U_FOLD_CASE_DEFAULT, &Err));
  }();
  return Map.get();
}

using TCaseFunc = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string MapCase(std::string_view In, TCaseFunc Func) {
  const std::string S = SanitizeUTF8(In);  // ICU stops at invalid bytes otherwise
  if (CaseMap() == nullptr) return S;
  std::string R(S.size() + S.size() / 2 + 4, '\0');
  UErrorCode Err = U_ZERO_ERROR;
  int32_t N = Func(CaseMap(), R.data(), static_cast<int32_t>(R.size()), S.data(),
                   static_cast<int32_t>(S.size()), &Err);
  // ICU reports the full length it needs in N, so a second pass with exactly that size is enough.
  // Err must be cleared first, because ICU functions return at once when handed a failure code.
  if (Err == U_BUFFER_OVERFLOW_ERROR) {
    R.assign(static_cast<std::size_t>(N), '\0');
    Err = U_ZERO_ERROR;
    N = Func(CaseMap(), R.data(), static_cast<int32_t>(R.size()), S.data(),
             static_cast<int32_t>(S.size()), &Err);
  }
  // On failure the caller gets the sanitized text with its case unchanged.
  if (U_FAILURE(Err)) return S;
  R.resize(static_cast<std::size_t>(N));
  return R;
}

int32_t FoldCase(const UCaseMap* M, char* D, int32_t DN, const char* S, int32_t SN, UErrorCode* E) {
  return ucasemap_utf8FoldCase(M, D, DN, S, SN, E);
}
int32_t ToUpper(const UCaseMap* M, char* D, int32_t DN, const char* S, int32_t SN, UErrorCode* E) {
  return ucasemap_utf8ToUpper(M, D, DN, S, SN, E);
}
int32_t ToLower(const UCaseMap* M, char* D, int32_t DN, const char* S, int32_t SN, UErrorCode* E) {
  return ucasemap_utf8ToLower(M, D, DN, S, SN, E);
}

}  // namespace

std::string UnicodeUpperCase(std::string_view S) { return MapCase(S, &ToUpper); }
std::string UnicodeLowerCase(std::string_view S) { return MapCase(S, &ToLower); }
std::string UnicodeFoldCase(std::string_view S) { return MapCase(S, &FoldCase); }

Char CharUpper(Char C) noexcept {
  if (C < 0x80) return (C >= 'a' && C <= 'z') ? C - 32 : C;
  // Simple mapping yields one code point, so 'ß' comes back as itself although UnicodeUpperCase
  // expands it.
  return static_cast<Char>(u_toupper(static_cast<UChar32>(C)));
}

Char CharLower(Char C) noexcept {
  if (C < 0x80) return (C >= 'A' && C <= 'Z') ? C + 32 : C;
  return static_cast<Char>(u_tolower(static_cast<UChar32>(C)));
}

bool IsLetter(Char C) noexcept { return u_isalpha(static_cast<UChar32>(C)); }
bool IsDigit(Char C) noexcept { return u_isdigit(static_cast<UChar32>(C)); }
bool IsWhiteSpace(Char C) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(C)); }

}  // namespace qv
