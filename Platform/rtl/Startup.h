// Unit start-up: each library lists its units (a name, an init and a final) in one
// start-up file, in their declared order. The table runs the inits in that order when
// the library loads and the finals in reverse when it unloads; the start is counted, so
// a second start (or stop) of a table already started does nothing but count.
//
// A library's start-up file:
//
//   namespace { const qv::TQvUnit cUnits[] = {
//     {"uQvHTTPBase", &HTTPBaseInit, &HTTPBaseFinal},
//     {"uQvHTTPServer", &HTTPServerInit, nullptr},
//   }; }
//   QV_LIBRARY_STARTUP(qvnetwork, cUnits)
//
// Inits and finals are plain functions; a null pointer means "nothing to do". An init
// that raises stops the units started before it (in reverse) and passes the exception
// on; a final never raises (an exception from one is swallowed so the others still run).
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace qv {

struct TQvUnit {
  const char* Name;
  void (*Init)();
  void (*Final)();
};

class TQvUnitTable {
 public:
  TQvUnitTable(const char* ALibrary, std::span<const TQvUnit> AUnits) noexcept;
  TQvUnitTable(const TQvUnitTable&) = delete;
  TQvUnitTable& operator=(const TQvUnitTable&) = delete;
  ~TQvUnitTable();

  // Runs the inits on the first start; later starts only count.
  void Start();
  // Runs the finals in reverse when the count drops to zero; a stop without a start
  // does nothing.
  void Stop() noexcept;

  const char* Library() const noexcept { return FLibrary; }
  std::span<const TQvUnit> Units() const noexcept { return FUnits; }
  int StartCount() const noexcept;

  // Called before each init and each final the table runs (AInit tells which); tests
  // watch the order through it. Null for none.
  using TObserver = void (*)(const TQvUnit& AUnit, bool AInit);
  void SetObserver(TObserver AObserver) noexcept;

 private:
  const char* FLibrary;
  std::span<const TQvUnit> FUnits;
  mutable std::mutex FLock;
  int FCount = 0;
  TObserver FObserver = nullptr;
};

// The table a library registered under its name, or nullptr (tests start and stop a
// library's units through it).
TQvUnitTable* QvFindUnitTable(std::string_view ALibrary) noexcept;
// Names of the libraries whose tables are registered, in load order.
std::vector<std::string_view> QvUnitTableNames();

namespace detail {
// Started at load, stopped at unload; one per library, defined by QV_LIBRARY_STARTUP.
struct TQvLibraryStartup {
  TQvUnitTable& Table;
  explicit TQvLibraryStartup(TQvUnitTable& ATable) : Table(ATable) { Table.Start(); }
  ~TQvLibraryStartup() { Table.Stop(); }
};
}  // namespace detail

}  // namespace qv

#define QV_LIBRARY_STARTUP(LIB, UNITS)                                  \
  namespace {                                                           \
  ::qv::TQvUnitTable QvUnitTable_##LIB(#LIB, UNITS);                    \
  const ::qv::detail::TQvLibraryStartup QvLibraryStartup_##LIB(QvUnitTable_##LIB); \
  }
