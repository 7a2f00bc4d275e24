// The server configuration lists: URL reservations, the IP listen list and certificate
// bindings of the HTTP server API, each read when created and again after a change.
#pragma once

#include "Components/network/server/uQvHTTPServer.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/StringList.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

class TQvHTTPServerConfiguration;

struct TQvHTTPServerUrlAclReservation {
  std::string UrlPrefix;
  std::string SecurityDescriptor;  ///< SDDL text
};
using PQvHTTPServerUrlAclReservation = TQvHTTPServerUrlAclReservation*;

struct TQvHTTPServerSSLRegistration {
  std::string IP;  ///< at most 255 characters
  Integer Port = 0;
  std::string CertStoreName;
  std::string CertThumbPrint;  ///< hexadecimal, at most 255 characters
};
using PQvHTTPServerSSLRegistration = TQvHTTPServerSSLRegistration*;

class TQvHTTPServerUrlAclList : public TObject {
public:
  explicit TQvHTTPServerUrlAclList(TQvHTTPServerConfiguration* AOwner);
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FList.size()); }
  [[nodiscard]] const TQvHTTPServerUrlAclReservation& Items(int AIndex) const;
  void Refresh();
  void Add(const std::string& APrefix, const std::string& ASecurityDescriptor);
  void Delete(const std::string& APrefix, const std::string& ASecurityDescriptor);
  void ClearList() { FList.clear(); }

private:
  TQvHTTPServerConfiguration* FOwner;
  std::vector<TQvHTTPServerUrlAclReservation> FList;
};

class TQvHTTPServerIPListenList : public TObject {
public:
  explicit TQvHTTPServerIPListenList(TQvHTTPServerConfiguration* AOwner);
  [[nodiscard]] int Count() const noexcept { return FList.GetCount(); }
  [[nodiscard]] std::string GetIPAddress(int AIndex) const { return FList.Get(AIndex); }
  [[nodiscard]] int IndexOf(const std::string& AIPAddress) const;
  void FillIPList(TStrings* AList) const;
  void Refresh();
  /// Raises "Invalid IPAddress!" for a text that is neither IPv4 nor IPv6.
  void Add(const std::string& AIPAddress);
  void Delete(const std::string& AIPAddress);
  void Delete(int AIndex) { Delete(GetIPAddress(AIndex)); }

private:
  void Change(const std::string& AIPAddress, bool ADelete);
  TQvHTTPServerConfiguration* FOwner;
  TStringList FList;
};

class TQvHTTPServerSSLList : public TObject {
public:
  explicit TQvHTTPServerSSLList(TQvHTTPServerConfiguration* AOwner);
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FList.size()); }
  [[nodiscard]] const TQvHTTPServerSSLRegistration& Items(int AIndex) const;
  void Refresh();
  /// Binds the certificate (store name, SHA-1 thumbprint in hex) to the port on every
  /// address; AIP is kept in the record only.
  void Add(const std::string& ACertStoreName, const std::string& ACertThumbPrint, const std::string& AIP, Integer APort);
  void Delete(int AIndex);
  void ClearList() { FList.clear(); }

private:
  TQvHTTPServerConfiguration* FOwner;
  std::vector<TQvHTTPServerSSLRegistration> FList;
};

/// Reads and changes the server API's configuration through three lists.
class TQvHTTPServerConfiguration : public TComponent {
public:
  explicit TQvHTTPServerConfiguration(TComponent* AOwner) : TComponent(AOwner) {}
  ~TQvHTTPServerConfiguration() override;
  TQvHTTPServerUrlAclList* UrlAclList();
  TQvHTTPServerIPListenList* IPListenList();
  TQvHTTPServerSSLList* SSLList();

private:
  void CheckInitialized();
  bool FInitialized = false;
  std::unique_ptr<TQvHTTPServerUrlAclList> FUrlAclList;
  std::unique_ptr<TQvHTTPServerIPListenList> FIPListenList;
  std::unique_ptr<TQvHTTPServerSSLList> FSSLList;
};

}  // namespace qv
