// Lists of strings: the abstract TStrings (names and values, delimited and line-broken
// text, streams and files) and TStringList, which stores the strings with an object
// each, can keep them sorted and tells subscribers of changes.
//
// Strings are UTF-8. Name, value and case-insensitive comparisons fold ASCII letters
// only. Indexes are 0-based.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/System.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TStream;
class TStringList;

/// The line break of the system's text files.
inline constexpr std::string_view sLineBreak = "\n";

enum TDuplicates { dupIgnore, dupAccept, dupError };

/// Compares the items at Index1 and Index2 of List: < 0, 0 or > 0.
using TStringListSortCompare = std::function<int(TStringList* List, int Index1, int Index2)>;

/// An abstract list of strings, each with an associated object (not owned here).
///
/// Index errors raise EStringListError "List index out of bounds (<index>)".
class TStrings : public TPersistent {
public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  // The storage a descendant provides.
  [[nodiscard]] virtual std::string Get(int Index) const = 0;
  [[nodiscard]] virtual int GetCount() const = 0;
  /// The object of the item; the base answers nullptr.
  [[nodiscard]] virtual TObject* GetObject(int Index) const;
  /// Replaces the string of the item, keeping its object.
  virtual void Put(int Index, std::string_view S);
  /// Sets the object of the item; the base ignores it.
  virtual void PutObject(int Index, TObject* AObject);
  /// Inserts S before Index (Index = Count appends).
  virtual void Insert(int Index, std::string_view S) = 0;
  virtual void InsertObject(int Index, std::string_view S, TObject* AObject);
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;

  [[nodiscard]] int Count() const { return GetCount(); }
  [[nodiscard]] std::string Strings(int Index) const { return Get(Index); }
  [[nodiscard]] TObject* Objects(int Index) const { return GetObject(Index); }

  /// Appends S (a sorted list inserts it in order); answers its index.
  virtual int Add(std::string_view S);
  virtual int AddObject(std::string_view S, TObject* AObject);
  /// Adds "Name<NameValueSeparator>Value"; answers the list for chaining.
  TStrings& AddPair(std::string_view Name, std::string_view Value);
  /// Adds every string (with its object) of Strings.
  virtual void AddStrings(const TStrings* Strings);
  /// Adds every string of Strings.
  void AddStrings(const std::vector<std::string>& Strings);
  /// From another TStrings: copies strings, objects and the text settings (delimiter,
  /// quote char, name-value separator, line break, strict delimiter). Other sources go
  /// to the inherited Assign.
  void Assign(TPersistent* Source) override;

  virtual void Exchange(int Index1, int Index2);
  /// Moves the item at CurIndex (with its object) to NewIndex.
  virtual void Move(int CurIndex, int NewIndex);
  /// The first item equal to S by CompareStrings, or -1.
  [[nodiscard]] virtual int IndexOf(std::string_view S) const;
  /// The first item whose name equals Name by CompareStrings, or -1 (linear).
  [[nodiscard]] int IndexOfName(std::string_view Name) const;
  [[nodiscard]] int IndexOfObject(const TObject* AObject) const;
  /// Same count and the same strings (byte-equal) in the same order.
  [[nodiscard]] bool Equals(const TStrings* Strings) const;
  [[nodiscard]] std::vector<std::string> ToStringArray() const;

  // Names and values: an item "Name=Value" splits at the first separator; an item
  // without separator has an empty name (Names) and is found by no name.
  [[nodiscard]] std::string Names(int Index) const;
  /// The value of the first item named Name, "" when there is none (linear).
  [[nodiscard]] std::string Values(std::string_view Name) const;
  [[nodiscard]] std::string GetValue(std::string_view Name) const { return Values(Name); }
  /// Sets the value of the item named Name, adding one when there is none; an empty
  /// Value deletes the item.
  void SetValue(std::string_view Name, std::string_view Value);
  /// The part after the first separator; the whole item when it has none.
  [[nodiscard]] std::string ValueFromIndex(int Index) const;
  /// Replaces the value of the item (empty deletes it).
  void SetValueFromIndex(int Index, std::string_view Value);
  [[nodiscard]] char GetNameValueSeparator() const noexcept { return FNameValueSeparator; }
  void SetNameValueSeparator(char Value) noexcept { FNameValueSeparator = Value; }

  // Text: every item followed by LineBreak. Setting splits at CR, LF and CRLF (and at
  // LineBreak when it is something else); a last line without break still counts.
  [[nodiscard]] std::string GetText() const;
  void SetText(std::string_view Value);
  [[nodiscard]] const std::string& GetLineBreak() const noexcept { return FLineBreak; }
  void SetLineBreak(std::string_view Value) { FLineBreak = Value; }

  // Delimited text. Getting quotes an item that holds the delimiter, the quote char or
  // (not strict) a character <= ' ', doubling inner quote chars; an empty item stays
  // empty, but a list of one empty item gives two quote chars. Setting splits at the delimiter and (not
  // strict) at characters <= ' ', which are also trimmed around items; a quoted item
  // runs to its closing quote with doubled quotes undoubled.
  [[nodiscard]] std::string GetDelimitedText() const;
  void SetDelimitedText(std::string_view Value);
  [[nodiscard]] char GetDelimiter() const noexcept { return FDelimiter; }
  void SetDelimiter(char Value) noexcept { FDelimiter = Value; }
  [[nodiscard]] char GetQuoteChar() const noexcept { return FQuoteChar; }
  void SetQuoteChar(char Value) noexcept { FQuoteChar = Value; }
  [[nodiscard]] bool GetStrictDelimiter() const noexcept { return FStrictDelimiter; }
  void SetStrictDelimiter(bool Value) noexcept { FStrictDelimiter = Value; }
  /// Delimited text with ',' and '"', not strict, whatever the list's settings.
  [[nodiscard]] std::string GetCommaText() const;
  void SetCommaText(std::string_view Value);

  /// Replaces the items with the text (UTF-8) from Stream's position to its end; a
  /// UTF-8 byte-order mark is skipped. Stream is not freed.
  virtual void LoadFromStream(TStream* Stream);
  /// Writes Text as UTF-8 without byte-order mark.
  virtual void SaveToStream(TStream* Stream) const;
  /// Raises EFOpenError.
  void LoadFromFile(const std::string& FileName);
  /// Raises EFCreateError.
  void SaveToFile(const std::string& FileName) const;

  /// Nested; change events are held back until the last EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  [[nodiscard]] int UpdateCount() const noexcept { return FUpdateCount; }

protected:
  /// Told when the update count leaves or reaches 0.
  virtual void SetUpdateState(bool Updating);
  /// The comparison of IndexOf and IndexOfName; the base ignores ASCII case.
  [[nodiscard]] virtual int CompareStrings(std::string_view S1, std::string_view S2) const;
  /// Raises EStringListError "List index out of bounds (<Index>)".
  [[noreturn]] static void IndexError(int Index);

private:
  /// Splits Item at the first name-value separator; false when there is none.
  bool SplitNameValue(std::string_view Item, std::string_view& Name, std::string_view& Value) const;
  [[nodiscard]] std::string Delimited(char Delimiter, char Quote, bool Strict) const;
  void SetDelimited(std::string_view Value, char Delimiter, char Quote, bool Strict);

  int FUpdateCount = 0;
  std::string FLineBreak{sLineBreak};
  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
  bool FStrictDelimiter = false;
};

/// A list of strings stored in order (or sorted), each with an object that the list
/// frees when OwnsObjects is set.
class TStringList : public TStrings {
public:
  TStringList() = default;
  explicit TStringList(bool AOwnsObjects) noexcept : FOwnsObjects(AOwnsObjects) {}
  /// Frees the owned objects; OnChange and OnChanging are not called.
  ~TStringList() override;

  [[nodiscard]] std::string Get(int Index) const override;
  [[nodiscard]] int GetCount() const override { return static_cast<int>(FItems.size()); }
  [[nodiscard]] TObject* GetObject(int Index) const override;
  /// Raises EStringListError "Operation not allowed on sorted list" when sorted.
  void Put(int Index, std::string_view S) override;
  /// Replaces the object. The previous one is not freed, even when owned: setting
  /// nullptr is how a caller takes an object out before Delete.
  void PutObject(int Index, TObject* AObject) override;
  /// Raises EStringListError "Operation not allowed on sorted list" when sorted.
  void Insert(int Index, std::string_view S) override;
  void InsertObject(int Index, std::string_view S, TObject* AObject) override;
  /// Removes the item; its object is freed when owned.
  void Delete(int Index) override;
  /// Removes every item; owned objects are freed.
  void Clear() override;
  /// Sorted: the place by Find; Duplicates decides about an equal string (dupIgnore
  /// answers the existing index, dupError raises EStringListError "String list does not
  /// allow duplicates"). Unsorted: appends.
  int Add(std::string_view S) override;
  int AddObject(std::string_view S, TObject* AObject) override;
  /// Allowed on a sorted list too (the caller keeps the order then).
  void Exchange(int Index1, int Index2) override;
  /// Raises EStringListError "Operation not allowed on sorted list" when sorted.
  void Move(int CurIndex, int NewIndex) override;
  /// Sorted: binary search; else linear.
  [[nodiscard]] int IndexOf(std::string_view S) const override;

  /// Binary search of a sorted list: true when S is there; Index is its position (the
  /// first of equal ones) or where it would go. On an unsorted list the answer is
  /// meaningless, as it is for the platform.
  bool Find(std::string_view S, int& Index) const;
  /// Sorts by CompareStrings (stable: equal strings keep their order).
  virtual void Sort();
  /// Sorts by Compare (stable).
  virtual void CustomSort(const TStringListSortCompare& Compare);

  [[nodiscard]] bool GetSorted() const noexcept { return FSorted; }
  /// Switching on sorts the list.
  void SetSorted(bool Value);
  [[nodiscard]] TDuplicates GetDuplicates() const noexcept { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) noexcept { FDuplicates = Value; }
  [[nodiscard]] bool GetCaseSensitive() const noexcept { return FCaseSensitive; }
  /// A sorted list is sorted again under the new comparison.
  void SetCaseSensitive(bool Value);
  [[nodiscard]] bool GetOwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) noexcept { FOwnsObjects = Value; }

  [[nodiscard]] const TNotifyEvent& GetOnChange() const noexcept { return FOnChange; }
  /// Called after every change while no update is in progress, and once by the last
  /// EndUpdate.
  void SetOnChange(TNotifyEvent Value) { FOnChange = std::move(Value); }
  [[nodiscard]] const TNotifyEvent& GetOnChanging() const noexcept { return FOnChanging; }
  /// Called before every change while no update is in progress, and once by the first
  /// BeginUpdate.
  void SetOnChanging(TNotifyEvent Value) { FOnChanging = std::move(Value); }

protected:
  virtual void Changed();
  virtual void Changing();
  void SetUpdateState(bool Updating) override;
  /// Case per CaseSensitive (ASCII folding when insensitive).
  [[nodiscard]] int CompareStrings(std::string_view S1, std::string_view S2) const override;

private:
  struct TItem {
    std::string FString;
    TObject* FObject;
  };
  void CheckIndex(int Index) const;
  void CheckUnsorted() const;
  void InsertItem(int Index, std::string_view S, TObject* AObject);
  void FreeObject(TObject* AObject) noexcept;

  std::vector<TItem> FItems;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  TNotifyEvent FOnChange;
  TNotifyEvent FOnChanging;
};

}  // namespace qv
