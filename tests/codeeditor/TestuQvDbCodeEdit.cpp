#include "Components/codeeditor/uQvDbCodeEdit.h"
#include "Platform/db/SQLiteDataSet.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qv;

namespace {

// A table in memory, a dataset over it and a focused editor on a shown form, bound to
// the field the test picks.
struct TDbEditFixture : testing::Test {
  TQvSQLiteConnection Conn{nullptr};
  TQvSQLiteDataSet Data{nullptr};
  TDataSource Src{nullptr};
  TForm Form{nullptr};
  TQvDbCodeEdit* Ed = nullptr;
  TEdit* Other = nullptr;
  int Loads = 0;

  void SetUp() override {
    Conn.Open(":memory:");
    Conn.ExecScript(
        "CREATE TABLE doc (id INTEGER PRIMARY KEY, name VARCHAR(40), body TEXT, data BLOB);"
        "INSERT INTO doc VALUES (1, 'alpha', 'line 1' || char(13, 10) || 'line 2', CAST('abc' || char(10) || 'def' AS BLOB));"
        "INSERT INTO doc VALUES (2, 'beta', NULL, NULL);");
    Data.SetName("Data");
    Data.SetConnection(&Conn);
    Data.SetSQL("SELECT id, name, body, data, upper(name) AS shout FROM doc ORDER BY id");
    Src.SetDataSet(&Data);
    Form.SetBounds(0, 0, 640, 340);
    Ed = new TQvDbCodeEdit(&Form);
    Ed->SetName("Ed");
    Ed->SetParent(&Form);
    Ed->SetBounds(0, 0, 620, 300);
    Ed->OnLoadData = [this](TObject*) { ++Loads; };
    Other = new TEdit(&Form);
    Other->SetParent(&Form);
    Other->SetBounds(0, 305, 100, 24);
    Form.Show();
  }
  void Bind(const char* AField) {
    Ed->SetDataSource(&Src);
    Ed->SetDataField(AField);
    Data.Open();
    Ed->SetFocus();
  }
  std::string Stored(const char* AColumn, int AId = 1) {
    TQvSQLiteDataSet Q(nullptr);
    Q.SetConnection(&Conn);
    Q.SetSQL(std::string("SELECT ") + AColumn + " AS v FROM doc WHERE id = ?");
    Q.Params.push_back(Variant(AId));
    Q.Open();
    return Q.FieldByName("v")->AsString();
  }
};

}  // namespace

TEST_F(TDbEditFixture, TypingEditsPostWritesCancelRestores) {
  Bind("name");
  EXPECT_EQ(Ed->Lines()->Count(), 1);
  EXPECT_EQ(Ed->Lines()->Strings(0), "alpha");
  EXPECT_EQ(Ed->Field(), Data.FieldByName("name"));
  EXPECT_EQ(Ed->Perform(CM_GETDATALINK), reinterpret_cast<LRESULT>(Ed->DataLink()));
  Ed->SetCharPos(2);
  QvSimulateText("X");  // the first keystroke raises the edit state and keeps the caret
  EXPECT_EQ(Data.State(), dsEdit);
  EXPECT_EQ(Ed->Lines()->Strings(0), "alXpha");
  EXPECT_EQ(Ed->GetCharPos(), 3);
  QvSimulateText("Y");
  EXPECT_EQ(Ed->Lines()->Strings(0), "alXYpha");
  Data.Post();  // the lines are written back first; the one-line field gets no line break
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Stored("name"), "alXYpha");
  EXPECT_EQ(Ed->Lines()->Strings(0), "alXYpha");

  QvSimulateText("Z");
  EXPECT_EQ(Data.State(), dsEdit);
  Data.Cancel();
  EXPECT_EQ(Ed->Lines()->Strings(0), "alXYpha");
  EXPECT_EQ(Stored("name"), "alXYpha");

  // leaving the editor posts the lines to the field; the dataset is still editing
  QvSimulateText("!");
  Other->SetFocus();
  EXPECT_EQ(Data.FieldByName("name")->AsString(), Ed->Lines()->Strings(0));
  Data.Post();
  EXPECT_EQ(Stored("name").substr(0, 1), "!");

  Data.Next();  // the editor follows the record
  EXPECT_EQ(Ed->Lines()->Strings(0), "beta");
}

TEST_F(TDbEditFixture, NoAutoEditOrReadOnlyDropsTheKeySilently) {
  Bind("name");
  Src.SetAutoEdit(false);
  QvSimulateText("X");
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Ed->Lines()->Strings(0), "alpha");
  QvSimulateKey(VK_DELETE);
  EXPECT_EQ(Ed->Lines()->Strings(0), "alpha");

  // a computed column is read-only: so is the editor, and keys are dropped
  Src.SetAutoEdit(true);
  Ed->SetDataField("shout");
  EXPECT_EQ(Ed->Lines()->Strings(0), "ALPHA");
  EXPECT_TRUE(Ed->GetReadOnly());
  QvSimulateText("X");
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Ed->Lines()->Strings(0), "ALPHA");

  // a writable field clears the read-only flag the host had set
  Ed->SetReadOnly(true);
  Ed->SetDataField("name");
  EXPECT_FALSE(Ed->GetReadOnly());
  QvSimulateText("X");
  EXPECT_EQ(Data.State(), dsEdit);
}

TEST_F(TDbEditFixture, MemoFieldsLoadAndSaveThroughBlobStreams) {
  Bind("body");
  EXPECT_EQ(Loads, 2);  // opening and taking the focus each reload
  ASSERT_EQ(Ed->Lines()->Count(), 2);
  EXPECT_EQ(Ed->Lines()->Strings(1), "line 2");
  Ed->SetLinePos(1);
  Ed->SetCharPos(6);
  QvSimulateText("!");
  EXPECT_EQ(Data.State(), dsEdit);
  EXPECT_EQ(Ed->GetLinePos(), 1);
  Data.Post();
  EXPECT_EQ(Stored("body"), "line 1\r\nline 2!\r\n");

  const int Before = Loads;
  Data.Next();  // an empty memo gives an empty editor
  EXPECT_EQ(Loads, Before + 1);
  EXPECT_EQ(Ed->GetText(), "");
  EXPECT_EQ(Ed->GetLinePos(), 0);
  Ed->SetCharPos(0);  // the caret kept its column across the reload
  QvSimulateText("new");
  Data.Post();
  EXPECT_EQ(Stored("body", 2), "new\r\n");
}

TEST_F(TDbEditFixture, BlobFieldsKeepTheirBytesAsLines) {
  Bind("data");
  ASSERT_EQ(Ed->Lines()->Count(), 2);
  EXPECT_EQ(Ed->Lines()->Strings(0), "abc");
  EXPECT_EQ(Ed->Lines()->Strings(1), "def");
  QvSimulateText(">");
  Data.Post();
  EXPECT_EQ(Stored("typeof(data)"), "blob");
  EXPECT_EQ(Stored("data"), ">abc\r\ndef\r\n");
}

TEST_F(TDbEditFixture, WithoutAFieldShowsNothingOrItsNameAtDesignTime) {
  Ed->SetText("left over");
  Ed->SetDataSource(&Src);
  Data.Open();
  EXPECT_EQ(Ed->GetText(), "");  // no field name
  Ed->SetComponentStateItem(csDesigning, true);
  Ed->Loaded();
  EXPECT_EQ(Ed->Lines()->Strings(0), "Ed");
  Ed->SetComponentStateItem(csDesigning, false);
  Data.Close();
  {
    TDataSource Gone(nullptr);
    Ed->SetDataSource(&Gone);
  }
  EXPECT_EQ(Ed->GetDataSource(), nullptr);  // freed sources are let go
}
