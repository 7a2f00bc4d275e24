// A plain client for the OAuth tests: the client base over the WinHTTP-shaped calls,
// fetching the token and sending it as a bearer header the way the back ends do.
#pragma once

#include "Components/network/uQvHTTPClient.h"
#include "Components/network/uQvWinHTTPH.h"

#include <string>

namespace qvtest {

// Holds an answer that has already been read in full, so its methods return stored values and
// never touch the network. Server headers are not carried over: the list stays empty and header
// lookups give an empty string.
class TWireResponse : public qv::TInterfacedObject, public virtual qv::IQvHTTPResponse {
public:
  TWireResponse(qv::TQvHTTPStatus AStatus, std::string ABody) : FStatus(std::move(AStatus)), FBody(std::move(ABody)) {}
  qv::TQvHTTPStatus GetStatus() override { return FStatus; }
  qv::TQvHTTPHeaderList* GetHeaders() override { return &FHeaders; }
  std::string GetHeaderValue(std::string_view) override { return {}; }
  std::string GetCookie(std::string_view) override { return {}; }
  void GetResponseData(qv::TStream* AStream) override {
    AStream->WriteBuffer(FBody.data(), static_cast<qv::Int64>(FBody.size()));
  }
  std::string GetResponse() override { return FBody; }
  void CheckError() override {
    // The limit is inclusive: 399 passes, 400 raises with the status text and code.
    if (FStatus.StatusCode >= 400) throw qv::EQvHTTPException(FStatus.StatusMsg, FStatus.StatusCode);
  }

private:
  qv::TQvHTTPStatus FStatus;
  std::string FBody;
  qv::TQvHTTPHeaderList FHeaders;
};

// Gathers verb, URL, body and headers; nothing is sent before SendRequest, which does the whole
// exchange and returns only when the body has been read.
class TWireRequest : public qv::TInterfacedObject, public virtual qv::IQvHTTPRequestEx {
public:
  TWireRequest(std::string AVerb, std::string AURL, std::string ABody, std::string AContentType)
      : FVerb(std::move(AVerb)), FURL(std::move(AURL)), FBody(std::move(ABody)), FContentType(std::move(AContentType)) {}
  std::string GetRawHeaders() override { return FHeaders; }
  qv::TStream* GetBody() override { return nullptr; }
  std::string GetURL() override { return FURL; }
  qv::TQvURLData GetURLData() override { return qv::TQvURLData(FURL); }
  void AddHeader(std::string_view AName, std::string_view AValue) override {
    // Every header ends with its own CRLF, so further lines can simply be appended, as SendRequest
    // does with the content type.
    FHeaders += std::string(AName) + ": " + std::string(AValue) + "\r\n";
  }
  void AddCookie(std::string_view, std::string_view) override {}
  void CancelRequest() override {}
  qv::IRef<qv::IQvHTTPResponse> SendRequest() override {
    using namespace qv;
    const TQvURLData U(FURL);
    struct THandle {
      HINTERNET H = nullptr;
      ~THandle() {
        if (H) api::WinHttpCloseHandle(H);
      }
    } S, C, R;
    S.H = WinHttpOpen("qv-oauth-test", atDirect, {}, {}, false);
    C.H = WinHttpConnect(S.H, U.Hostname, U.Port);
    R.H = WinHttpOpenRequest(C.H, FVerb, U.Resource, {}, {}, {}, {});
    // Works on a copy, so sending the same request twice does not collect a second Content-Type
    // line in FHeaders.
    std::string Extra = FHeaders;
    if (!FContentType.empty()) Extra += "Content-Type: " + FContentType + "\r\n";
    WinHttpSendRequest(R.H, static_cast<Cardinal>(FBody.size()), FBody.data(), static_cast<Cardinal>(FBody.size()),
                       Extra, 0, true);
    // The status and body can be read only after the response has been received, so this has to
    // come before the queries below.
    WinHttpReceiveResponse(R.H, true);
    TQvHTTPStatus St;
    DWORD Code = 0;
    Cardinal Len = sizeof Code;
    // The number flag makes the call write a binary DWORD into Code instead of text. If the query
    // fails, StatusCode keeps its initial value.
    if (WinHttpQueryHeaders(R.H, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, &Code, Len))
      St.StatusCode = static_cast<Word>(Code);
    St.StatusMsg = WinHttpQueryHeaders(R.H, WINHTTP_QUERY_STATUS_TEXT, {});
    std::string Body;
    char Buf[4096];
    // A read of zero bytes marks the end of the body. A body of 10000 bytes therefore takes at
    // least three reads with data and then the empty one.
    for (;;) {
      const Cardinal N = WinHttpReadData(R.H, Buf, sizeof Buf, false);
      if (N == 0) break;
      Body.append(Buf, N);
    }
    return IRef<IQvHTTPResponse>(new TWireResponse(St, Body));
  }

private:
  std::string FVerb, FURL, FBody, FContentType, FHeaders;
};

class TWireClient : public qv::TQvHTTPClientBase {
public:
  using TQvHTTPClientBase::TQvHTTPClientBase;
  // Counts prepared requests, whether or not they are sent later.
  int Requests = 0;
  qv::IRef<qv::IQvHTTPSession> GetSession() override { return {}; }
  void SetSession(const qv::IRef<qv::IQvHTTPSession>&) override {}
  qv::TQvHTTPAccessType GetAccessType() override { return qv::atDirect; }
  void SetAccessType(qv::TQvHTTPAccessType) override {}
  qv::IRef<qv::IQvHTTPRequestEx> PrepareRequest(qv::TQvHTTPMethod M, std::string_view AURL,
                                                const qv::UTF8String& ABody, std::string_view AType) override {
    return Make(M, AURL, ABody, AType);
  }
  qv::IRef<qv::IQvHTTPRequestEx> PrepareRequest(qv::TQvHTTPMethod M, std::string_view AURL, qv::TStream* ABody,
                                                std::string_view AType) override {
    std::string B;
    if (ABody) {
      // Only the part from the current position to the end is sent: size 30 at position 10 gives
      // 20 bytes. A null stream gives an empty body.
      B.resize(static_cast<std::size_t>(ABody->GetSize() - ABody->GetPosition()));
      if (!B.empty()) ABody->ReadBuffer(B.data(), static_cast<qv::Int64>(B.size()));
    }
    return Make(M, AURL, B, AType);
  }

private:
  qv::IRef<qv::IQvHTTPRequestEx> Make(qv::TQvHTTPMethod M, std::string_view AURL, std::string_view ABody,
                                      std::string_view AType) {
    ++Requests;
    // Must run before the token is read below, so that a token stored by this call already goes
    // into this request's header.
    if (FAuthentication == qv::authOAuth2) GetOAuthAccessToken();
    qv::IRef<qv::IQvHTTPRequestEx> R(
        new TWireRequest(qv::QvHTTPMethod[M], std::string(AURL), std::string(ABody), std::string(AType)));
    const std::string Token = FOAuth->GetAccessToken().Token();
    // With an empty token the header is left out altogether, rather than sent as a bare "Bearer ".
    if (FAuthentication == qv::authOAuth2 && !Token.empty()) R->AddHeader("Authorization", "Bearer " + Token);
    return R;
  }
};

}  // namespace qvtest
