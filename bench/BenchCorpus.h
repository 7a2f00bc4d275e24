// Corpus access shared by the benchmarks: the public corpora live in the folder named by
// QV_BENCH_DATA (default ../shared/corpus); each benchmark generates data of the same
// shape when a file is missing.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qvbench {

/// The whole file, or the empty text when it cannot be read.
inline std::string ReadFile(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  if (!F) return {};
  std::ostringstream S;
  S << F.rdbuf();
  return S.str();
}

/// The corpus folder.
inline std::string DataDir() {
  const char* D = std::getenv("QV_BENCH_DATA");
  return D && *D ? D : "../shared/corpus";
}

}  // namespace qvbench
