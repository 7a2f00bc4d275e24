/*
 * Implements the non-inline half of the run-time core: fixed-point money arithmetic, GUID text and
 * generation, metaclass lookup, object lifetime, interface queries and assertion failures. Two
 * process-wide registries, each behind its own reader-writer lock, hold the shared state: one maps
 * C++ types to metaclasses, the other maps interface GUIDs to cast functions. ClassType reaches
 * the first through a per-thread cache and creates a metaclass when none exists. QueryInterface
 * reaches the second, so an interface's caster must be registered before a query for its GUID can
 * succeed.
 */
#include "Platform/rtl/System.h"

#include <cxxabi.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace qv {

// ---------------------------------------------------------------------------
// Currency
// ---------------------------------------------------------------------------
Currency::Currency(double V) noexcept : Scaled(static_cast<std::int64_t>(std::llround(V * 10000.0))) {}

Currency operator*(Currency A, Currency B) noexcept {
  // (a/10^4)*(b/10^4) scaled by 10^4 = a*b/10^4, rounded half away from zero
  __int128 P = static_cast<__int128>(A.Scaled) * B.Scaled;
  // The remainder takes the sign of P, so both signs need a test. For example 1.5 * 0.3333 is
  // 15000 * 3333 = 49995000, giving Q 4999 and R 5000, which rounds up to 5000, that is 0.5000.
  __int128 Q = P / 10000, R = P % 10000;
  if (R >= 5000) ++Q;
  else if (R <= -5000) --Q;
  return Currency::FromScaled(static_cast<std::int64_t>(Q));
}

Currency operator/(Currency A, Currency B) {
  if (B.Scaled == 0) throw EZeroDivide("Division by zero");
  // Scaling the dividend first keeps four decimals in the quotient; 128 bits hold the product for
  // every 64-bit amount.
  __int128 N = static_cast<__int128>(A.Scaled) * 10000;
  __int128 Q = N / B.Scaled, R = N % B.Scaled;
  // Rounds half away from zero by comparing twice the remainder with the divisor. For 2 / 3, N is
  // 200000000 and B.Scaled 30000: Q is 6666, R is 20000, and 40000 >= 30000 makes it 0.6667. The
  // direction comes from the operands' signs because Q may be 0: -0.0001 / 2 must become -0.0001.
  // B is widened before negation, since the lowest 64-bit value has no positive counterpart.
  if (R != 0 && (R < 0 ? -R : R) * 2 >= (B.Scaled < 0 ? -static_cast<__int128>(B.Scaled) : B.Scaled))
    Q += ((N < 0) != (B.Scaled < 0)) ? -1 : 1;
  return Currency::FromScaled(static_cast<std::int64_t>(Q));
}

// ---------------------------------------------------------------------------
// GUIDs
// ---------------------------------------------------------------------------
bool TGUID::TryParse(std::string_view T, TGUID& Result) noexcept {
  if (T.size() == 38) {
    if (T.front() != '{' || T.back() != '}') return false;
    T = T.substr(1, 36);
  }
  if (T.size() != 36 || T[8] != '-' || T[13] != '-' || T[18] != '-' || T[23] != '-') return false;
  std::uint8_t Bytes[16];
  std::size_t B = 0;
  for (std::size_t I = 0; I < 36;) {
    if (T[I] == '-') { ++I; continue; }
    int H = HexDigitValue(T[I]), L = HexDigitValue(T[I + 1]);
    if (H < 0 || L < 0) return false;
    Bytes[B++] = static_cast<std::uint8_t>(H * 16 + L);
    I += 2;
  }
  TGUID G;
  // The text is read most significant digit first, so the fields are assembled by shifts and do
  // not depend on the machine's byte order.
  G.D1 = (std::uint32_t{Bytes[0]} << 24) | (std::uint32_t{Bytes[1]} << 16) | (std::uint32_t{Bytes[2]} << 8) | Bytes[3];
  G.D2 = static_cast<std::uint16_t>((Bytes[4] << 8) | Bytes[5]);
  G.D3 = static_cast<std::uint16_t>((Bytes[6] << 8) | Bytes[7]);
  for (int I = 0; I < 8; ++I) G.D4[I] = Bytes[8 + I];
  // Assigned only here, so a failed parse leaves the caller's Result untouched.
  Result = G;
  return true;
}

TGUID TGUID::Create(std::string_view Text) {
  TGUID G;
  if (!TryParse(Text, G))
    throw EConvertError("'" + std::string(Text) + "' is not a valid GUID value");
  return G;
}

void QvRandomBytes(void* ABuffer, std::size_t ASize) {
  auto* P = static_cast<unsigned char*>(ABuffer);
  while (ASize > 0) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // advances by what arrived and retries on EINTR.
    const ssize_t N = getrandom(P, ASize, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw EOSError(std::string("The system's random source failed: ") + std::strerror(errno));
    }
    P += N;
    ASize -= static_cast<std::size_t>(N);
  }
}

std::string QvRandomHex(std::size_t ABytes) {
  std::vector<unsigned char> B(ABytes);
  QvRandomBytes(B.data(), B.size());
  return BytesToHex(B.data(), B.size(), hcLower);
}

std::string BytesToHex(const void* AData, std::size_t ASize, THexCase ACase) {
  const auto* P = static_cast<const unsigned char*>(AData);
  std::string R(ASize * 2, '\0');
  char* D = R.data();
  for (std::size_t I = 0; I < ASize; ++I) {
    *D++ = HexDigitChar(P[I] >> 4, ACase);
    *D++ = HexDigitChar(P[I], ACase);
  }
  return R;
}

TGUID TGUID::NewGuid() {
  TGUID G;
  std::uint64_t A, B;
  {
    std::uint64_t Words[2];
    QvRandomBytes(Words, sizeof Words);
    A = Words[0];
    B = Words[1];
  }
  G.D1 = static_cast<std::uint32_t>(A);
  G.D2 = static_cast<std::uint16_t>(A >> 32);
  // Twelve random bits survive under the fixed top digit: 0xABCD becomes 0x4BCD.
  G.D3 = static_cast<std::uint16_t>(((A >> 48) & 0x0FFF) | 0x4000);  // version 4
  for (int I = 0; I < 8; ++I) G.D4[I] = static_cast<std::uint8_t>(B >> (8 * I));
  // Forces the top two bits to 10, so the fourth text group starts with 8, 9, A or B; 0xFF becomes
  // 0xBF. With the version digit this leaves 122 random bits.
  G.D4[0] = static_cast<std::uint8_t>((G.D4[0] & 0x3F) | 0x80);  // variant 1
  return G;
}

std::string TGUID::ToString() const {
  // 38 characters of text plus the terminating zero.
  char Buf[39];
  std::snprintf(Buf, sizeof Buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0],
                D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return Buf;
}

bool TGUID::IsEmpty() const noexcept { return *this == TGUID{}; }

// Mixes exactly the fields that operator== compares, so equal GUIDs hash alike. In the loop the
// multiplication binds before the XOR, which makes the order of the D4 bytes count.
std::size_t TGUIDHash::operator()(const TGUID& G) const noexcept {
  std::uint64_t H = (std::uint64_t{G.D1} << 32) ^ (std::uint64_t{G.D2} << 16) ^ G.D3;
  for (int I = 0; I < 8; ++I) H = H * 1099511628211ull ^ G.D4[I];
  return static_cast<std::size_t>(H);
}

// ---------------------------------------------------------------------------
// Metaclasses
// ---------------------------------------------------------------------------
namespace {
struct TMetaClassRegistry {
  std::shared_mutex Lock;
  // Held by pointer so that a rehash never moves a metaclass: TClass values are raw addresses kept
  // by callers and by the ClassType cache.
  std::unordered_map<std::type_index, std::unique_ptr<TMetaClass>> ByType;
};
TMetaClassRegistry& MetaRegistry() {
  static auto* R = new TMetaClassRegistry;  // never freed: metaclasses outlive every user
  return *R;
}

struct TCasterRegistry {
  std::shared_mutex Lock;
  std::unordered_map<TGUID, detail::TInterfaceCaster, TGUIDHash> ByIID;
};
TCasterRegistry& CasterRegistry() {
  // Built on first use, so registrations made by static constructors work whatever order the
  // source files are initialised in. It is never destroyed, so lookups during shutdown still find
  // it.
  static auto* R = new TCasterRegistry;
  return *R;
}
}  // namespace

std::string detail::DemangledName(const std::type_info& T) {
  int Status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. If it fails, the raw
  // type name is used instead.
  std::unique_ptr<char, void (*)(void*)> D(abi::__cxa_demangle(T.name(), nullptr, nullptr, &Status), std::free);
  std::string Name = (Status == 0 && D) ? D.get() : T.name();
  // Must run before the split below, because this marker contains a space and a space ends a part
  // there.
  for (std::size_t P; (P = Name.find("(anonymous namespace)::")) != std::string::npos;)
    Name.erase(P, 23);
  // drop namespace qualifiers ("qv::", "qv::detail::") everywhere in the name
  std::string Out;
  Out.reserve(Name.size());
  std::size_t Start = 0;
  // Runs one step past the end so the last part is flushed too. In "qv::TFoo<qv::TBar>" the '<'
  // closes "qv::TFoo", which adds "TFoo<", and the '>' closes "qv::TBar", which adds "TBar>".
  for (std::size_t I = 0; I <= Name.size(); ++I) {
    if (I == Name.size() || Name[I] == '<' || Name[I] == '>' || Name[I] == ',' || Name[I] == ' ') {
      std::string_view Part(Name.data() + Start, I - Start);
      auto P = Part.rfind("::");
      if (P != std::string_view::npos) Part.remove_prefix(P + 2);
      Out.append(Part);
      if (I < Name.size()) Out.push_back(Name[I]);
      Start = I + 1;
    }
  }
  return Out;
}

TMetaClass::TMetaClass(const std::type_info& T, TInstanceTest IsInstance)
    : FName(detail::DemangledName(T)), FIsInstance(IsInstance), FCppType(&T) {}

void TMetaClass::SetName(std::string_view Name, std::string_view UnitName) {
  FName = Name;
  FUnitName = UnitName;
}

std::string TMetaClass::QualifiedClassName() const {
  return FUnitName.empty() ? FName : FUnitName + "." + FName;
}

bool TMetaClass::InheritsFrom(TClass AClass) const noexcept {
  // Starts at this class, so a class inherits from itself. A null AClass yields false, and the
  // walk knows only the parents set through SetParent.
  for (TClass C = this; C; C = C->FParent)
    if (C == AClass) return true;
  return false;
}

TObject* TMetaClass::Create() const {
  if (!FFactory) throw EInvalidOperation("Class " + FName + " has no parameterless constructor");
  TObject* O = FFactory();
  // Runs once the factory has returned a complete object, so the virtual call reaches the most
  // derived override.
  O->AfterConstruction();
  return O;
}

TClass detail::MetaClassFor(const std::type_info& T, TMetaClass::TInstanceTest IsInstance) {
  auto& R = MetaRegistry();
  std::type_index Key(T);
  {
    // Most calls end under this shared lock. The block releases it before the exclusive lock is
    // taken, because a shared_mutex cannot be upgraded and locking it twice on one thread would be
    // undefined.
    std::shared_lock L(R.Lock);
    auto It = R.ByType.find(Key);
    if (It != R.ByType.end()) return It->second.get();
  }
  std::unique_lock L(R.Lock);
  auto& Slot = R.ByType[Key];
  // Tested again because another thread may have filled the slot between the two locks. The first
  // caller's IsInstance stays with the metaclass; later ones are ignored.
  if (!Slot) Slot = std::make_unique<TMetaClass>(T, IsInstance);
  return Slot.get();
}

TClass detail::FindMetaClass(const std::type_index& T) noexcept {
  auto& R = MetaRegistry();
  std::shared_lock L(R.Lock);
  auto It = R.ByType.find(T);
  return It == R.ByType.end() ? nullptr : It->second.get();
}

// ---------------------------------------------------------------------------
// TObject
// ---------------------------------------------------------------------------
TClass TObject::ClassType() const {
  // Yields the dynamic type; inside a constructor or destructor that is the class currently being
  // built or torn down.
  const std::type_info& T = typeid(*this);
  // A type's metaclass, once made, stays the same object for the process: a per-thread
  // slot per type_info address spares the hash of the type's name on every call.
  struct TSlot {
    const std::type_info* Type;
    TClass Class;
  };
  // initial-exec: the library is linked, not opened late (it has static TLS already);
  // spares a TLS lookup call on every ClassType
  [[gnu::tls_model("initial-exec")]] thread_local TSlot Slots[64] = {};
  // Drops the low address bits, which alignment makes uniform, and keeps six: address 0x5010 gives
  // 0x501, slot 1. Types sharing a slot overwrite each other, which costs a new lookup but never a
  // wrong answer, since the full address is compared.
  TSlot& S = Slots[(reinterpret_cast<std::uintptr_t>(&T) >> 4) & 63];
  if (S.Type == &T) return S.Class;
  TClass C = detail::FindMetaClass(std::type_index(T));
  // Never registered: make a metaclass that knows the name; the instance test can only
  // recognise this exact type.
  if (!C) C = detail::MetaClassFor(T, [](const TObject*) noexcept { return false; });
  S = TSlot{&T, C};
  return C;
}

std::string TObject::ClassName() const { return ClassType()->ClassName(); }

bool TObject::InheritsFrom(TClass AClass) const noexcept {
  if (!AClass) return false;
  // The instance test works even when no parents were set. The metaclass walk after it covers
  // metaclasses made by ClassType, whose test always returns false.
  if (AClass->IsInstance(this)) return true;
  return ClassType()->InheritsFrom(AClass);
}

void TObject::Free() {
  // Called before delete because, once the destructors run, virtual calls no longer reach derived
  // overrides. If it throws, the object stays alive.
  BeforeDestruction();
  delete this;
}

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
void detail::RegisterInterfaceCaster(const TGUID& IID, TInterfaceCaster Caster) {
  auto& R = CasterRegistry();
  std::unique_lock L(R.Lock);
  // emplace keeps the existing entry, so the first caster registered for a GUID wins.
  R.ByIID.emplace(IID, Caster);
}

detail::TInterfaceCaster detail::FindInterfaceCaster(const TGUID& IID) noexcept {
  auto& R = CasterRegistry();
  std::shared_lock L(R.Lock);
  auto It = R.ByIID.find(IID);
  return It == R.ByIID.end() ? nullptr : It->second;
}

HRESULT detail::QueryInterfaceOf(TObject* Self, IInterface* SelfIntf, const TGUID& IID, void** Obj) {
  if (!Obj) return E_INVALIDARG;
  *Obj = nullptr;
  void* I = nullptr;
  // Answered without the registry, so IInterface needs no registration.
  if (IID == IInterface::IID) {
    I = SelfIntf;
  } else if (auto Caster = FindInterfaceCaster(IID)) {
    // The caster is a dynamic_cast: it returns null when this object lacks the interface, which
    // ends in E_NOINTERFACE.
    I = Caster(Self);
  }
  if (!I) return E_NOINTERFACE;
  // Counted only on success; the caller owns this reference and must release it. On failure *Obj
  // stays null.
  SelfIntf->_AddRef();
  *Obj = I;  // the I part itself, so the caller may read it back as I*
  return S_OK;
}

HRESULT TInterfacedObject::QueryInterface(const TGUID& IID, void** Obj) {
  return detail::QueryInterfaceOf(this, this, IID, Obj);
}

// Relaxed order is enough, as taking a further reference publishes no data.
int TInterfacedObject::_AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int TInterfacedObject::_Release() {
  // acq_rel makes writes done through other references visible to the thread that deletes. The
  // result is kept in a local because the members are gone after delete.
  int N = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (N == 0 && GetAutoDestroy()) delete this;
  return N;
}

// ---------------------------------------------------------------------------
// Assertions
// ---------------------------------------------------------------------------
EAssertionFailed::EAssertionFailed(std::string Message, std::string UnitName, int LineNumber)
    : Exception(std::move(Message)), FUnitName(std::move(UnitName)), FLineNumber(LineNumber) {}

void RaiseAssertion(std::string_view Message, const TSourceLocation& Where) {
  std::string Text(Message);
  Text += " (";
  Text += Where.file_name();
  Text += ", line ";
  Text += std::to_string(Where.line());
  Text += ")";
  throw EAssertionFailed(std::move(Text), Where.file_name(), static_cast<int>(Where.line()));
}

}  // namespace qv
