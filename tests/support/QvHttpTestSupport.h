// Servers under test on a free loopback port: the HTTP layer's configuration store in a
// temporary folder, and runners for shell commands, curl and raw Python sockets.
#pragma once

#include "Platform/httpapi/Http.h"
#include "tests/support/QvTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

/// Runs a Python snippet with PORT, conn() and readall(s) defined; returns what it prints.
inline std::string Python(int APort, const std::string& ACode) {
  static int Counter = 0;
  const auto F = std::filesystem::temp_directory_path() /
                 ("qv_http_" + std::to_string(::getpid()) + "_" + std::to_string(++Counter) + ".py");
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

/// A test whose server listens on http://127.0.0.1:<Port>/ with the HTTP layer's
/// configuration store in the folder Dir. A derived TearDown stops its server first and
/// then calls this one's.
class LoopbackServerTest : public ::testing::Test {
protected:
  /// Points the configuration store at a fresh folder (named by ATag) and picks Port.
  void UseConfigDirectory(const std::string& ATag, qv::THttpApiSettings ASettings = qv::HttpApiGetSettings()) {
    Dir = std::filesystem::temp_directory_path() / ("qv_" + ATag + "_cfg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    ASettings.ConfigDirectory = Dir.string();
    qv::HttpApiSetSettings(ASettings);
    Port = FreeLoopbackPort();
  }
  void TearDown() override {
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  /// The URL of a path on Port (or on APort).
  [[nodiscard]] std::string Url(const std::string& APath, int APort = 0) const {
    return "http://127.0.0.1:" + std::to_string(APort ? APort : Port) + APath;
  }
  /// What curl -s with the arguments prints for a path.
  std::string Curl(const std::string& AArgs, const std::string& APath, int APort = 0) {
    return Shell("curl -s " + AArgs + " '" + Url(APath, APort) + "'");
  }

  std::filesystem::path Dir;
  int Port = 0;
};

}  // namespace qvtest
