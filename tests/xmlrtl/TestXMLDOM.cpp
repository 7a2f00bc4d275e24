/*
 * Exercises the DOM vendor registry, the two ways of calling DOM interfaces, and TStreamAdapter,
 * which presents a TStream as an IStream. The registry tests register stack-allocated fake vendors
 * with process-wide state and compare lookups with the vendors' addresses. The call tests run fake
 * DOM objects whose failures start as exceptions inside SafeCall, come out as statuses, and turn
 * into EOleException when the value-returning form is used. The stream tests wrap memory streams
 * and check positions, byte counts and contents after each operation.
 */
#include "Platform/xmlrtl/XMLDOM.h"

#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

using namespace qv;

namespace {

// A tiny DOM: a document whose root may be missing, an element, and an implementation
// that refuses document types. Failures come from exceptions turned into statuses.
class TFakeElement : public TInterfacedObject, public virtual IDOMElement {
public:
  explicit TFakeElement(std::string Name) : FName(std::move(Name)) {}

  // The body runs inside SafeCall because the method is noexcept: an exception that got past it,
  // even one from copying the string, would end the process.
  HRESULT get_nodeName(DOMString& Result) noexcept override { return SafeCall([&] { Result = FName; }); }
  HRESULT get_nodeValue(DOMString& Result) noexcept override { return SafeCall([&] { Result.clear(); }); }
  HRESULT set_nodeValue(std::string_view) noexcept override {
    return SafeCall([] { throw EInvalidOperation("elements have no value"); });
  }
  HRESULT get_nodeType(DOMNodeType& Result) noexcept override { Result = ELEMENT_NODE; return S_OK; }
  // The parent stays null even after appendChild, which records the child in the parent's list but
  // sets no link back.
  HRESULT get_parentNode(IRef<IDOMNode>& Result) noexcept override { Result = nullptr; return S_OK; }
  HRESULT get_childNodes(IRef<IDOMNodeList>&) noexcept override { return E_NOTIMPL; }
  // An empty child list throws instead of answering null, which gives the tests a standard library
  // exception to convert. Result is assigned only after that check, so a failed call leaves the
  // caller's reference as it was.
  HRESULT get_firstChild(IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] {
      if (FChildren.empty()) throw std::out_of_range("Failed to get the first node!");
      Result = FChildren.front();
    });
  }
  HRESULT get_lastChild(IRef<IDOMNode>&) noexcept override { return E_NOTIMPL; }
  HRESULT get_previousSibling(IRef<IDOMNode>&) noexcept override { return E_NOTIMPL; }
  HRESULT get_nextSibling(IRef<IDOMNode>&) noexcept override { return E_NOTIMPL; }
  HRESULT get_attributes(IRef<IDOMNamedNodeMap>&) noexcept override { return E_NOTIMPL; }
  HRESULT get_ownerDocument(IRef<IDOMDocument>&) noexcept override { return E_NOTIMPL; }
  HRESULT get_namespaceURI(DOMString& Result) noexcept override { Result.clear(); return S_OK; }
  HRESULT get_prefix(DOMString& Result) noexcept override { Result.clear(); return S_OK; }
  HRESULT get_localName(DOMString& Result) noexcept override { Result = FName; return S_OK; }
  HRESULT insertBefore(const IRef<IDOMNode>&, const IRef<IDOMNode>&, IRef<IDOMNode>&) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT replaceChild(const IRef<IDOMNode>&, const IRef<IDOMNode>&, IRef<IDOMNode>&) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT removeChild(const IRef<IDOMNode>&, IRef<IDOMNode>&) noexcept override { return E_NOTIMPL; }
  // The null check comes before push_back, so a refused child leaves FChildren unchanged. On
  // success the same node is both stored and handed back, and get_firstChild and hasChildNodes see
  // it from then on.
  HRESULT appendChild(const IRef<IDOMNode>& NewChild, IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] {
      if (!NewChild) throw EArgumentNilException("no child");
      FChildren.push_back(NewChild);
      Result = NewChild;
    });
  }
  HRESULT hasChildNodes(bool& Result) noexcept override { Result = !FChildren.empty(); return S_OK; }
  HRESULT cloneNode(bool, IRef<IDOMNode>&) noexcept override { return E_NOTIMPL; }
  HRESULT normalize() noexcept override { return S_OK; }
  bool supports(std::string_view, std::string_view) override { return false; }

  HRESULT get_tagName(DOMString& Result) noexcept override { return get_nodeName(Result); }
  HRESULT getAttribute(std::string_view, DOMString& Result) noexcept override { Result.clear(); return S_OK; }
  HRESULT setAttribute(std::string_view, std::string_view) noexcept override { return E_NOTIMPL; }
  HRESULT removeAttribute(std::string_view) noexcept override { return E_NOTIMPL; }
  HRESULT getAttributeNode(std::string_view, IRef<IDOMAttr>&) noexcept override { return E_NOTIMPL; }
  HRESULT setAttributeNode(const IRef<IDOMAttr>&, IRef<IDOMAttr>&) noexcept override { return E_NOTIMPL; }
  HRESULT removeAttributeNode(const IRef<IDOMAttr>&, IRef<IDOMAttr>&) noexcept override { return E_NOTIMPL; }
  HRESULT getElementsByTagName(std::string_view, IRef<IDOMNodeList>&) noexcept override { return E_NOTIMPL; }
  HRESULT getAttributeNS(std::string_view, std::string_view, DOMString&) noexcept override { return E_NOTIMPL; }
  HRESULT setAttributeNS(std::string_view, std::string_view, std::string_view) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT removeAttributeNS(std::string_view, std::string_view) noexcept override { return E_NOTIMPL; }
  HRESULT getAttributeNodeNS(std::string_view, std::string_view, IRef<IDOMAttr>&) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT setAttributeNodeNS(const IRef<IDOMAttr>&, IRef<IDOMAttr>&) noexcept override { return E_NOTIMPL; }
  HRESULT getElementsByTagNameNS(std::string_view, std::string_view, IRef<IDOMNodeList>&) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT hasAttribute(std::string_view, bool& Result) noexcept override { Result = false; return S_OK; }
  HRESULT hasAttributeNS(std::string_view, std::string_view, bool& Result) noexcept override {
    Result = false;
    return S_OK;
  }

private:
  std::string FName;
  std::vector<IRef<IDOMNode>> FChildren;
};

class TFakeImplementation : public TInterfacedObject, public virtual IDOMImplementation {
public:
  bool hasFeature(std::string_view Feature, std::string_view Version) override {
    return Feature == "xml" && Version == "1.0";
  }
  HRESULT createDocumentType(std::string_view, std::string_view, std::string_view,
                             IRef<IDOMDocumentType>&) noexcept override {
    return SafeCall([] { throw ENotSupportedException("Not implemented"); });
  }
  HRESULT createDocument(std::string_view, std::string_view, const IRef<IDOMDocumentType>&,
                         IRef<IDOMDocument>&) noexcept override {
    return SafeCall([] { throw std::bad_alloc(); });  // a non-system exception too
  }
};

class TFakeVendor : public TDOMVendor {
public:
  explicit TFakeVendor(std::string Name) : FName(std::move(Name)) {}
  DOMString Description() const override { return FName; }
  // Each call creates a new implementation object, and the returned IRef holds it, so callers must
  // not expect the same object twice.
  IRef<IDOMImplementation> DOMImplementation() override { return new TFakeImplementation; }

private:
  std::string FName;
};

// Leaves the registry and the default setting as found.
class XMLDOMRegistry : public ::testing::Test {
protected:
  // Only the default name is saved and restored here. The fixture does not touch the vendor list,
  // so each test has to remove the vendors it registered, by unregistering them or by letting them
  // go out of scope.
  void SetUp() override { FSavedDefault = GetDefaultDOMVendor(); }
  void TearDown() override { SetDefaultDOMVendor(FSavedDefault); }
  std::string FSavedDefault;
};

}  // namespace

TEST_F(XMLDOMRegistry, RegisterFindAndUnregister) {
  // Counts are checked relative to this value, because other vendors may already be registered
  // when the test starts.
  const int Before = DOMVendors().Count();
  TFakeVendor A("VendorA"), B("VendorB");
  RegisterDOMVendor(&A);
  RegisterDOMVendor(&B);
  RegisterDOMVendor(&A);  // again: no second entry
  EXPECT_EQ(DOMVendors().Count(), Before + 2);
  EXPECT_EQ(DOMVendors().Find("VendorA"), &A);
  EXPECT_EQ(DOMVendors().Find("vendorb"), &B);  // ASCII case ignored
  EXPECT_EQ(DOMVendors().Find("VendorC"), nullptr);
  EXPECT_EQ(GetDOMVendor("VendorB"), &B);
  EXPECT_TRUE(GetDOM("VendorA")->hasFeature("xml", "1.0"));

  UnRegisterDOMVendor(&A);
  UnRegisterDOMVendor(&A);  // not registered any more: ignored
  EXPECT_EQ(DOMVendors().Find("VendorA"), nullptr);
  EXPECT_EQ(DOMVendors().Count(), Before + 1);
  try {
    (void)GetDOMVendor("VendorA");
    ADD_FAILURE() << "found an unregistered vendor";
  } catch (const EDOMVendorError& E) {
    EXPECT_EQ(E.Message(), "No matching DOM vendor: \"VendorA\"");
  }
  UnRegisterDOMVendor(&B);
  EXPECT_EQ(DOMVendors().Count(), Before);
  // Valid indexes run from 0 to Count - 1. The count is back at Before, so Before itself is the
  // first index out of range.
  EXPECT_THROW((void)DOMVendors().GetVendor(Before), EListError);
}

TEST_F(XMLDOMRegistry, RefusesNilAndDuplicateNames) {
  // The names differ only in case. Lookup ignores case, so both would answer to the same name, and
  // the second registration must be refused.
  TFakeVendor A("Dup"), B("DUP");
  RegisterDOMVendor(&A);
  EXPECT_THROW(RegisterDOMVendor(&B), EDOMVendorError);
  EXPECT_THROW(RegisterDOMVendor(nullptr), EDOMVendorError);
  // A third spelling still finds the first vendor, which shows that the refused registration did
  // not replace it.
  EXPECT_EQ(DOMVendors().Find("dup"), &A);
  UnRegisterDOMVendor(&A);
}

TEST_F(XMLDOMRegistry, VendorFreedWhileRegisteredLeavesTheList) {
  const int Before = DOMVendors().Count();
  {
    // The inner scope destroys the vendor without an UnRegisterDOMVendor call. The count and the
    // lookup afterwards show that destruction alone removes the entry, so no dangling pointer
    // stays in the list.
    TFakeVendor Gone("Gone");
    RegisterDOMVendor(&Gone);
    EXPECT_EQ(DOMVendors().Count(), Before + 1);
  }
  EXPECT_EQ(DOMVendors().Count(), Before);
  EXPECT_EQ(DOMVendors().Find("Gone"), nullptr);
}

TEST_F(XMLDOMRegistry, EmptyNameMeansDefaultVendorThenFirst) {
  TFakeVendor A("First"), B("Second");
  SetDefaultDOMVendor("");
  // The error for an empty registry can only be checked when nothing else is registered, and only
  // before the two vendors below are added.
  if (DOMVendors().Count() == 0) {
    EXPECT_THROW((void)GetDOMVendor(), EDOMVendorError);
  }
  RegisterDOMVendor(&A);
  RegisterDOMVendor(&B);
  // Compared with entry 0 and not with &A, since a vendor registered before this test would come
  // first.
  EXPECT_EQ(GetDOMVendor(""), DOMVendors().GetVendor(0));

  SetDefaultDOMVendor("Second");
  EXPECT_EQ(GetDefaultDOMVendor(), "Second");
  EXPECT_EQ(GetDOMVendor(), &B);
  EXPECT_EQ(GetDOMVendor("First"), &A);  // a name given wins over the default

  // Setting an unknown default name is accepted; the error comes at lookup. A default that matches
  // nothing does not fall back to the first vendor, although two are registered here.
  SetDefaultDOMVendor("Missing");
  EXPECT_THROW((void)GetDOMVendor(), EDOMVendorError);
  UnRegisterDOMVendor(&A);
  UnRegisterDOMVendor(&B);
}

// A failure inside an implementation reaches the caller as a status, never as the
// implementation's exception; the value forms turn that status into EOleException.
TEST(XMLDOMCalls, FailureComesBackAsStatus) {
  IRef<IDOMElement> E(new TFakeElement("root"));
  IRef<IDOMNode> First;
  EXPECT_EQ(E->get_firstChild(First), E_UNEXPECTED);  // std::out_of_range inside
  EXPECT_EQ(E->set_nodeValue("x"), E_UNEXPECTED);      // a system exception inside
  try {
    (void)E->firstChild();
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& Ex) {
    EXPECT_EQ(Ex.ErrorCode(), E_UNEXPECTED);
    EXPECT_EQ(Ex.Message(), "Unexpected failure (8000FFFF)");
  }
  // The null child throws EArgumentNilException inside appendChild, SafeCall makes it a failure
  // status, and the value form raises that as EOleException. The caller never sees the original
  // exception type.
  EXPECT_THROW(E->appendChild(nullptr), EOleException);
  try {
    (void)E->childNodes();
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& Ex) {
    EXPECT_EQ(Ex.ErrorCode(), E_NOTIMPL);  // the implementation's own status passes through
  }

  IRef<IDOMImplementation> Impl(new TFakeImplementation);
  IRef<IDOMDocument> Doc;
  EXPECT_EQ(Impl->createDocument("", "a", nullptr, Doc), E_UNEXPECTED);  // std::bad_alloc inside
  EXPECT_THROW((void)Impl->createDocumentType("a", "", ""), EOleException);
}

TEST(XMLDOMCalls, ValueFormsAnswerResults) {
  IRef<IDOMElement> E(new TFakeElement("root"));
  IRef<IDOMElement> Child(new TFakeElement("child"));
  EXPECT_FALSE(E->hasChildNodes());
  IRef<IDOMNode> Appended = E->appendChild(Child);
  // Both sides are compared as IDOMNode pointers, because the element and node parts of one object
  // may lie at different addresses.
  EXPECT_EQ(Appended.get(), static_cast<IDOMNode*>(Child.get()));
  EXPECT_TRUE(E->hasChildNodes());
  EXPECT_EQ(E->firstChild()->nodeName(), "child");
  EXPECT_EQ(E->tagName(), "root");
  EXPECT_EQ(E->nodeType(), ELEMENT_NODE);
}

// The interfaces answer QueryInterface by their GUIDs, so code that only holds an
// IInterface finds them.
TEST(XMLDOMCalls, QueryInterfaceByGuid) {
  IRef<IDOMElement> E(new TFakeElement("root"));
  void* P = nullptr;
  ASSERT_EQ(E->QueryInterface(IDOMNode::IID, &P), S_OK);
  IRef<IDOMNode> N;  // the out-pointer is the IInterface part of the object
  // The void pointer must be cast back to IInterface, the type it was stored as, before
  // dynamic_cast can cross to IDOMNode. Attach takes over the reference that QueryInterface added;
  // counting another one would keep the element alive for good.
  N.Attach(dynamic_cast<IDOMNode*>(static_cast<IInterface*>(P)));
  ASSERT_TRUE(N);
  EXPECT_EQ(N->nodeName(), "root");
  // P still holds the pointer from the first query, so the null check that follows proves that a
  // failed query clears it.
  EXPECT_EQ(E->QueryInterface(IDOMText::IID, &P), E_NOINTERFACE);
  EXPECT_EQ(P, nullptr);
}

namespace {

// Takes the whole stream from its start, whatever the current position, and uses the size, so zero
// bytes do not cut the result short.
std::string Content(const TMemoryStream& S) {
  return std::string(static_cast<const char*>(S.Memory()), static_cast<std::size_t>(S.GetSize()));
}

// A destination that takes at most Limit bytes per write.
class TNarrowStream : public TStreamAdapter {
public:
  TNarrowStream(TStream* S, Cardinal Limit) : TStreamAdapter(S), FLimit(Limit) {}
  // Clamps the request and lets the base class report the smaller count. With a limit of 4, a
  // write of 10 bytes passes on 4 and sets BytesWritten to 4.
  HRESULT Write(const void* Buffer, Cardinal Count, Cardinal& BytesWritten) noexcept override {
    return TStreamAdapter::Write(Buffer, std::min(Count, FLimit), BytesWritten);
  }

private:
  Cardinal FLimit;
};

}  // namespace

TEST(TStreamAdapter, ReadWriteSeekOverTheStream) {
  // Declared before the adapter, which works on this stream through a plain pointer. Locals are
  // destroyed in reverse order, so the stream outlives its adapter.
  TMemoryStream M;
  IRef<IStream> S(new TStreamAdapter(&M));
  Cardinal N = 0;
  ASSERT_EQ(S->Write("abcdef", 6, N), S_OK);
  EXPECT_EQ(N, 6u);
  UInt64 P = 99;
  // The rows depend on their order, as each seek starts where the last one ended. With 6 bytes
  // written, the second row moves to 1, the third adds 2 to reach 3, and the last counts back from
  // the end: 6 - 1 = 5.
  struct {
    Int64 Move;
    Cardinal Origin;
    UInt64 Position;
  } const Seeks[] = {{0, STREAM_SEEK_END, 6}, {1, STREAM_SEEK_SET, 1}, {2, STREAM_SEEK_CUR, 3}, {-1, STREAM_SEEK_END, 5}};
  for (const auto& C : Seeks) {
    ASSERT_EQ(S->Seek(C.Move, C.Origin, P), S_OK);
    EXPECT_EQ(P, C.Position) << C.Move << " from " << C.Origin;
  }
  EXPECT_EQ(S->Seek(0, 3, P), E_UNEXPECTED) << "no such origin";

  char Buf[8] = {};
  ASSERT_EQ(S->Seek(4, STREAM_SEEK_SET, P), S_OK);
  ASSERT_EQ(S->Read(Buf, 8, N), S_OK);
  EXPECT_EQ(std::string(Buf, N), "ef") << "reads stop at the end";
  // Reading at the end still answers S_OK, so a caller has to recognise the end by the zero count,
  // not by the status.
  ASSERT_EQ(S->Read(Buf, 8, N), S_OK);
  EXPECT_EQ(N, 0u);
  ASSERT_EQ(S->SetSize(3), S_OK);
  EXPECT_EQ(Content(M), "abc");
}

TEST(TStreamAdapter, CopyToCountsWhatWentAcross) {
  TMemoryStream From, To, Narrow;
  From.WriteBuffer("0123456789", 10);
  // Copying starts at the source's current position: 10 bytes less the 2 skipped leaves 8, though
  // 100 are requested.
  From.SetPosition(2);
  IRef<IStream> S(new TStreamAdapter(&From));
  UInt64 Read = 0, Written = 0;
  ASSERT_EQ(S->CopyTo(IRef<IStream>(new TStreamAdapter(&To)), 100, Read, Written), S_OK);
  EXPECT_EQ(Read, 8u) << "from the position to the end";
  EXPECT_EQ(Written, 8u);
  EXPECT_EQ(Content(To), "23456789");

  // The first copy left the source at its end, so it has to be rewound or nothing would be copied.
  From.SetPosition(0);
  // The two counts differ because the bytes are read before the destination takes them: 10 are
  // read, 4 are accepted, and the call still answers S_OK. A caller must compare Written with the
  // amount it asked for to notice a short copy.
  ASSERT_EQ(S->CopyTo(IRef<IStream>(new TNarrowStream(&Narrow, 4)), 10, Read, Written), S_OK);
  EXPECT_EQ(Read, 10u);
  EXPECT_EQ(Written, 4u) << "a destination that takes less stops the copy";
  EXPECT_EQ(S->CopyTo(nullptr, 1, Read, Written), E_UNEXPECTED);
}
