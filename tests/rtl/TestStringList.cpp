#include "Platform/rtl/StringList.h"

#include "Platform/rtl/Streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace qv;

namespace {

using TLines = std::vector<std::string>;

TLines Lines(const TStrings& L) { return L.ToStringArray(); }

void Fill(TStrings& L, const TLines& Items) {
  L.Clear();
  L.AddStrings(Items);
}

// Counts its live instances, so a test sees which objects a list freed.
class TCounted : public TObject {
public:
  explicit TCounted(int& ALive) : FLive(ALive) { ++FLive; }
  ~TCounted() override { --FLive; }

private:
  int& FLive;
};

}  // namespace

TEST(TStringList, IndexErrors) {
  TStringList L;
  L.Add("a");
  struct TCase {
    const char* Why;
    void (*Op)(TStringList&);
    const char* Message;
  };
  const TCase Cases[] = {
      {"Get", [](TStringList& X) { (void)X.Get(1); }, "List index out of bounds (1)"},
      {"Get -1", [](TStringList& X) { (void)X.Objects(-1); }, "List index out of bounds (-1)"},
      {"Delete", [](TStringList& X) { X.Delete(1); }, "List index out of bounds (1)"},
      {"Insert past end", [](TStringList& X) { X.Insert(2, "x"); }, "List index out of bounds (2)"},
      {"Move", [](TStringList& X) { X.Move(0, 1); }, "List index out of bounds (1)"},
      {"Exchange", [](TStringList& X) { X.Exchange(0, 5); }, "List index out of bounds (5)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      C.Op(L);
      ADD_FAILURE() << "accepted";
    } catch (const EStringListError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  EXPECT_EQ(Lines(L), TLines{"a"});
}

TEST(TStringList, NamesAndValues) {
  TStringList L;
  Fill(L, {"Key=Value", "noseparator", "=empty name", "Multi=a=b", "key=second", "Empty="});
  struct TCase {
    int Index;
    const char* Name;
    const char* ValueFromIndex;
  };
  const TCase Cases[] = {
      {0, "Key", "Value"},     {1, "", "noseparator"}, {2, "", "empty name"},
      {3, "Multi", "a=b"},     {4, "key", "second"},   {5, "Empty", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Index);
    EXPECT_EQ(L.Names(C.Index), C.Name);
    EXPECT_EQ(L.ValueFromIndex(C.Index), C.ValueFromIndex);
  }
  EXPECT_EQ(L.Values("KEY"), "Value");  // names ignore case, the first one wins
  EXPECT_EQ(L.IndexOfName("key"), 0);
  EXPECT_EQ(L.IndexOfName("noseparator"), -1);  // an item without '=' has no name
  EXPECT_EQ(L.Values("noseparator"), "");
  EXPECT_EQ(L.IndexOfName(""), 2);
  EXPECT_EQ(L.Values("Multi"), "a=b");

  L.SetCaseSensitive(true);
  EXPECT_EQ(L.Values("key"), "second");

  // Another separator.
  TStringList P;
  P.SetNameValueSeparator(':');
  P.AddPair("Host", "example.org:80").AddPair("A", "1");
  EXPECT_EQ(Lines(P), (TLines{"Host:example.org:80", "A:1"}));
  EXPECT_EQ(P.Values("host"), "example.org:80");
}

TEST(TStringList, SetValues) {
  TStringList L;
  Fill(L, {"a=1", "b=2", "c=3"});
  L.SetValue("B", "20");  // replaces in place, keeping the given name
  L.SetValue("d", "4");   // appends
  L.SetValue("a", "");    // deletes
  L.SetValue("zz", "");   // nothing to delete
  EXPECT_EQ(Lines(L), (TLines{"B=20", "c=3", "d=4"}));
  L.SetValueFromIndex(1, "30");
  L.SetValueFromIndex(0, "");
  EXPECT_EQ(Lines(L), (TLines{"c=30", "d=4"}));

  // On a sorted list a new name goes to its place.
  TStringList S;
  S.SetSorted(true);
  S.SetValue("m", "1");
  S.SetValue("b", "2");
  EXPECT_EQ(Lines(S), (TLines{"b=2", "m=1"}));
}

TEST(TStringList, DelimitedTextGet) {
  struct TCase {
    TLines Items;
    char Delimiter;
    bool Strict;
    const char* Text;
  };
  const TCase Cases[] = {
      {{"a", "b c", "d,e", "say \"hi\"", ""}, ',', false, "a,\"b c\",\"d,e\",\"say \"\"hi\"\"\","},
      {{"a", "b c", "d,e", "say \"hi\"", ""}, ',', true, "a,b c,\"d,e\",\"say \"\"hi\"\"\","},
      {{"tab\there", "x;y", "p,q"}, ';', false, "\"tab\there\";\"x;y\";p,q"},
      {{""}, ',', false, "\"\""},
      {{}, ',', false, ""},
      {{"h\xC3\xA9 llo"}, ',', true, "h\xC3\xA9 llo"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    TStringList L;
    L.SetDelimiter(C.Delimiter);
    L.SetStrictDelimiter(C.Strict);
    Fill(L, C.Items);
    EXPECT_EQ(L.GetDelimitedText(), C.Text);
    // What is written reads back as the same items.
    TStringList Back;
    Back.SetDelimiter(C.Delimiter);
    Back.SetStrictDelimiter(C.Strict);
    Back.SetDelimitedText(C.Text);
    EXPECT_EQ(Lines(Back), C.Items);
  }
}

TEST(TStringList, DelimitedTextSet) {
  struct TCase {
    const char* Text;
    bool Strict;
    TLines Items;
  };
  const TCase Cases[] = {
      {"a b,c", false, {"a", "b", "c"}},               // spaces delimit
      {"a b,c", true, {"a b", "c"}},
      {"  a ,  b  ", false, {"a", "b"}},               // and are trimmed around items
      {"  a ,  b  ", true, {"  a ", "  b  "}},
      {"a,,b", false, {"a", "", "b"}},
      {",a,", false, {"", "a", ""}},
      {"\"x, y\",\"q\"\"uote\"", false, {"x, y", "q\"uote"}},
      {"\"unterminated, rest", false, {"unterminated, rest"}},
      {"\"a\"b,c", false, {"a", "b", "c"}},            // text after a closing quote
      {"", false, {}},
      {"   ", false, {}},
      {"a\tb\nc", false, {"a", "b", "c"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    TStringList L;
    L.SetStrictDelimiter(C.Strict);
    L.SetDelimitedText(C.Text);
    EXPECT_EQ(Lines(L), C.Items);
  }
  // An embedded NUL is a blank in non-strict mode, not an end.
  TStringList N;
  N.SetDelimitedText(std::string_view("a\0b", 3));
  EXPECT_EQ(Lines(N), (TLines{"a", "b"}));
}

TEST(TStringList, CommaTextIgnoresListSettings) {
  TStringList L;
  L.SetDelimiter(';');
  L.SetQuoteChar('\'');
  L.SetStrictDelimiter(true);
  L.SetCommaText("one, \"two words\" 'q';x");
  EXPECT_EQ(Lines(L), (TLines{"one", "two words", "'q';x"}));
  EXPECT_EQ(L.GetCommaText(), "one,\"two words\",'q';x");
  EXPECT_EQ(L.GetDelimitedText(), "one;two words;'''q'';x'");
}

TEST(TStringList, SortedAndDuplicates) {
  struct TCase {
    TDuplicates Mode;
    bool CaseSensitive;
    TLines Expected;
  };
  const TCase Cases[] = {
      {dupIgnore, false, {"apple", "b", "C"}},
      {dupAccept, false, {"apple", "B", "b", "C"}},  // before the equal one
      {dupIgnore, true, {"B", "C", "apple", "b"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Mode);
    TStringList L;
    L.SetCaseSensitive(C.CaseSensitive);
    L.SetDuplicates(C.Mode);
    L.SetSorted(true);
    for (const char* S : {"b", "C", "apple", "B"}) L.Add(S);
    EXPECT_EQ(Lines(L), C.Expected);
  }

  TStringList Signs;  // the list folds to lower case: "_" and "[" sort before the letters
  Signs.SetSorted(true);
  for (const char* S : {"b", "_", "A", "["}) Signs.Add(S);
  EXPECT_EQ(Lines(Signs), (TLines{"[", "_", "A", "b"}));

  TStringList L;
  L.SetSorted(true);
  L.SetDuplicates(dupError);
  L.Add("x");
  try {
    L.Add("X");
    ADD_FAILURE() << "duplicate accepted";
  } catch (const EStringListError& E) {
    EXPECT_EQ(E.Message(), "String list does not allow duplicates");
  }
  L.SetDuplicates(dupIgnore);
  EXPECT_EQ(L.Add("X"), 0);  // the index of the one already there
  EXPECT_EQ(L.GetCount(), 1);

  for (const char* S : {"m", "a", "z", "k"}) L.Add(S);
  int Index = -1;
  EXPECT_TRUE(L.Find("K", Index));
  EXPECT_EQ(Index, 1);
  EXPECT_FALSE(L.Find("b", Index));
  EXPECT_EQ(Index, 1);  // where it would go
  EXPECT_EQ(L.IndexOf("Z"), 4);
  EXPECT_EQ(L.IndexOf("q"), -1);

  // Order-changing calls refuse; Exchange stays allowed.
  EXPECT_THROW(L.Insert(0, "q"), EStringListError);
  EXPECT_THROW(L.Put(0, "q"), EStringListError);
  EXPECT_THROW(L.Move(0, 1), EStringListError);
  EXPECT_EQ(Lines(L), (TLines{"a", "k", "m", "x", "z"}));

  // Switching sorting on sorts; changing the case rule re-sorts.
  TStringList U;
  Fill(U, {"b", "A", "a", "B"});
  U.SetSorted(true);
  EXPECT_EQ(Lines(U), (TLines{"A", "a", "b", "B"}));  // stable among equals
  U.SetCaseSensitive(true);
  EXPECT_EQ(Lines(U), (TLines{"A", "B", "a", "b"}));
}

TEST(TStringList, CustomSortAndMove) {
  TStringList L;
  Fill(L, {"10", "9", "100", "1"});
  L.CustomSort([](TStringList* List, int A, int B) {
    return std::stoi(List->Get(A)) - std::stoi(List->Get(B));
  });
  EXPECT_EQ(Lines(L), (TLines{"1", "9", "10", "100"}));

  int Live = 0;
  TStringList M(true);
  for (const char* S : {"a", "b", "c", "d"}) M.AddObject(S, new TCounted(Live));
  TObject* B = M.Objects(1);
  M.Move(1, 3);
  EXPECT_EQ(Lines(M), (TLines{"a", "c", "d", "b"}));
  EXPECT_EQ(M.Objects(3), B);  // the object moves with its string
  M.Move(3, 0);
  EXPECT_EQ(Lines(M), (TLines{"b", "a", "c", "d"}));
  M.Exchange(0, 3);
  EXPECT_EQ(Lines(M), (TLines{"d", "a", "c", "b"}));
  EXPECT_EQ(M.Objects(3), B);
  EXPECT_EQ(M.IndexOfObject(B), 3);
  EXPECT_EQ(Live, 4);
}

TEST(TStringList, OwnsObjects) {
  int Live = 0;
  {
    TStringList L(true);
    for (const char* S : {"a", "b", "c", "d"}) L.AddObject(S, new TCounted(Live));
    L.AddObject("none", nullptr);
    L.Delete(0);
    EXPECT_EQ(Live, 3);
    // Taking an object out before Delete: PutObject does not free it.
    TObject* Kept = L.Objects(0);
    L.PutObject(0, nullptr);
    L.Delete(0);
    EXPECT_EQ(Live, 3);
    delete Kept;
    EXPECT_EQ(Live, 2);
    L.Clear();
    EXPECT_EQ(Live, 0);
    L.AddObject("e", new TCounted(Live));
  }
  EXPECT_EQ(Live, 0);  // the destructor frees what is left

  TStringList NotOwning;
  TCounted Stack(Live);
  NotOwning.AddObject("s", &Stack);
  NotOwning.Clear();
  EXPECT_EQ(Live, 1);
}

TEST(TStringList, TextWithMixedLineBreaks) {
  struct TCase {
    const char* Text;
    TLines Items;
  };
  const TCase Cases[] = {
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\r\n", {""}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two breaks
      {"", {}},
      {"no break", {"no break"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    TStringList L;
    L.SetText(C.Text);
    EXPECT_EQ(Lines(L), C.Items);
  }
  TStringList L;
  Fill(L, {"x", "", "y"});
  EXPECT_EQ(L.GetText(), "x\n\ny\n");  // a break after every line
  L.SetLineBreak("\r\n");
  EXPECT_EQ(L.GetText(), "x\r\n\r\ny\r\n");
  L.SetLineBreak("||");
  L.SetText("p||q\nr||");
  EXPECT_EQ(Lines(L), (TLines{"p", "q\nr"}));
}

TEST(TStringList, StreamsAndFiles) {
  TStringStream In("\xEF\xBB\xBFline 1\r\nl\xC3\xAFne 2\n");
  TStringList L;
  L.LoadFromStream(&In);
  EXPECT_EQ(Lines(L), (TLines{"line 1", "l\xC3\xAFne 2"}));

  TStringStream Out;
  L.SaveToStream(&Out);
  EXPECT_EQ(Out.DataString(), "line 1\nl\xC3\xAFne 2\n");

  // Loading reads from the stream's position.
  TStringStream Tail("skip|a\nb");
  Tail.SetPosition(5);
  L.LoadFromStream(&Tail);
  EXPECT_EQ(Lines(L), (TLines{"a", "b"}));

  char Dir[] = "/tmp/qvstrlistXXXXXX";
  ASSERT_NE(::mkdtemp(Dir), nullptr);
  const std::string Name = std::string(Dir) + "/l.txt";
  // A stream without a size (a pipe) is read to its end.
  int Fds[2];
  ASSERT_EQ(::pipe(Fds), 0);
  ASSERT_EQ(::write(Fds[1], "p1\np2", 5), 5);
  ::close(Fds[1]);
  THandleStream Pipe(Fds[0]);
  L.LoadFromStream(&Pipe);
  ::close(Fds[0]);
  EXPECT_EQ(Lines(L), (TLines{"p1", "p2"}));

  L.SaveToFile(Name);
  TStringList F;
  F.LoadFromFile(Name);
  EXPECT_TRUE(F.Equals(&L));
  std::filesystem::remove_all(Dir);
  EXPECT_THROW(F.LoadFromFile(Name), EFOpenError);
}

TEST(TStringList, ChangeEventsAndUpdates) {
  TStringList L;
  std::vector<std::string> Log;
  L.SetOnChanging([&](TObject* Sender) {
    EXPECT_EQ(Sender, &L);
    Log.push_back("changing");
  });
  L.SetOnChange([&](TObject*) { Log.push_back("change"); });
  L.Add("a");
  EXPECT_EQ(Log, (TLines{"changing", "change"}));

  Log.clear();
  L.BeginUpdate();
  L.BeginUpdate();
  L.Add("b");
  L.SetCommaText("x,y,z");
  L.EndUpdate();
  EXPECT_EQ(L.UpdateCount(), 1);
  L.EndUpdate();
  EXPECT_EQ(Log, (TLines{"changing", "change"}));  // once around the whole update

  Log.clear();
  L.Clear();
  L.Clear();  // already empty: no change
  EXPECT_EQ(Log, (TLines{"changing", "change"}));

  // A handler that raises at the end of an update: the error reaches the caller and the
  // update count is not left raised.
  L.SetOnChange([](TObject*) { throw EAbort("no"); });
  EXPECT_THROW(L.SetText("a\nb"), EAbort);
  EXPECT_EQ(L.UpdateCount(), 0);
  EXPECT_EQ(Lines(L), (TLines{"a", "b"}));
}

TEST(TStringList, AssignAddStringsEquals) {
  TStringList A;
  A.SetDelimiter(';');
  A.SetNameValueSeparator(':');
  int Live = 0;
  TCounted O(Live);
  A.AddObject("one", &O);
  A.Add("two");

  TStringList B;
  B.Add("old");
  B.Assign(&A);
  EXPECT_EQ(Lines(B), (TLines{"one", "two"}));
  EXPECT_EQ(B.Objects(0), &O);
  EXPECT_EQ(B.GetDelimiter(), ';');
  EXPECT_EQ(B.GetNameValueSeparator(), ':');
  EXPECT_TRUE(B.Equals(&A));

  B.AddStrings(&B);  // adding a list to itself doubles it once
  EXPECT_EQ(Lines(B), (TLines{"one", "two", "one", "two"}));
  EXPECT_FALSE(B.Equals(&A));
  B.Assign(&B);
  EXPECT_EQ(B.GetCount(), 4);

  TStringList C;
  Fill(C, {"ONE", "two"});
  EXPECT_FALSE(C.Equals(&A));  // equality is case-sensitive
  EXPECT_EQ(C.IndexOf("one"), 0);  // IndexOf is not, by default

  // Assigning something that is not a list of strings raises.
  TPersistent Other;
  EXPECT_THROW(B.Assign(&Other), EConvertError);
}
