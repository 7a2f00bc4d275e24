/*
 * Keeps a process-wide table from type and name to a pointer and size, and opens streams straight
 * over those bytes. One mutex guards registration and lookup, so they may run on several threads;
 * it does not guard the bytes themselves.
 */
#include "Components/common/uQvResources.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace qv {

namespace {

struct TBlock {
  const void* Data;
  std::size_t Size;
};

struct TRegistry {
  std::mutex Lock;
  std::unordered_map<std::string, TBlock> Blocks;  // key: type ":" lower-case name
};

TRegistry& Registry() {
  static TRegistry R;
  return R;
}

// Type and name share one string: "Logo" of type 10 becomes "10:logo", so equal names of different
// types stay apart.
std::string Key(std::string_view AName, int AType) {
  std::string K = std::to_string(AType) + ":";
  for (char C : AName) K += AsciiLower(C);
  return K;
}

}  // namespace

void QvRegisterResource(std::string_view AName, int AType, const void* AData, std::size_t ASize) {
  TRegistry& R = Registry();
  const std::lock_guard<std::mutex> G(R.Lock);
  R.Blocks[Key(AName, AType)] = TBlock{AData, ASize};
}

bool QvHasResource(std::string_view AName, int AType) {
  TRegistry& R = Registry();
  const std::lock_guard<std::mutex> G(R.Lock);
  return R.Blocks.count(Key(AName, AType)) != 0;
}

TStream* QvGetResource(std::string_view AName, int AType) {
  TRegistry& R = Registry();
  const std::lock_guard<std::mutex> G(R.Lock);
  const auto It = R.Blocks.find(Key(AName, AType));
  if (It == R.Blocks.end()) throw EResNotFound(Format("Resource %s not found", std::string(AName)));
  // The stream points at the registered bytes without copying them.
  return new TQvMemoryStream(It->second.Data, It->second.Size);
}

}  // namespace qv
