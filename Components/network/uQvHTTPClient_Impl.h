// What the two client back ends share inside the library: origin keys, the Set-Cookie
// lookup, the deflate step of a body read, the choice of the strongest scheme and the
// client-certificate hand-over.
#pragma once

#include "Components/network/uQvHTTPClient.h"
#include "Components/network/uQvWinHTTP.h"
#include "Components/network/uQvWinHTTPH.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::detail {

/// "scheme://host:port" with scheme and host in lower case.
[[nodiscard]] std::string QvOriginKey(const TQvURLData& AURLData);
/// The value after the first "=" of the first "Set-Cookie" header whose cookie name is
/// exactly AName (attributes included); empty when there is none.
[[nodiscard]] std::string QvFindSetCookie(TQvHTTPHeaderList* AHeaders, std::string_view AName);
/// Inflates in place the bytes written to AStream from AStart on (zlib-wrapped or raw
/// deflate); bytes before AStart stay as they are. Bytes that do not inflate are left.
void QvInflateFrom(TStream* AStream, Int64 AStart);
/// The strongest scheme of the set: Negotiate, NTLM, Digest, then Basic; AFallback for
/// an empty set (or one with Passport only).
[[nodiscard]] TWINHTTP_AUTH_SCHEME QvStrongestScheme(TWINHTTP_AUTH_SCHEMES ASchemes, TWINHTTP_AUTH_SCHEME AFallback);
/// Whether the bytes are a PEM text (else they are taken as PKCS#12).
[[nodiscard]] bool QvIsPEM(const void* AData, Cardinal ASize);

/// Drops User-Agent, Referer and Accept (they travel apart) and sets Content-Type when
/// one is given.
void QvPrepareRequestHeaders(TQvHTTPHeaderList& AHeaders, std::string_view AContentType);
/// Reads the rest of ABody (nullptr: none) into ABuffer.
void QvReadRequestBody(TStream* ABody, std::string& ABuffer);

/// Registers a new request handle with the session and stores its wrapper in ASlot
/// under ALock; a session that is closing, or a cancel (ACancelled) that came before the
/// handle existed, ends the request as a silent abort with AAbortText.
void QvRegisterRequest(TQvCustomHTTPSession* ASession, HINTERNET AHandle, std::mutex& ALock, const bool& ACancelled,
                       IRef<IQvHTTPRequestHandle>& ASlot, const std::string& AAbortText);

/// Guards the free-notification lists between requests and their client and session: a
/// session serves clients on several threads, and each request registers with it.
[[nodiscard]] std::mutex& QvNotifyLock();

/// The body loop both responses run: while Available() gives a count, Read reads a block
/// of that size, the block goes to AStream and AProgress; a deflate body (AIsDeflate)
/// is inflated afterwards in the part this call wrote.
void QvReadBody(TStream* AStream, const std::function<Cardinal()>& AAvailable,
                const std::function<Cardinal(void*, Cardinal)>& ARead, const std::function<Cardinal()>& ATotal,
                const std::function<void(TStream*, Cardinal, Cardinal)>& AProgress,
                const std::function<bool()>& AIsDeflate);

}  // namespace qv::detail
