// Runs a libFuzzer entry point over seed files or folders given on the command line, so
// that fuzz targets also build and run under g++ as ordinary ctest entries.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

static void RunFile(const std::filesystem::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
}

int main(int argc, char** argv) {
  int Count = 0;
  for (int I = 1; I < argc; ++I) {
    std::filesystem::path P(argv[I]);
    if (std::filesystem::is_directory(P)) {
      for (auto& E : std::filesystem::recursive_directory_iterator(P))
        if (E.is_regular_file()) { RunFile(E.path()); ++Count; }
    } else {
      RunFile(P);
      ++Count;
    }
  }
  std::printf("replayed %d inputs\n", Count);
  return 0;
}
