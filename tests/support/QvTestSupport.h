// Helpers that several test suites share.
#pragma once

#include "Platform/rtl/System.h"
#include "tests/support/QvFreePort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvtest {

/// Frees an object through Free (its class's own rules), for std::unique_ptr.
struct TFree {
  void operator()(qv::TObject* O) const { O->Free(); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFree>;

/// The bytes of a file below tests/data (QV_TEST_DATA); a missing file fails the test.
inline std::string ReadTestData(std::string_view ARelative) {
  std::ifstream F(std::string(QV_TEST_DATA) + "/" + std::string(ARelative), std::ios::binary);
  EXPECT_TRUE(F.good()) << ARelative;
  return std::string(std::istreambuf_iterator<char>(F), {});
}

}  // namespace qvtest
