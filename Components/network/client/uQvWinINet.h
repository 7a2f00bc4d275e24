// The WinINet back end of the HTTP client: the same model as the WinHTTP back end, with
// WinINet's differences: credentials given to the connection answer the server's
// challenges, Basic and Bearer authorization headers built by the client, and the
// error dialog's resend loop (which has no window here unless a parent is given).
#pragma once

#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/client/uQvWinINetH.h"

#include <functional>
#include <mutex>

namespace qv {

/// (Sender, AErrorCode, var AErrorDialogParentHandle, var AAllowContinue): fired before
/// an error dialog would be shown; a parent of nullptr suppresses the dialog.
using TQvWinINetClientOnError =
    std::function<void(TObject* Sender, Cardinal AErrorCode, void*& AErrorDialogParentHandle, bool& AAllowContinue)>;

/// The WinINet session.
class TQvWinINetSession : public TQvCustomHTTPSession {
public:
  explicit TQvWinINetSession(TComponent* AOwner);
  ~TQvWinINetSession() override;

protected:
  HINTERNET OpenHandle() override;
  void CloseSessionHandle(HINTERNET AHandle) override;
  void CloseRequestHandle(HINTERNET AHandle) override;
  IRef<IQvHTTPRequestHandle> NewRequestHandle(HINTERNET AHandle) override;
};

/// The WinINet client.
class TQvWinINetClient : public TQvCustomHTTPClient {
public:
  explicit TQvWinINetClient(TComponent* AOwner);
  ~TQvWinINetClient() override;

  [[nodiscard]] TQvWinINetSession* Session();
  void SetSession(TQvWinINetSession* Value);
  using TQvCustomHTTPClient::SetSession;

  /// sfIgnoreWrongUsage is dropped: WinINet has no such flag.
  void SetSecurityFlags(TQvHTTPSecurityFlags Value) override;
  /// Keeps authNone, authBasic, authDigest, authNTLM and authOAuth2; anything else is
  /// stored as authNone.
  void SetAuthentication(TQvHTTPAuthentication Value) override;

  [[nodiscard]] bool GetDisableCache() const noexcept { return FDisableCache; }
  void SetDisableCache(bool Value) noexcept { FDisableCache = Value; }
  /// The parent window of the error dialog; nullptr (the default) means no dialog.
  [[nodiscard]] void* GetErrorDlgParent() const noexcept { return FErrorDlgParent; }
  void SetErrorDlgParent(void* Value) noexcept { FErrorDlgParent = Value; }
  void EnableErrorDialog(void* AParentHandle) noexcept { FErrorDlgParent = AParentHandle; }
  void DisableErorDialog() noexcept { FErrorDlgParent = nullptr; }
  [[nodiscard]] const TQvWinINetClientOnError& GetOnError() const noexcept { return FOnError; }
  void SetOnError(TQvWinINetClientOnError Value) { FOnError = std::move(Value); }

  IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL, const UTF8String& ABody,
                                        std::string_view ABodyContentType) override;
  IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL, TStream* ABody,
                                        std::string_view ABodyContentType) override;

protected:
  TQvCustomHTTPSession* NewSession() override;
  bool IsOwnSession(TObject* AObject) const override;

private:
  bool FDisableCache = false;
  void* FErrorDlgParent = nullptr;
  TQvWinINetClientOnError FOnError;
};

/// A cached WinINet connection handle.
class TQvInetConnection : public TQvHTTPConnection {
public:
  using TQvHTTPConnection::TQvHTTPConnection;

protected:
  void CloseConnection() override;
};

/// A WinINet request handle; closing it (from any thread) cancels a call in progress.
using TQvInetRequestHandle = TQvLockedRequestHandle<&InternetCloseHandle>;

}  // namespace qv
