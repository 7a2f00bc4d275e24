/*
 * Keeps one list of unit tables and takes each table through its counted start and stop.
 * Constructing a table adds it to the list and destroying it takes it out, both under the
 * registry's lock. A table's own lock guards its count and observer and stays held while inits and
 * finals run, so these must not call Start, Stop, SetObserver or StartCount on the same table.
 */
#include "Platform/rtl/Startup.h"

#include <algorithm>

namespace qv {

namespace {

// Function-local and never destroyed: tables of libraries unloaded late still find it.
struct TTableRegistry {
  std::mutex Lock;
  std::vector<TQvUnitTable*> Tables;
};
TTableRegistry& Registry() {
  static auto* R = new TTableRegistry;
  return *R;
}

void RunFinals(std::span<const TQvUnit> AUnits, std::size_t ACount, TQvUnitTable::TObserver AObserver) noexcept {
  // ACount is one past the last unit to finish: with 3, units 2, 1 and 0 are visited. The observer
  // hears of a unit even when it has no final.
  while (ACount > 0) {
    const TQvUnit& U = AUnits[--ACount];
    if (AObserver) AObserver(U, false);
    if (!U.Final) continue;
    try {
      U.Final();
    } catch (...) {
      // a final that raises must not keep the others from running
    }
  }
}

}  // namespace

TQvUnitTable::TQvUnitTable(const char* ALibrary, std::span<const TQvUnit> AUnits) noexcept
    : FLibrary(ALibrary), FUnits(AUnits) {
  TTableRegistry& R = Registry();
  std::lock_guard G(R.Lock);
  R.Tables.push_back(this);
}

TQvUnitTable::~TQvUnitTable() {
  TTableRegistry& R = Registry();
  std::lock_guard G(R.Lock);
  std::erase(R.Tables, this);
}

void TQvUnitTable::Start() {
  std::lock_guard G(FLock);
  if (FCount > 0) {
    ++FCount;
    return;
  }
  std::size_t Started = 0;
  try {
    for (; Started < FUnits.size(); ++Started) {
      if (FObserver) FObserver(FUnits[Started], true);
      if (FUnits[Started].Init) FUnits[Started].Init();
    }
  } catch (...) {
    // Started is the index of the unit whose init raised, so that unit gets no final: if unit 2
    // raises, only 1 and 0 are finished. FCount stays 0, and a later Start begins again from the
    // first unit.
    RunFinals(FUnits, Started, FObserver);
    throw;
  }
  FCount = 1;
}

void TQvUnitTable::Stop() noexcept {
  std::lock_guard G(FLock);
  // Zero is tested before the decrement, so an extra stop cannot drive the count negative.
  if (FCount == 0 || --FCount != 0) return;
  RunFinals(FUnits, FUnits.size(), FObserver);
}

void TQvUnitTable::SetObserver(TObserver AObserver) noexcept {
  std::lock_guard G(FLock);
  FObserver = AObserver;
}

int TQvUnitTable::StartCount() const noexcept {
  std::lock_guard G(FLock);
  return FCount;
}

TQvUnitTable* QvFindUnitTable(std::string_view ALibrary) noexcept {
  TTableRegistry& R = Registry();
  std::lock_guard G(R.Lock);
  auto It = std::find_if(R.Tables.begin(), R.Tables.end(),
                         [&](TQvUnitTable* T) { return ALibrary == T->Library(); });
  return It == R.Tables.end() ? nullptr : *It;
}

std::vector<std::string_view> QvUnitTableNames() {
  TTableRegistry& R = Registry();
  std::lock_guard G(R.Lock);
  std::vector<std::string_view> Names;
  for (TQvUnitTable* T : R.Tables) Names.emplace_back(T->Library());
  return Names;
}

}  // namespace qv
