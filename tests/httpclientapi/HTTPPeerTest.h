// A test suite that shares one local HTTP peer (http_server.py) among its tests.
#pragma once

#include "tests/network/PeerProcess.h"

#include <gtest/gtest.h>

namespace qvtest {

class THTTPPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Server = new TPeerProcess({"python3", QV_NETWORK_TEST_DIR "/http_server.py"}); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  static inline TPeerProcess* Server = nullptr;
};

}  // namespace qvtest
