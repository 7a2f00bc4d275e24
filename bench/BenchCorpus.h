// Corpus access shared by the benchmarks: the public corpora live in the folder named by
// QV_BENCH_DATA (default ../shared/corpus); each benchmark generates data of the same
// shape when a file is missing.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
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

/// An XML document of about 2 MB shaped like the record corpora (attributes, escaped
/// text, non-ASCII characters), for when a corpus file is missing.
inline std::string GenerateXML() {
  std::string S = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
  for (int I = 0; S.size() < 2'000'000; ++I) {
    S += "  <item id=\"" + std::to_string(I) + "\" kind=\"b\xC3\xBC" "cher\">\n";
    S += "    <title>Stra\xC3\x9F" "e &amp; Weg no. " + std::to_string(I * 7) + "</title>\n";
    S += "    <note>Some longer text of a note that runs for a while, caf\xC3\xA9 and more.</note>\n";
    S += "  </item>\n";
  }
  return S + "</catalog>\n";
}

/// The XML corpus xml/<Name>.xml, read once (or generated when missing).
inline const std::string& XMLCorpus(const std::string& Name) {
  static std::map<std::string, std::string> Cache;
  auto It = Cache.find(Name);
  if (It != Cache.end()) return It->second;
  std::string S = ReadFile(DataDir() + "/xml/" + Name + ".xml");
  if (S.empty()) S = GenerateXML();
  return Cache.emplace(Name, std::move(S)).first->second;
}

}  // namespace qvbench
