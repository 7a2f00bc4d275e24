// The documentation texts the Swagger generator and the JavaScript proxy share: the
// QvDocumentation attributes of a member, keys compared without regard to letter case.
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"
#include "Platform/rtl/AsciiCase.h"

#include <string>
#include <string_view>

namespace qv::detail {

/// Every CR LF pair as "<br/>".
inline std::string DocLineBreaks(std::string AText) {
  for (std::size_t P = AText.find("\r\n"); P != std::string::npos; P = AText.find("\r\n", P + 5))
    AText.replace(P, 2, "<br/>");
  return AText;
}

/// The texts of the member's attributes with key AKey, joined in attribute order.
inline std::string DocText(const TRttiObject* AMember, std::string_view AKey) {
  std::string R;
  if (AMember)
    for (TCustomAttribute* A : AMember->GetAttributes())
      if (auto* D = dynamic_cast<QvDocumentation*>(A); D && AsciiSameText(D->DocumentationType, AKey))
        R += D->Documentation;
  return DocLineBreaks(std::move(R));
}

/// The texts of "Argument:" + AName and of "Argument:" + AName + ":" + default; the last
/// such default is handed out when asked for.
inline std::string DocArgText(const TRttiObject* AMember, std::string_view AName, std::string* ADefault = nullptr,
                              bool* AHasDefault = nullptr) {
  const std::string P = "Argument:" + std::string(AName);
  std::string R;
  if (AMember)
    for (TCustomAttribute* A : AMember->GetAttributes()) {
      auto* D = dynamic_cast<QvDocumentation*>(A);
      if (!D) continue;
      const std::string& T = D->DocumentationType;
      if (T.size() > P.size() && AsciiSameText(std::string_view(T).substr(0, P.size() + 1), P + ":")) {
        R += D->Documentation;
        if (ADefault) *ADefault = T.substr(P.size() + 1);
        if (AHasDefault) *AHasDefault = true;
      } else if (AsciiSameText(T, P)) {
        R += D->Documentation;
      }
    }
  return DocLineBreaks(std::move(R));
}

}  // namespace qv::detail
