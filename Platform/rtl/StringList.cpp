/*
 * Implements a list of strings with attached objects in two layers. TStrings builds text,
 * name-value, delimited and stream handling on primitives such as Get, GetCount, Insert and
 * Delete; TStringList supplies these over a vector of string and object pairs and replaces several
 * base routines with direct ones. Loading gathers a stream into one text that SetText splits into
 * items; saving joins them through GetText. Compound edits run between BeginUpdate and EndUpdate,
 * so TStringList reports a single change for the outermost pair. While a TStringList is sorted,
 * Put, Insert and Move raise, because Find relies on the order defined by CompareStrings.
 */
#include "Platform/rtl/StringList.h"

#include "Platform/rtl/Streams.h"
#include "Platform/rtl/AsciiCase.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

namespace qv {

namespace {

// Counts control characters as spaces too. The cast keeps bytes from 0x80 up, as in UTF-8 text,
// from turning negative where char is signed and passing for spaces.
bool IsSpace(char C) noexcept { return static_cast<unsigned char>(C) <= ' '; }

// Holds the list's update count up for a scope. End() closes it on the normal path, where
// a change handler may raise; on the way out of an exception the destructor closes it
// and a second exception from a handler is dropped.
class TUpdateScope {
public:
  // If a changing handler raises in BeginUpdate, the count has not gone up yet and the destructor
  // does not run, so the two stay balanced.
  explicit TUpdateScope(TStrings& AList) : FList(&AList) { AList.BeginUpdate(); }
  ~TUpdateScope() {
    if (!FList) return;
    try {
      FList->EndUpdate();
    } catch (...) {  // the exception in flight is the one to report
    }
  }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;
  // The pointer is cleared before EndUpdate runs; if a handler raises there, the destructor finds
  // nullptr and does not close the same level twice.
  void End() { std::exchange(FList, nullptr)->EndUpdate(); }

private:
  TStrings* FList;
};

// The UTF-8 byte order mark, which LoadFromStream strips so that it does not become part of the
// first item.
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

}  // namespace

// ---------------------------------------------------------------------------
// TStrings
// ---------------------------------------------------------------------------
void TStrings::IndexError(int Index) {
  throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
}

// The base stores no objects: GetObject answers nullptr and PutObject forgets what it is given, so
// a descendant that keeps objects must override both.
TObject* TStrings::GetObject(int /*Index*/) const { return nullptr; }

void TStrings::PutObject(int /*Index*/, TObject* /*AObject*/) {}

// Replaces an item by deleting it and inserting the new string at the same index. The object is
// read first and handed to the new item; the scope merges the steps into one update.
void TStrings::Put(int Index, std::string_view S) {
  TUpdateScope Scope(*this);
  TObject* O = GetObject(Index);
  PutObject(Index, nullptr);  // keep an owning list from freeing it on Delete
  Delete(Index);
  InsertObject(Index, S, O);
  Scope.End();
}

void TStrings::InsertObject(int Index, std::string_view S, TObject* AObject) {
  TUpdateScope Scope(*this);
  Insert(Index, S);
  PutObject(Index, AObject);
  Scope.End();
}

int TStrings::Add(std::string_view S) {
  int Result = GetCount();
  Insert(Result, S);
  return Result;
}

int TStrings::AddObject(std::string_view S, TObject* AObject) {
  TUpdateScope Scope(*this);
  int Result = Add(S);
  PutObject(Result, AObject);
  Scope.End();
  return Result;
}

TStrings& TStrings::AddPair(std::string_view Name, std::string_view Value) {
  std::string S;
  S.reserve(Name.size() + 1 + Value.size());
  S.append(Name).push_back(FNameValueSeparator);
  S.append(Value);
  Add(S);
  return *this;
}

// Copies object pointers along with the strings, so both lists then refer to the same objects.
void TStrings::AddStrings(const TStrings* Strings) {
  TUpdateScope Scope(*this);
  // The count is taken first so adding a list to itself doubles it once.
  const int N = Strings->GetCount();
  for (int I = 0; I < N; ++I) AddObject(Strings->Get(I), Strings->GetObject(I));
  Scope.End();
}

void TStrings::AddStrings(const std::vector<std::string>& Strings) {
  TUpdateScope Scope(*this);
  for (const auto& S : Strings) Add(S);
  Scope.End();
}

void TStrings::Assign(TPersistent* Source) {
  if (auto* Src = dynamic_cast<TStrings*>(Source)) {
    // Without this test, Clear below would empty the source before it is copied.
    if (Src == this) return;
    TUpdateScope Scope(*this);
    Clear();
    FLineBreak = Src->FLineBreak;
    FDelimiter = Src->FDelimiter;
    FQuoteChar = Src->FQuoteChar;
    FNameValueSeparator = Src->FNameValueSeparator;
    FStrictDelimiter = Src->FStrictDelimiter;
    AddStrings(Src);
    Scope.End();
    return;
  }
  TPersistent::Assign(Source);
}

// Saves the first item's string and object before Put overwrites them; the second item can then be
// copied over the first, and the saved pair over the second.
void TStrings::Exchange(int Index1, int Index2) {
  TUpdateScope Scope(*this);
  std::string S1 = Get(Index1);
  TObject* O1 = GetObject(Index1);
  Put(Index1, Get(Index2));
  PutObject(Index1, GetObject(Index2));
  Put(Index2, S1);
  PutObject(Index2, O1);
  Scope.End();
}

// NewIndex is the item's place after the removal: moving 0 to 2 in a, b, c, d deletes a, leaving
// b, c, d, and inserts it at 2, giving b, c, a, d.
void TStrings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  TUpdateScope Scope(*this);
  std::string S = Get(CurIndex);
  TObject* O = GetObject(CurIndex);
  PutObject(CurIndex, nullptr);  // keep an owning list from freeing it on Delete
  Delete(CurIndex);
  InsertObject(NewIndex, S, O);
  Scope.End();
}

int TStrings::IndexOf(std::string_view S) const {
  const int N = GetCount();
  for (int I = 0; I < N; ++I)
    if (CompareStrings(Get(I), S) == 0) return I;
  return -1;
}

// Splits at the first separator, so with '=' the item "a=b=c" gives the name "a" and the value
// "b=c". The results are views into Item, whose text must outlive them; without a separator they
// are left untouched.
bool TStrings::SplitNameValue(std::string_view Item, std::string_view& Name,
                              std::string_view& Value) const {
  std::size_t P = Item.find(FNameValueSeparator);
  if (P == std::string_view::npos) return false;
  Name = Item.substr(0, P);
  Value = Item.substr(P + 1);
  return true;
}

// Finds the first item whose name matches under CompareStrings. Items without a separator have no
// name and are passed over, even when Name is empty.
int TStrings::IndexOfName(std::string_view Name) const {
  const int N = GetCount();
  for (int I = 0; I < N; ++I) {
    std::string S = Get(I);
    std::string_view ItemName, ItemValue;
    if (SplitNameValue(S, ItemName, ItemValue) && CompareStrings(ItemName, Name) == 0) return I;
  }
  return -1;
}

// Compares addresses, not contents; nullptr finds the first item that has no object.
int TStrings::IndexOfObject(const TObject* AObject) const {
  const int N = GetCount();
  for (int I = 0; I < N; ++I)
    if (GetObject(I) == AObject) return I;
  return -1;
}

// Compares bytes with !=, so case matters here even where CompareStrings folds it. Objects and
// settings are not compared.
bool TStrings::Equals(const TStrings* Strings) const {
  const int N = GetCount();
  if (!Strings || Strings->GetCount() != N) return false;
  for (int I = 0; I < N; ++I)
    if (Get(I) != Strings->Get(I)) return false;
  return true;
}

std::vector<std::string> TStrings::ToStringArray() const {
  std::vector<std::string> Result;
  const int N = GetCount();
  Result.reserve(static_cast<std::size_t>(N));
  for (int I = 0; I < N; ++I) Result.push_back(Get(I));
  return Result;
}

std::string TStrings::Names(int Index) const {
  // Kept in a local because Name and Value point into it.
  std::string S = Get(Index);
  std::string_view Name, Value;
  return SplitNameValue(S, Name, Value) ? std::string(Name) : std::string();
}

std::string TStrings::Values(std::string_view Name) const {
  int I = IndexOfName(Name);
  return I >= 0 ? ValueFromIndex(I) : std::string();
}

// An empty Value removes the first item with that name, or does nothing if there is none.
// Otherwise that item is replaced in place, or a new one is added.
void TStrings::SetValue(std::string_view Name, std::string_view Value) {
  int I = IndexOfName(Name);
  if (Value.empty()) {
    if (I >= 0) Delete(I);
    return;
  }
  std::string S;
  S.reserve(Name.size() + 1 + Value.size());
  S.append(Name).push_back(FNameValueSeparator);
  S.append(Value);
  if (I < 0)
    Add(S);
  else
    Put(I, S);
}

// An item without a separator is returned whole.
std::string TStrings::ValueFromIndex(int Index) const {
  std::string S = Get(Index);
  std::string_view Name, Value;
  return SplitNameValue(S, Name, Value) ? std::string(Value) : S;
}

void TStrings::SetValueFromIndex(int Index, std::string_view Value) {
  if (Value.empty()) {
    Delete(Index);
    return;
  }
  std::string S = Names(Index);
  S.push_back(FNameValueSeparator);
  S.append(Value);
  Put(Index, S);
}

// The last item gets a line break as well: "a" and "b" give "a\nb\n" when FLineBreak is "\n". This
// also lets a list holding one empty string differ from an empty list.
std::string TStrings::GetText() const {
  const int N = GetCount();
  std::string Result;
  for (int I = 0; I < N; ++I) {
    Result += Get(I);
    Result += FLineBreak;
  }
  return Result;
}

void TStrings::SetText(std::string_view Value) {
  TUpdateScope Scope(*this);
  Clear();
  // With a usual or empty FLineBreak, CR, LF and CRLF are accepted in any mix; another FLineBreak
  // is matched literally. The empty case must go this way, since searching for an empty string
  // would match at P and never advance.
  const bool Standard = FLineBreak == "\n" || FLineBreak == "\r\n" || FLineBreak == "\r" ||
                        FLineBreak.empty();
  std::size_t P = 0;
  const std::size_t End = Value.size();
  while (P < End) {
    std::size_t Q;
    std::size_t Next;
    if (Standard) {
      Q = Value.find_first_of("\r\n", P);
      if (Q == std::string_view::npos) {
        Q = Next = End;
      } else {
        Next = Q + 1;
        // CRLF counts as one break; otherwise its LF would add an empty item.
        if (Value[Q] == '\r' && Next < End && Value[Next] == '\n') ++Next;
      }
    } else {
      Q = Value.find(FLineBreak, P);
      if (Q == std::string_view::npos)
        Q = Next = End;
      else
        Next = Q + FLineBreak.size();
    }
    // A break at the very end adds no extra item, because the loop stops once P reaches End:
    // "a\n\nb\n" gives "a", "" and "b".
    Add(Value.substr(P, Q - P));
    P = Next;
  }
  Scope.End();
}

// Joins the items, quoting those that contain the delimiter, the quote or, unless Strict, a space.
// With ',' and '"' and Strict off, the items a b and x"y become "a b","x""y".
std::string TStrings::Delimited(char Delimiter, char Quote, bool Strict) const {
  const int N = GetCount();
  // A single empty item is written as a pair of quotes, since an empty result already stands for
  // an empty list.
  if (N == 1 && Get(0).empty()) return std::string(2, Quote);
  std::string Result;
  for (int I = 0; I < N; ++I) {
    if (I > 0) Result.push_back(Delimiter);
    std::string S = Get(I);
    bool NeedsQuotes = std::any_of(S.begin(), S.end(), [&](char C) {
      return C == Delimiter || C == Quote || (!Strict && IsSpace(C));
    });
    if (!NeedsQuotes) {
      Result += S;
      continue;
    }
    Result.push_back(Quote);
    for (char C : S) {
      if (C == Quote) Result.push_back(Quote);
      Result.push_back(C);
    }
    Result.push_back(Quote);
  }
  return Result;
}

// Reads back what Delimited writes. Unless Strict, spaces around items are skipped and a space
// ends an unquoted item, so "a b,c" gives three items, while Strict gives "a b" and "c".
void TStrings::SetDelimited(std::string_view Value, char Delimiter, char Quote, bool Strict) {
  TUpdateScope Scope(*this);
  Clear();
  std::size_t P = 0;
  const std::size_t End = Value.size();
  auto SkipSpaces = [&] {
    if (!Strict)
      while (P < End && IsSpace(Value[P])) ++P;
  };
  SkipSpaces();
  while (P < End) {
    std::string S;
    if (Value[P] == Quote) {
      // Quoted: up to the closing quote (or the end), doubled quotes stand for one.
      ++P;
      while (P < End) {
        if (Value[P] == Quote) {
          // With '"' as the quote, "x""y" in quotes yields x"y: the first of the two adjacent
          // quotes is stored and both are consumed.
          if (P + 1 < End && Value[P + 1] == Quote) {
            S.push_back(Quote);
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        S.push_back(Value[P++]);
      }
    } else {
      std::size_t Start = P;
      while (P < End && Value[P] != Delimiter && (Strict || !IsSpace(Value[P]))) ++P;
      S.assign(Value.substr(Start, P - Start));
    }
    Add(S);
    SkipSpaces();
    if (P < End && Value[P] == Delimiter) {
      ++P;
      if (P == End) Add("");  // a trailing delimiter ends with an empty item
      SkipSpaces();
    }
  }
  Scope.End();
}

std::string TStrings::GetDelimitedText() const {
  return Delimited(FDelimiter, FQuoteChar, FStrictDelimiter);
}

void TStrings::SetDelimitedText(std::string_view Value) {
  SetDelimited(Value, FDelimiter, FQuoteChar, FStrictDelimiter);
}

std::string TStrings::GetCommaText() const { return Delimited(',', '"', false); }

void TStrings::SetCommaText(std::string_view Value) { SetDelimited(Value, ',', '"', false); }

void TStrings::LoadFromStream(TStream* Stream) {
  // Read to the end rather than trust the size: pipes and sockets have none.
  std::string Bytes;
  Int64 Size = Stream->GetSize();
  Int64 Pos = Stream->GetPosition();
  // Only a hint for the allocation. A handle stream that cannot seek answers -1 for both values,
  // so nothing is reserved.
  if (Size > Pos) Bytes.reserve(static_cast<std::size_t>(Size - Pos));
  char Chunk[16384];
  for (;;) {
    Int64 N = Stream->Read(Chunk, sizeof Chunk);
    if (N <= 0) break;
    Bytes.append(Chunk, static_cast<std::size_t>(N));
  }
  std::string_view Text = Bytes;
  if (Text.starts_with(Utf8Bom)) Text.remove_prefix(Utf8Bom.size());
  // The list is replaced after reading has finished, so an exception raised by Read leaves the old
  // items in place.
  SetText(Text);
}

void TStrings::SaveToStream(TStream* Stream) const {
  std::string S = GetText();
  Stream->WriteBuffer(S.data(), static_cast<Int64>(S.size()));
}

void TStrings::LoadFromFile(const std::string& FileName) {
  // The shared lock makes the open fail while another TFileStream holds the file exclusively.
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&F);
}

void TStrings::SaveToFile(const std::string& FileName) const {
  TFileStream F(FileName, fmCreate);
  SaveToStream(&F);
}

void TStrings::BeginUpdate() {
  // Called while the count is still 0, because TStringList::Changing stays silent at any other
  // count. If it raises, the count is unchanged.
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  if (FUpdateCount == 0) return;
  // Lowered before SetUpdateState, so that TStringList::Changed sees 0 and notifies.
  --FUpdateCount;
  if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool /*Updating*/) {}

int TStrings::CompareStrings(std::string_view S1, std::string_view S2) const {
  return AsciiCompareFolded<AsciiLower>(S1, S2);
}

// ---------------------------------------------------------------------------
// TStringList
// ---------------------------------------------------------------------------
TStringList::~TStringList() {
  // Handlers go first, so a list being destroyed no longer calls out while its objects are freed.
  FOnChange = nullptr;
  FOnChanging = nullptr;
  if (FOwnsObjects)
    for (auto& Item : FItems) FreeObject(Item.FObject);
}

void TStringList::FreeObject(TObject* AObject) noexcept {
  if (!AObject) return;
  try {
    AObject->Free();
  } catch (...) {  // an object that refuses to go stays alive; the list forgets it
  }
}

void TStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= GetCount()) IndexError(Index);
}

void TStringList::CheckUnsorted() const {
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
}

std::string TStringList::Get(int Index) const {
  CheckIndex(Index);
  return FItems[static_cast<std::size_t>(Index)].FString;
}

TObject* TStringList::GetObject(int Index) const {
  CheckIndex(Index);
  return FItems[static_cast<std::size_t>(Index)].FObject;
}

void TStringList::Put(int Index, std::string_view S) {
  CheckUnsorted();
  CheckIndex(Index);
  Changing();
  FItems[static_cast<std::size_t>(Index)].FString.assign(S);
  Changed();
}

// The previous object is replaced without being freed, even if the list owns its objects.
void TStringList::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index);
  Changing();
  FItems[static_cast<std::size_t>(Index)].FObject = AObject;
  Changed();
}

void TStringList::Insert(int Index, std::string_view S) { InsertObject(Index, S, nullptr); }

// Index may equal the count, which appends.
void TStringList::InsertObject(int Index, std::string_view S, TObject* AObject) {
  CheckUnsorted();
  if (Index < 0 || Index > GetCount()) IndexError(Index);
  InsertItem(Index, S, AObject);
}

// Does no checks: callers pass a valid index. AddObject comes here directly because InsertObject
// refuses sorted lists.
void TStringList::InsertItem(int Index, std::string_view S, TObject* AObject) {
  // Runs before the edit, as in the other modifying methods, so a handler that raises leaves the
  // items as they were.
  Changing();
  FItems.insert(FItems.begin() + Index, TItem{std::string(S), AObject});
  Changed();
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  Changing();
  TObject* O = FItems[static_cast<std::size_t>(Index)].FObject;
  // The item leaves the list before its object is freed, so code run by that object's destructor
  // does not find it here.
  FItems.erase(FItems.begin() + Index);
  if (FOwnsObjects) FreeObject(O);
  Changed();
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  Changing();
  std::vector<TItem> Old;
  // Empties the list before freeing anything, for the same reason as in Delete.
  Old.swap(FItems);
  if (FOwnsObjects)
    for (auto& Item : Old) FreeObject(Item.FObject);
  Changed();
}

int TStringList::Add(std::string_view S) { return AddObject(S, nullptr); }

int TStringList::AddObject(std::string_view S, TObject* AObject) {
  int Index = GetCount();
  // On a sorted list Find sets Index to the insertion point even when it answers false: adding "b"
  // to "a", "c" gives 1. On an unsorted list Find is not called, Index stays at the end and
  // FDuplicates has no effect.
  if (FSorted && Find(S, Index)) {
    switch (FDuplicates) {
      // The existing item stays as it is, and AObject is not stored.
      case dupIgnore: return Index;
      case dupError: throw EStringListError("String list does not allow duplicates");
      case dupAccept: break;
    }
  }
  InsertItem(Index, S, AObject);
  return Index;
}

void TStringList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  std::swap(FItems[static_cast<std::size_t>(Index1)], FItems[static_cast<std::size_t>(Index2)]);
  Changed();
}

void TStringList::Move(int CurIndex, int NewIndex) {
  CheckUnsorted();
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  if (CurIndex == NewIndex) return;
  Changing();
  auto Cur = FItems.begin() + CurIndex;
  // The rotation shifts the items between the two places by one. In a, b, c, d, moving 0 to 2
  // gives b, c, a, d, and moving 3 to 1 gives a, d, b, c.
  auto New = FItems.begin() + NewIndex;
  if (CurIndex < NewIndex)
    std::rotate(Cur, Cur + 1, New + 1);
  else
    std::rotate(New, Cur, Cur + 1);
  Changed();
}

int TStringList::IndexOf(std::string_view S) const {
  if (!FSorted) return TStrings::IndexOf(S);
  int Index;
  return Find(S, Index) ? Index : -1;
}

// Binary search that requires the list to be ordered by CompareStrings. It continues to the left
// after a match, so Index is the first of equal items: "b" in a, b, b, c gives 1. Without a match,
// Index is where S belongs, 0 for an empty list.
bool TStringList::Find(std::string_view S, int& Index) const {
  int L = 0;
  int H = GetCount() - 1;
  bool Result = false;
  while (L <= H) {
    int I = L + (H - L) / 2;
    int C = CompareStrings(FItems[static_cast<std::size_t>(I)].FString, S);
    if (C < 0) {
      L = I + 1;
    } else {
      H = I - 1;
      if (C == 0) Result = true;
    }
  }
  Index = L;
  return Result;
}

void TStringList::Sort() {
  CustomSort([](TStringList* List, int A, int B) {
    return List->CompareStrings(List->FItems[static_cast<std::size_t>(A)].FString,
                                List->FItems[static_cast<std::size_t>(B)].FString);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
  if (FItems.size() < 2) return;
  Changing();
  // Sort a permutation: the comparison gets indexes into the list as it stands.
  std::vector<int> Order(FItems.size());
  std::iota(Order.begin(), Order.end(), 0);
  // Stable, so items that compare equal keep their relative order. Strings are moved after sorting
  // ends; if Compare raises, the list is still intact.
  std::stable_sort(Order.begin(), Order.end(),
                   [&](int A, int B) { return Compare(this, A, B) < 0; });
  std::vector<TItem> Sorted;
  Sorted.reserve(FItems.size());
  for (int I : Order) Sorted.push_back(std::move(FItems[static_cast<std::size_t>(I)]));
  FItems.swap(Sorted);
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (Value == FSorted) return;
  // Sorts before the flag is set, since Find may be used as soon as FSorted is true. Turning
  // sorting off keeps the current order.
  if (Value) Sort();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  // The order under the old comparison may not suit the new one, and Find would then miss items.
  if (FSorted) Sort();
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && FOnChange) FOnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && FOnChanging) FOnChanging(this);
}

// Reached through BeginUpdate and EndUpdate at the outermost level, where it stands for the
// notifications held back in between.
void TStringList::SetUpdateState(bool Updating) {
  if (Updating)
    Changing();
  else
    Changed();
}

int TStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
  if (FCaseSensitive) {
    int C = S1.compare(S2);
    // Reduces the result of compare, which may be any negative or positive number, to -1, 0 or 1.
    return C < 0 ? -1 : C > 0 ? 1 : 0;
  }
  return AsciiCompareFolded<AsciiLower>(S1, S2);
}

}  // namespace qv
