// The vendor registry and the status texts of the XML framework layer.
#include "Platform/xmlrtl/XMLDOM.h"

#include "Platform/xmlrtl/XMLRtlStartup_Impl.h"

#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace qv {

namespace {

// Supplies readable status texts, an IStream over a TStream, and the process-wide registry of DOM
// vendors. The stream methods do their work inside SafeCall, so an exception raised there ends as
// E_UNEXPECTED. A vendor lookup runs from GetDOM through GetDOMVendor, which replaces an empty
// name by the default setting, and on to the vendor list. The list and the default name each have
// their own mutex, and no function here holds both at once.
std::mutex& DefaultVendorLock() {
  static std::mutex M;
  return M;
}

// Use the returned reference only while holding DefaultVendorLock; the string itself has no
// protection.
std::string& DefaultVendorName() {
  static std::string Name;
  return Name;
}

}  // namespace

// Failures without a case of their own read "Operation failed", and S_FALSE gives "Success
// (00000001)".
std::string StatusMessage(HRESULT Status) {
  std::string_view Text;
  switch (Status) {
    case E_UNEXPECTED: Text = "Unexpected failure"; break;
    case E_NOTIMPL: Text = "Not implemented"; break;
    case E_NOINTERFACE: Text = "Interface not supported"; break;
    case E_INVALIDARG: Text = "Invalid argument"; break;
    case E_FAIL: Text = "Unspecified error"; break;
    default: Text = Failed(Status) ? "Operation failed" : "Success"; break;
  }
  char Code[16];
  // The cast makes a negative status print as its bit pattern, so E_FAIL shows as 80004005.
  std::snprintf(Code, sizeof Code, "%08X", static_cast<unsigned>(Status));
  std::string Result(Text);
  Result += " (";
  Result += Code;
  Result += ')';
  return Result;
}

// ---------------------------------------------------------------------------
// TStreamAdapter
// ---------------------------------------------------------------------------

HRESULT TStreamAdapter::Read(void* Buffer, Cardinal Count, Cardinal& BytesRead) noexcept {
  // Cleared before the work starts, so a failed read reports 0 bytes.
  BytesRead = 0;
  return SafeCall([&] {
    const Int64 N = FStream->Read(Buffer, Count);
    // Tested while still signed: after the cast to Cardinal, -1 would look like a huge byte count.
    if (N < 0) throw EReadError("Stream read error");
    BytesRead = static_cast<Cardinal>(N);
  });
}

HRESULT TStreamAdapter::Write(const void* Buffer, Cardinal Count, Cardinal& BytesWritten) noexcept {
  BytesWritten = 0;
  return SafeCall([&] {
    const Int64 N = FStream->Write(Buffer, Count);
    if (N < 0) throw EWriteError("Stream write error");
    BytesWritten = static_cast<Cardinal>(N);
  });
}

// NewPosition is written only on success; after a failure it keeps the caller's value.
HRESULT TStreamAdapter::Seek(Int64 Move, Cardinal Origin, UInt64& NewPosition) noexcept {
  return SafeCall([&] {
    TSeekOrigin O;
    switch (Origin) {
      case STREAM_SEEK_SET: O = soBeginning; break;
      case STREAM_SEEK_CUR: O = soCurrent; break;
      case STREAM_SEEK_END: O = soEnd; break;
      default: throw EStreamError(Format("Invalid seek origin (%u)", Origin));
    }
    const Int64 P = FStream->Seek(Move, O);
    if (P < 0) throw EStreamError("Stream seek error");
    NewPosition = static_cast<UInt64>(P);
  });
}

HRESULT TStreamAdapter::SetSize(UInt64 NewSize) noexcept {
  return SafeCall([&] {
    // A larger value would turn negative in the cast to Int64.
    if (NewSize > static_cast<UInt64>(std::numeric_limits<Int64>::max())) throw EStreamError("Stream size too large");
    FStream->SetSize(static_cast<Int64>(NewSize));
  });
}

// Both counts grow block by block, so they show the progress even when the copy fails midway. With
// Count 100000 and a long enough source, full reads take 65536 and then 34464 bytes. If Dest takes
// only 1000 of the first block, the result is S_OK with BytesRead 65536 and BytesWritten 1000.
HRESULT TStreamAdapter::CopyTo(const IRef<IStream>& Dest, UInt64 Count, UInt64& BytesRead,
                               UInt64& BytesWritten) noexcept {
  BytesRead = 0;
  BytesWritten = 0;
  return SafeCall([&] {
    if (!Dest) throw EArgumentNilException("No destination stream");
    std::array<char, 65536> Block;
    while (BytesRead < Count) {
      const auto Want = static_cast<Int64>(std::min<UInt64>(Count - BytesRead, Block.size()));
      const Int64 N = FStream->Read(Block.data(), Want);
      if (N < 0) throw EReadError("Stream read error");
      if (N == 0) break;
      BytesRead += static_cast<UInt64>(N);
      Cardinal Taken = 0;
      // Dest's own failure code is lost here: OleCheck throws it and SafeCall answers
      // E_UNEXPECTED.
      OleCheck(Dest->Write(Block.data(), static_cast<Cardinal>(N), Taken));
      BytesWritten += Taken;
      if (Taken != static_cast<Cardinal>(N)) break;
    }
  });
}

// ---------------------------------------------------------------------------
// Vendors
// ---------------------------------------------------------------------------

TDOMVendor::~TDOMVendor() {
  // A vendor freed while registered must not leave a dangling entry behind.
  DOMVendors().Remove(this);
}

int TDOMVendorList::Count() const {
  std::lock_guard Lock(FLock);
  return static_cast<int>(FVendors.size());
}

// The lock ends on return, so it does not keep the vendor alive; the caller relies on its owner
// for that.
TDOMVendor* TDOMVendorList::GetVendor(int Index) const {
  std::lock_guard Lock(FLock);
  if (Index < 0 || static_cast<std::size_t>(Index) >= FVendors.size()) {
    throw EListError(Format("List index out of bounds (%d)", Index));
  }
  return FVendors[static_cast<std::size_t>(Index)].Vendor;
}

TDOMVendor* TDOMVendorList::Find(std::string_view VendorDesc) const {
  std::lock_guard Lock(FLock);
  for (const TEntry& E : FVendors) {
    if (SameText(E.Description, VendorDesc)) return E.Vendor;
  }
  return nullptr;
}

void TDOMVendorList::Add(TDOMVendor* Vendor) {
  if (!Vendor) throw EDOMVendorError("Cannot register a nil DOM vendor");
  // Asked outside the lock: a vendor's Description may do anything.
  DOMString Description = Vendor->Description();
  std::lock_guard Lock(FLock);
  for (const TEntry& E : FVendors) {
    // Tested before the name, since a vendor added twice would otherwise clash with its own entry.
    if (E.Vendor == Vendor) return;
    if (SameText(E.Description, Description)) {
      throw EDOMVendorError(Format("A DOM vendor named \"%s\" is already registered", Description));
    }
  }
  FVendors.push_back(TEntry{Vendor, std::move(Description)});
}

// Compares pointers only and calls nothing on the vendor. The base destructor depends on this,
// because the derived Description is already gone by then.
void TDOMVendorList::Remove(TDOMVendor* Vendor) noexcept {
  std::lock_guard Lock(FLock);
  std::erase_if(FVendors, [Vendor](const TEntry& E) { return E.Vendor == Vendor; });
}

TDOMVendorList& DOMVendors() {
  // Never destroyed: vendors that are static objects of other libraries may leave the
  // list during process exit, after this unit's statics would have gone.
  static TDOMVendorList* const List = new TDOMVendorList;
  return *List;
}

void RegisterDOMVendor(TDOMVendor* Vendor) { DOMVendors().Add(Vendor); }

void UnRegisterDOMVendor(TDOMVendor* Vendor) noexcept { DOMVendors().Remove(Vendor); }

TDOMVendor* GetDOMVendor(std::string_view VendorDesc) {
  std::string Name(VendorDesc);
  if (Name.empty()) Name = GetDefaultDOMVendor();
  TDOMVendorList& List = DOMVendors();
  TDOMVendor* Result = nullptr;
  if (Name.empty()) {
    try {
      // Catching the range error avoids a separate Count check, which another thread could outdate
      // before the call.
      Result = List.GetVendor(0);
    } catch (const EListError&) {
      // none registered (or the last one just left)
    }
  } else {
    // A name that matches nothing does not fall back to the first vendor, even when it came from
    // the default setting.
    Result = List.Find(Name);
  }
  if (!Result) throw EDOMVendorError(Format("No matching DOM vendor: \"%s\"", Name));
  return Result;
}

IRef<IDOMImplementation> GetDOM(std::string_view VendorDesc) {
  return GetDOMVendor(VendorDesc)->DOMImplementation();
}

std::string GetDefaultDOMVendor() {
  std::lock_guard Lock(DefaultVendorLock());
  return DefaultVendorName();
}

// The name is not checked against the registry; an unknown one shows up only when GetDOMVendor
// uses it.
void SetDefaultDOMVendor(std::string_view VendorDesc) {
  std::lock_guard Lock(DefaultVendorLock());
  DefaultVendorName() = std::string(VendorDesc);
}

// QueryInterface by GUID answers only for interfaces whose casters are registered.
void detail::XMLDOMUnitInit() {
  RegisterInterfaces<IDOMImplementation, IDOMNode, IDOMNodeEx, IDOMNodeSelect, IDOMPersist, IDOMCharacterData,
                     IDOMText, IDOMComment, IDOMCDATASection, IDOMAttr, IDOMElement, IDOMProcessingInstruction,
                     IDOMDocumentType, IDOMDocumentFragment, IDOMEntityReference, IDOMDocument, IDOMNodeList,
                     IDOMNamedNodeMap, IStream>();
}

}  // namespace qv
