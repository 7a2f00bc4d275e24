// A server on a free loopback port, its configuration store in a temporary folder, and
// helpers that drive curl and raw Python sockets against it.
#pragma once

#include "Components/network/server/uQvHTTPServer.h"
#include "tests/support/QvTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace qvtest {

/// Runs a shell command and returns its standard output (stderr too when the command
/// redirects it with 2>&1).
inline std::string Shell(const std::string& ACmd) {
  std::string Out;
  const std::string Cmd = ACmd.find("2>&1") == std::string::npos ? ACmd + " 2>/dev/null" : ACmd;
  FILE* P = ::popen(Cmd.c_str(), "r");
  if (!P) return Out;
  std::array<char, 4096> B;
  std::size_t N;
  while ((N = std::fread(B.data(), 1, B.size(), P)) > 0) Out.append(B.data(), N);
  ::pclose(P);
  return Out;
}

/// Runs a Python snippet with PORT, conn() and readall(s) defined.
inline std::string Python(int APort, const std::string& ACode) {
  static int Counter = 0;
  const auto F = std::filesystem::temp_directory_path() /
                 ("qv_httpsrv_" + std::to_string(::getpid()) + "_" + std::to_string(++Counter) + ".py");
  {
    std::ofstream O(F);
    O << "import socket, sys, time, threading\nPORT=" << APort << "\n"
      << "def conn():\n  s=socket.create_connection(('127.0.0.1',PORT)); s.settimeout(5); return s\n"
      << "def readall(s):\n  d=b''\n  while True:\n    try:\n      c=s.recv(65536)\n    except socket.timeout:\n      break\n"
      << "    if not c: break\n    d+=c\n  return d\n"
      << ACode;
  }
  const std::string R = Shell("python3 " + F.string());
  std::filesystem::remove(F);
  return R;
}

/// A server answering on http://127.0.0.1:<port>/.
class HttpServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("qv_httpsrv_cfg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    qv::THttpApiSettings S = qv::HttpApiGetSettings();
    S.ConfigDirectory = Dir.string();
    qv::HttpApiSetSettings(S);
    Port = FreeLoopbackPort();
    Server = std::make_unique<qv::TQvHTTPServer>(nullptr);
    Server->SetName("TestServer");
    Server->Bindings()->Clear();
    Server->Bindings()->Add(Url("/"));
  }
  void TearDown() override {
    Server.reset();
    std::filesystem::remove_all(Dir);
  }
  [[nodiscard]] std::string Url(const std::string& APath) const {
    return "http://127.0.0.1:" + std::to_string(Port) + APath;
  }
  /// curl with the given arguments against a path.
  std::string Curl(const std::string& AArgs, const std::string& APath) {
    return Shell("curl -s " + AArgs + " '" + Url(APath) + "'");
  }

  std::filesystem::path Dir;
  int Port = 0;
  std::unique_ptr<qv::TQvHTTPServer> Server;
};

}  // namespace qvtest
