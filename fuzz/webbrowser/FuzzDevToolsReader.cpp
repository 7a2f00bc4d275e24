// Fuzz target of the DevTools message reader: the bytes a browser writes, handed over
// in chunks whose sizes the input's first byte picks, split at NUL bytes and parsed; each
// message is then read as the client reads answers and events. Nothing may raise but
// the size limit, and every complete message is either taken or dropped.
#include "Components/webbrowser/DevTools.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace qv;
using namespace qv::fmx;

volatile std::size_t GDevToolsFuzzSink = 0;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const std::size_t Step = 1 + Data[0] % 64;
  std::string_view In(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  const auto Messages = static_cast<int>(std::count(In.begin(), In.end(), '\0'));
  TQvDevToolsReader R;
  int Taken = 0;
  std::size_t Touch = 0;
  while (!In.empty()) {
    const std::size_t N = std::min(Step, In.size());
    R.Append(In.substr(0, N));
    In.remove_prefix(N);
    IRef<IQvJSONDocument> D;
    while (R.Next(D)) {
      ++Taken;
      TQvJSONBase* Root = QvJSONRoot(D);
      if (!Root) std::abort();
      if (TQvJSONBase* Id = QvJSONNode(Root, "id")) Touch += Id->GetAsJSON().size();
      Touch += QvJSONText(Root, "method").size() + QvJSONText(Root, "sessionId").size();
      Touch += QvJSONText(QvJSONNode(Root, "error"), "message").size();
      if (TQvJSONBase* P = QvJSONNode(Root, "params")) Touch += P->GetAsJSON().size();
    }
  }
  if (Taken + R.Dropped() != Messages) std::abort();
  GDevToolsFuzzSink = Touch;  // keeps the reads from being optimised away
  return 0;
}
