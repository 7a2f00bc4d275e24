// What the WinHTTP and WinINet wrappers share (private to qvnetwork).
#pragma once

#include "Components/common/uQvUtils.h"
#include "Platform/httpclientapi/WinInet.h"
#include "Platform/rtl/System.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::detail {

struct TQvErrorText {
  Cardinal Code;
  const char* Text;
};

/// The text of ACode in the table, or nullptr.
inline const char* QvFindErrorText(std::span<const TQvErrorText> ATable, Cardinal ACode) {
  for (const TQvErrorText& T : ATable)
    if (T.Code == ACode) return T.Text;
  return nullptr;
}

/// Raises what a failed call's code means (nothing for 0): a timeout, a cancel (EAbort), a
/// failed connection or any other failure, each as the calling API's class. Both APIs
/// number these codes alike.
template <class TTimeOut, class TConnect, class TFailure>
void QvCheckApiError(std::string_view ASender, Cardinal ACode, std::string_view AServerError,
                     std::string (*AMessage)(Cardinal)) {
  if (ACode == 0) return;
  if (ACode == ERROR_INTERNET_TIMEOUT) throw TTimeOut(ASender, ACode, AMessage(ACode), AServerError);
  if (ACode == ERROR_INTERNET_OPERATION_CANCELLED) throw EAbort(AMessage(ACode));
  if (ACode >= ERROR_INTERNET_CANNOT_CONNECT && ACode <= ERROR_INTERNET_CONNECTION_RESET)
    throw TConnect(ASender, ACode, AMessage(ACode), AServerError);
  throw TFailure(ASender, ACode, AServerError);
}

/// An empty text goes to the API as no text.
inline const char* QvOrNull(const std::string& S) { return S.empty() ? nullptr : S.c_str(); }

/// Accept types separated by ";" as a list ("*/*" for an empty text).
inline std::vector<std::string> QvAcceptTypeList(std::string_view AAcceptTypes) {
  return AAcceptTypes.empty() ? std::vector<std::string>{"*/*"} : QvTokenize(AAcceptTypes, ";");
}

/// The null-terminated pointer array over the list (valid while the list lives).
inline std::vector<const char*> QvAcceptTypePointers(const std::vector<std::string>& ATypes) {
  std::vector<const char*> P;
  for (const std::string& T : ATypes) P.push_back(T.c_str());
  P.push_back(nullptr);
  return P;
}

}  // namespace qv::detail
