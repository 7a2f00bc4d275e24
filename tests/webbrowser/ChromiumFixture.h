// Tests against a real headless Chromium skip, with the reason, only when the browser
// cannot start here; any other failure fails them.
#pragma once

#include "Platform/rtl/System.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qvtest {

/// Runs Start; a failure to start the browser gives false and its message in Why.
template <class F>
bool ChromiumStarted(F&& Start, std::string& Why) {
  try {
    Start();
    return true;
  } catch (const qv::Exception& E) {
    if (std::string_view(E.Message()).substr(0, 24) != "Cannot start the browser") throw;
    Why = E.Message();
    return false;
  }
}

}  // namespace qvtest

#define QV_SKIP_WITHOUT_CHROMIUM(Why) \
  if (!(Why).empty()) GTEST_SKIP() << "Chromium cannot start: " << (Why)
