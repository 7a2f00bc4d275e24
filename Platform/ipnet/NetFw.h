// The firewall manager of the platform. Linux has no per-application allow list, so
// the manager's class is not registered here and creating it fails as an unregistered
// COM class does.
#pragma once

#include "Platform/rtl/System.h"

#include <string>

namespace qv {

constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

/// A failed COM call, with its status.
class EOleSysError : public Exception {
public:
  EOleSysError(std::string AMessage, HRESULT AErrorCode) : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}
  [[nodiscard]] HRESULT ErrorCode() const noexcept { return FErrorCode; }

private:
  HRESULT FErrorCode;
};

/// The manager's interface (nothing implements it on Linux).
class INetFwMgr : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{F7898AF5-CAC4-4632-A2EC-DA06E5111AF2}");

protected:
  ~INetFwMgr() = default;
};

/// Creates the firewall manager: REGDB_E_CLASSNOTREG and nullptr on Linux.
HRESULT CoCreateNetFwMgr(INetFwMgr*& AManager) noexcept;

}  // namespace qv
