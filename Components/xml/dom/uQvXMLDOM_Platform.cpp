// Adapters from the platform DOM interfaces onto the document model. The interface
// objects of the model keep their own interfaces; the platform ones are answered by the
// adapter objects here, which hold a reference to the node's interface object.
#include "Components/xml/dom/uQvXMLDOM_Platform.h"

#include "Components/common/uQvEncoding.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/dom/uQvXMLDOM_Impl.h"
#include "Components/xml/xpath/uQvXPath_Functions.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"

#include <limits>
#include <mutex>
#include <unordered_map>

namespace qv {

namespace {

// The adapter map stores only pointers to this class and every access to its members comes after
// the full definition, so a forward declaration is enough here.
class TNodeAdapter;

// One adapter per node while it lives, so that the same node gives the same interface.
struct TAdapterMap {
  // Guards Map. The adapter destructor takes it too, and a std::mutex is not recursive, so nothing
  // that could release the last reference to an adapter may run while it is held.
  std::mutex Lock;
  // The pointers are plain and own nothing: an entry does not keep its adapter alive. Each adapter
  // removes its own entry when destroyed, and Wrap checks the reference count before handing out
  // what it finds.
  std::unordered_map<const TQvDOMNode*, TNodeAdapter*> Map;
};
TAdapterMap& Adapters() {
  static auto* M = new TAdapterMap;  // never destroyed: adapters may outlive static destruction
  return *M;
}

// Declared ahead of its body because the list and node adapters call it, while the body needs
// their complete classes. It is the one place where node adapters are made.
IRef<IDOMNode> Wrap(TQvDOMNode* N);

// Wraps the node and casts sideways to the wanted interface. A null node gives null, so a lookup
// that found nothing passes through as an empty result; a node of the wrong kind raises instead. R
// holds the adapter until the returned reference has taken its own count.
template <class I>
IRef<I> WrapAs(TQvDOMNode* N) {
  if (!N) return nullptr;
  IRef<IDOMNode> R = Wrap(N);
  auto* P = dynamic_cast<I*>(R.get());
  if (!P) throw EIntfCastError("Interface not supported");
  return IRef<I>(P);
}

// The way back from a platform interface to the model node. Null stays null, but an interface that
// is not one of the node adapters raises, so callers need to check only for null.
TQvDOMNode* ModelOf(IInterface* I) { return QvDOMPlatformModel(I); }

// Converts to IInterface first, so that the pointer overload does the work for each interface
// type. An empty reference becomes a null pointer and so a null node.
template <class I>
TQvDOMNode* ModelOf(const IRef<I>& R) {
  return ModelOf(static_cast<IInterface*>(R.get()));
}

// A checked cast for nodes that come from the caller. dynamic_cast gives null for a null node as
// well, so null is refused in the same way as a node of another kind.
TQvDOMElement* ElementOf(TQvDOMNode* N) {
  auto* E = dynamic_cast<TQvDOMElement*>(N);
  if (!E) throw EInvalidCast("Invalid class typecast");
  return E;
}

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------
class TListAdapter : public TQvObject, public virtual IDOMNodeList, public virtual IDOMNamedNodeMap {
public:
  // L must not be null, since it is asked for its interface at once. FList is used for the calls
  // and FIntf only holds the reference.
  explicit TListAdapter(TQvDOMNodeListBase* L) : FList(L), FIntf(L->As<IQvDOMNodeList>()) {}

  HRESULT get_item(int Index, IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] { Result = Wrap(FList->GetItem(Index)); });
  }
  HRESULT get_length(int& Result) noexcept override {
    return SafeCall([&] { Result = FList->Count(); });
  }
  // Matches the name as written, prefix included. A missing name is a failure here, whereas
  // getNamedItemNS returns success with a null node, because Wrap passes null through.
  HRESULT getNamedItem(std::string_view Name, IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] {
      TQvDOMNode* N = FList->Find(Name, TQvDOMSelectOptions{soQualifiedName});
      if (!N) throw EQvDomNotFound(Format("There is no node with the name %s!", std::string(Name)));
      Result = Wrap(N);
    });
  }
  HRESULT setNamedItem(const IRef<IDOMNode>& Arg, IRef<IDOMNode>& Result) noexcept override {
    // A null Arg reaches the model's Add as a null node; the list itself decides what it accepts.
    // The node is added at the end, and the result is the adapter of what Add returned.
    return SafeCall([&] { Result = Wrap(FList->Add(ModelOf(Arg), rdpLast)); });
  }
  HRESULT setNamedItemNS(const IRef<IDOMNode>& Arg, IRef<IDOMNode>& Result) noexcept override {
    // The node already carries its namespace, so there is nothing more to pass on and both calls
    // share one path.
    return setNamedItem(Arg, Result);
  }
  // Removing a name that is not there succeeds with a null result, since Removed returns early for
  // null.
  HRESULT removeNamedItem(std::string_view Name, IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] { Result = Removed(FList->Find(Name, TQvDOMSelectOptions{soQualifiedName})); });
  }
  HRESULT getNamedItemNS(std::string_view NamespaceURI, std::string_view LocalName,
                         IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] { Result = Wrap(FList->Find(NamespaceURI, LocalName)); });
  }
  HRESULT removeNamedItemNS(std::string_view NamespaceURI, std::string_view LocalName,
                            IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] { Result = Removed(FList->Find(NamespaceURI, LocalName)); });
  }

private:
  // The node's adapter is taken before the delete, so a removed child lives on with it.
  IRef<IDOMNode> Removed(TQvDOMNode* N) {
    if (!N) return nullptr;
    IRef<IDOMNode> R = Wrap(N);
    FList->Delete(N);
    return R;
  }

  // A plain pointer that stays valid only because FIntf below holds the list; the two must be set
  // from the same object.
  TQvDOMNodeListBase* FList;
  IRef<IQvDOMNodeList> FIntf;  // keeps the list (and its owner) alive
};

// Does not change who owns the list. Use it for lists that belong to a node or that already have
// auto-destroy set; a list made for the caller goes through WrapOwnedList.
IRef<IDOMNodeList> WrapList(TQvDOMNodeListBase* L) { return IRef<IDOMNodeList>(new TListAdapter(L)); }

// A free list handed to the caller: freed with the last interface reference.
template <class L>
L* NewFreeList() {
  auto* R = new L();
  // Set before the list is wrapped, so the flag is already in place when the first interface
  // reference is taken and later released.
  R->SetAutoDestroy(true);
  return R;
}

// A list the model made for the caller: freed with the last interface reference.
IRef<IDOMNodeList> WrapOwnedList(TQvDOMNodeListBase* L) {
  L->SetAutoDestroy(true);
  return WrapList(L);
}

// The element lists of the model: the element itself and its descendants, in document
// order, matched as the element's own match option and collation say.
IRef<IDOMNodeList> ElementsByTagName(TQvDOMElement* ARoot, std::string_view AName) {
  // The root is null for a document without a root element. The caller then gets an empty list
  // rather than a null one, so it can ask for the length without a check.
  return ARoot ? WrapOwnedList(ARoot->CreateElementList(AName, true)) : WrapList(NewFreeList<TQvDOMElementList>());
}

IRef<IDOMNodeList> ElementsByTagNameNS(TQvDOMElement* ARoot, std::string_view AURI, std::string_view ALocal) {
  return ARoot ? WrapOwnedList(ARoot->CreateElementList(AURI, ALocal, true))
               : WrapList(NewFreeList<TQvDOMElementList>());
}

// Persistence writes in the code page of the node's document (UTF-8 without one).
Word SaveCodePage(const TQvDOMNode* ANode) {
  // A detached node may have no document, and the encoding can only come from there, hence the
  // fallback.
  const TQvDOMDocument* D = ANode->GetDOMDocument();
  return D ? static_cast<Word>(QvCodePage(D->GetEncoding())) : static_cast<Word>(65001);
}

// Turns a missing stream into an exception before any work starts. It returns its argument, so it
// can be used inside the call that needs the stream.
template <class S>
S* Required(S* AStream) {
  if (!AStream) throw EArgumentNilException("A stream is required!");
  return AStream;
}

// ---------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------
class TNodeAdapter : public TQvObject,
                     public virtual IDOMNodeEx,
                     public virtual IDOMNodeSelect,
                     public virtual IDOMPersist {
public:
  // Takes a reference to the node's interface object, so N must not be null. It does not enter
  // itself in the adapter map; Wrap does that once a reference to the adapter exists.
  explicit TNodeAdapter(TQvDOMNode* N) : FNode(N), FIntf(N->As<IQvDOMNode>()) {}
  ~TNodeAdapter() override {
    auto& A = Adapters();
    std::lock_guard G(A.Lock);
    auto It = A.Map.find(FNode);
    // The entry may already belong to a newer adapter: when this one's count had reached 0, Wrap
    // made another for the same node and overwrote the entry. Erasing without the comparison would
    // drop that live adapter from the map. The body runs before FIntf is released, so the node's
    // address still stands for this node while it is used as key.
    if (It != A.Map.end() && It->second == this) A.Map.erase(It);
  }
  [[nodiscard]] TQvDOMNode* Model() const noexcept { return FNode; }
  // The node's own interfaces (IQvDOMElement, ...) are answered by its interface object.
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    // The adapter's own interfaces come first. Only a plain E_NOINTERFACE goes on to the node's
    // interface object; any other failure is returned as it is.
    const HRESULT R = OwnQuery(IID, Obj);
    return R == E_NOINTERFACE && FIntf ? FIntf->QueryInterface(IID, Obj) : R;
  }
  // The query without the fallback to FIntf. QvDOMPlatformQuery needs this form, because it works
  // on behalf of the node's interface object and must not be sent back to it.
  HRESULT OwnQuery(const TGUID& IID, void** Obj) { return TQvObject::QueryInterface(IID, Obj); }

  // IDOMNode
  HRESULT get_nodeName(DOMString& Result) noexcept override {
    // Only the document gets a fixed name; all other kinds report the model's qualified name
    // unchanged.
    return SafeCall([&] { Result = FNode->GetNodeType() == ntDocument ? "#document" : FNode->GetQualifiedName(); });
  }
  HRESULT get_nodeValue(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetNodeValue(); });
  }
  HRESULT set_nodeValue(std::string_view Value) noexcept override {
    return SafeCall([&] { FNode->SetNodeValue(Value); });
  }
  HRESULT get_nodeType(DOMNodeType& Result) noexcept override {
    // A plain cast, so the numeric values of the model's node types and of DOMNodeType must stay
    // the same. A new kind on one side needs the same number on the other.
    return SafeCall([&] { Result = static_cast<DOMNodeType>(FNode->GetNodeType()); });
  }
  HRESULT get_parentNode(IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] { Result = Wrap(FNode->ParentNode()); });
  }
  HRESULT get_childNodes(IRef<IDOMNodeList>& Result) noexcept override {
    // The list belongs to the node, so it is wrapped without setting auto-destroy. The list
    // adapter's reference keeps it usable after this node adapter is gone.
    return SafeCall([&] { Result = WrapList(FNode->GetChildNodes()); });
  }
  HRESULT get_firstChild(IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] {
      // A node without children is a failure here, not a null result. The sibling getters below
      // differ: they return success with null at either end, so a loop over children can end on
      // null but must not start on an empty node.
      if (!FNode->FirstChild()) throw EListError("Failed to get the first node!");
      Result = Wrap(FNode->FirstChild());
    });
  }
  HRESULT get_lastChild(IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] {
      if (!FNode->LastChild()) throw EListError("Failed to get the last node!");
      Result = Wrap(FNode->LastChild());
    });
  }
  HRESULT get_previousSibling(IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] { Result = Wrap(FNode->PreviousSibling()); });
  }
  HRESULT get_nextSibling(IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] { Result = Wrap(FNode->NextSibling()); });
  }
  HRESULT get_attributes(IRef<IDOMNamedNodeMap>& Result) noexcept override {
    return SafeCall([&] {
      // Only elements have attributes. The DOM standard returns null for other nodes, but this
      // adapter fails, so callers should check the node type first.
      auto* E = dynamic_cast<TQvDOMElement*>(FNode);
      if (!E) throw EQvDomNotFound("This node does not support attributes!");
      IRef<IDOMNodeList> L = WrapList(E->GetAttributes());
      // The list adapter is the same object behind both interfaces, so the cast finds the map on
      // it. L holds the object until Result has its own reference.
      Result = IRef<IDOMNamedNodeMap>(dynamic_cast<IDOMNamedNodeMap*>(L.get()));
    });
  }
  HRESULT get_ownerDocument(IRef<IDOMDocument>& Result) noexcept override {
    return SafeCall([&] { Result = WrapAs<IDOMDocument>(FNode->GetDOMDocument()); });
  }
  HRESULT get_namespaceURI(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetNamespaceURI(); });
  }
  HRESULT get_prefix(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetPrefix(); });
  }
  HRESULT get_localName(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetLocalName(); });
  }
  HRESULT insertBefore(const IRef<IDOMNode>& NewChild, const IRef<IDOMNode>& RefChild,
                       IRef<IDOMNode>& Result) noexcept override {
    // An empty RefChild arrives as a null node, and the model's InsertBefore decides where the
    // child then goes. An interface that is not a node adapter raises in ModelOf before the tree
    // is touched.
    return SafeCall([&] { Result = Wrap(FNode->InsertBefore(ModelOf(NewChild), ModelOf(RefChild))); });
  }
  HRESULT replaceChild(const IRef<IDOMNode>& NewChild, const IRef<IDOMNode>& OldChild,
                       IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] {
      TQvDOMNode* New = ModelOf(NewChild);
      TQvDOMNode* Old = ModelOf(OldChild);
      // Checked before anything moves. Without it, a node from another parent would lend its
      // siblings as anchors, and these are not children of FNode.
      if (!Old || Old->ParentNode() != FNode) throw EQvDomNotFound("The old child is not a child of this node!");
      IRef<IDOMNode> Keep = OldChild;  // the old child lives on detached
      TQvDOMNode* Prev = Old->PreviousSibling();
      // The new child cannot serve as its own anchor. With children A, B, C and B replacing C,
      // Prev is first B and is moved back to A; C is removed and B is placed after A, leaving A,
      // B. If there is nothing before B, Prev becomes null and the child goes first.
      if (New && Prev == New) Prev = New->PreviousSibling();
      // Must be read before the removal, because the old child has no siblings once detached. It
      // is needed only for putting the old child back.
      TQvDOMNode* Next = Old->NextSibling();
      FNode->RemoveChild(Old);
      try {
        // The anchor is the node before the gap, not the one after it. Replacing the first child
        // leaves Prev null, and rdpFirst then puts the new child at the front.
        if (Prev)
          FNode->AddChild(New, Prev, rdpAfter);
        else
          FNode->AddChild(New, nullptr, rdpFirst);
      } catch (...) {
        // A refused new child (nil, a document, an ancestor, a second root) must not
        // cost the old one its place: the refusals come before anything moves.
        FNode->AddChild(Old, Next, Next ? rdpBefore : rdpLast);
        // The tree is as before by now; passing the exception on lets SafeCall report the refusal,
        // and Result is left unset.
        throw;
      }
      Result = Keep;
    });
  }
  HRESULT removeChild(const IRef<IDOMNode>& OldChild, IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] {
      // Holds the adapter, and through it the node, while the model detaches it. The caller gets
      // back the same interface it passed in, and only when the removal succeeded.
      IRef<IDOMNode> Keep = OldChild;
      FNode->RemoveChild(ModelOf(OldChild));
      Result = Keep;
    });
  }
  HRESULT appendChild(const IRef<IDOMNode>& NewChild, IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] { Result = Wrap(FNode->AppendChild(ModelOf(NewChild))); });
  }
  HRESULT hasChildNodes(bool& Result) noexcept override {
    return SafeCall([&] { Result = FNode->HasChilds(); });
  }
  HRESULT cloneNode(bool Deep, IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] {
      // The copy is made through the interface object, and Clone is the reference that holds it
      // until Wrap has made an adapter with a reference of its own. Unwrapping Clone first and
      // letting it go would leave the new node without a holder.
      IRef<IQvDOMNode> Clone;
      FIntf->CloneNode(Deep, Clone);
      Result = Wrap(TQvDOMObjectImpl::Node(Clone.get()));
    });
  }
  HRESULT normalize() noexcept override {
    return SafeCall([&] { FNode->NormalizeTextNodes(); });
  }
  bool supports(std::string_view, std::string_view) override { return false; }

  // IDOMNodeEx
  HRESULT get_text(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetText(); });
  }
  HRESULT get_xml(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = QvDOMGetXML(FNode, false); });
  }
  HRESULT set_text(std::string_view Value) noexcept override {
    // Writes through SetNodeValue, although get_text reads through GetText, so what is read back
    // depends on how the model relates the two for this kind of node.
    return SafeCall([&] { FNode->SetNodeValue(Value); });
  }
  HRESULT transformNode(const IRef<IDOMNode>& Stylesheet, DOMString& Output) noexcept override {
    return SafeCall([&] { Output = Transform(Stylesheet); });
  }
  // Runs the transformation first and only then looks at the target, whose content is therefore
  // untouched when the transformation fails. A null Output fails the cast and raises too. The text
  // goes in through loadxml, so it is parsed and not read as a file name, and OleCheck turns a
  // failed load back into an exception for SafeCall.
  HRESULT transformNode(const IRef<IDOMNode>& Stylesheet, const IRef<IDOMDocument>& Output) noexcept override {
    return SafeCall([&] {
      const std::string Text = Transform(Stylesheet);
      auto* P = dynamic_cast<IDOMPersist*>(Output.get());
      if (!P) throw EIntfCastError("Interface not supported");
      bool Loaded = false;
      OleCheck(P->loadxml(Text, Loaded));
    });
  }

  // IDOMNodeSelect
  HRESULT selectNode(std::string_view NodePath, IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] { Result = Wrap(QvXPathSelectSingleNode(FNode, NodePath, TQvDOMSelectOptions{soRaise})); });
  }
  HRESULT selectNodes(std::string_view NodePath, IRef<IDOMNodeList>& Result) noexcept override {
    return SafeCall([&] {
      // The unique_ptr owns the list until release. Auto-destroy is set before that, so that
      // ownership passes to the interface references when the adapter is made.
      std::unique_ptr<TQvDOMNodeList> L = QvXPathCreateNodeList(FNode, NodePath, {});
      L->SetAutoDestroy(true);
      Result = WrapList(L.release());
    });
  }

  // IDOMPersist
  HRESULT asyncLoadState(int& Result) noexcept override {
    return SafeCall([&] { Result = static_cast<int>(FNode->GetLoadState()); });
  }
  HRESULT load(const Variant& Source, bool& Result) noexcept override {
    // Set outside SafeCall, so that each failing path leaves false. The other load methods do the
    // same and set true only as their last step.
    Result = false;
    return SafeCall([&] {
      const std::string Text = Source.AsString();
      // For a document the first character decides: "<a/>" is parsed, while "data.xml" is opened
      // as a file. Empty text, or text with a space before the "<", also takes the file branch.
      // For any other node the source is parsed as inner XML and no file is opened.
      if (FNode->GetNodeType() == ntDocument && (Text.empty() || Text[0] != '<')) {
        // Only the path the caller passed is opened; a missing or unreadable file, or
        // one that does not parse, is a failure.
        if (!FileExists(Text)) throw EFOpenError(Format("Cannot open file \"%s\".", Text));
        auto* D = static_cast<TQvDOMDocument*>(FNode);
        // Comes after the existence check, so a wrong path leaves the old content in place. From
        // here on the old content is gone, even if reading or parsing then fails.
        D->Clear();
        D->LoadFromFile(Text, fmOpenRead | fmShareDenyNone);
      } else {
        LoadText(Text);
      }
      Result = true;
    });
  }
  HRESULT loadxml(std::string_view Value, bool& Result) noexcept override {
    Result = false;
    // Only parses the text: it is never taken for a file name.
    return SafeCall([&] {
      LoadText(Value);
      Result = true;
    });
  }
  HRESULT loadFromStream(TStream* Stream, bool& Result) noexcept override {
    Result = false;
    return SafeCall([&] {
      LoadStream(Required(Stream));
      Result = true;
    });
  }
  // Copies the whole platform stream into memory and loads from there. The source must be
  // seekable, and it is read from its start, whatever its position was when passed in.
  HRESULT loadFromStream(const IRef<IStream>& Stream, bool& Result) noexcept override {
    Result = false;
    return SafeCall([&] {
      IStream* Source = Required(Stream.get());
      UInt64 Size = 0, Start = 0;
      // Seeking to the end yields the size, which CopyTo needs as its count. The second seek goes
      // back so that the copy starts at byte 0; its resulting position in Start is not used.
      OleCheck(Source->Seek(0, STREAM_SEEK_END, Size));
      OleCheck(Source->Seek(0, STREAM_SEEK_SET, Start));
      TMemoryStream Copy;
      Copy.SetCapacity(16);
      UInt64 Read = 0, Written = 0;
      {
        // The adapter lives only in this block, so it has let go of Copy before Copy is read
        // below.
        IRef<IStream> Target(new TStreamAdapter(&Copy));
        OleCheck(Source->CopyTo(Target, Size, Read, Written));
      }
      // CopyTo can report success and still move fewer bytes, so both counts are compared with the
      // size. This happens before LoadStream, which means that a short copy does not clear the
      // document.
      if (Read != Size || Written != Size) throw EQvDomException("Failed to get the contents of the stream.");
      // Writing left the position at the end, and loading from there would find nothing.
      Copy.SetPosition(0);
      LoadStream(&Copy);
      Result = true;
    });
  }
  // The destination is always taken as a file name. fmCreate replaces an existing file.
  HRESULT save(const Variant& Destination) noexcept override {
    return SafeCall([&] {
      TFileStream S(Destination.AsString(), fmCreate);
      Save(&S);
    });
  }
  HRESULT saveToStream(TStream* Stream) noexcept override {
    return SafeCall([&] { Save(Required(Stream)); });
  }
  HRESULT saveToStream(const IRef<IStream>& Stream) noexcept override {
    return SafeCall([&] {
      IStream* Target = Required(Stream.get());
      TMemoryStream Bytes;
      Bytes.SetCapacity(1024);
      // The text is written to memory first, so the target receives nothing if serialising fails,
      // and then gets everything in a single Write.
      Save(&Bytes);
      const Int64 Size = Bytes.GetSize();
      // Nothing to write counts as success, and the target is not called at all.
      if (Size == 0) return;
      // Write takes a 32-bit count. A size of 4294967296 would be cut to 0 by the cast below, so
      // anything above 4294967295 is refused.
      if (Size > std::numeric_limits<Cardinal>::max()) throw EWriteError("Stream write error");
      Cardinal Taken = 0;
      OleCheck(Target->Write(Bytes.Memory(), static_cast<Cardinal>(Size), Taken));
      // A stream that takes less would lose the end of the text without a word.
      if (Taken != static_cast<Cardinal>(Size)) throw EWriteError("Stream write error");
    });
  }
  HRESULT set_OnAsyncLoad(TObject*, const TAsyncEventHandler& EventHandler) noexcept override {
    return SafeCall([&] { FEventHandler = EventHandler; });
  }

protected:
  std::string Transform(const IRef<IDOMNode>& Stylesheet) {
    TQvDOMNode* S = ModelOf(Stylesheet);
    if (!S) throw EQvDomException("No style sheet given!");
    // The style sheet is passed as text, serialised from its node, so any node adapter can supply
    // it. A null style sheet is refused above, before it would be serialised.
    return QvDOMTransform(FNode, QvDOMGetXML(S, false));
  }
  // Through the document's own entry points, so that a derived document sees its
  // loaded hook.
  void LoadText(std::string_view Text) {
    // A document replaces its whole content through its own loader, while any other node keeps its
    // name and place and only its inner XML is set. The static_cast relies on ntDocument being the
    // type of document objects only.
    if (FNode->GetNodeType() == ntDocument)
      static_cast<TQvDOMDocument*>(FNode)->LoadFromXML(Text);
    else
      FNode->SetInnerXML(Text);
  }
  // The platform's stream loads read UTF-8 and replace a document's content.
  void LoadStream(TStream* S) {
    // Only a document is cleared first. For other nodes, what happens to the existing content is
    // left to the model's LoadFromStream.
    if (FNode->GetNodeType() == ntDocument) FNode->Clear();
    FNode->LoadFromStream(S, 65001);
  }
  // Not formatted and without byte-order mark.
  void Save(TStream* S) const { FNode->SaveToStream(S, SaveCodePage(FNode), false); }

  // Used for all model calls, also by the derived adapters, which cast it to their own node class.
  TQvDOMNode* FNode;
  IRef<IQvDOMNode> FIntf;  // keeps the node alive
  // Loading is always synchronous; the handler is kept and never called.
  TAsyncEventHandler FEventHandler;
};

// Shared by text, CDATA and comment adapters. Reading and writing the whole value goes to the
// node, and work on parts of it goes to the node's character data interface in FData.
class TCharacterDataAdapter : public TNodeAdapter, public virtual IDOMCharacterData {
public:
  explicit TCharacterDataAdapter(TQvDOMNode* N) : TNodeAdapter(N), FData(N->As<IQvDOMCharacterData>()) {}

  HRESULT get_data(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetNodeValue(); });
  }
  HRESULT set_data(std::string_view Value) noexcept override {
    return SafeCall([&] { FNode->SetNodeValue(Value); });
  }
  HRESULT get_length(int& Result) noexcept override {
    // Counts characters, not bytes, by way of Utf8Length. The offsets of the part operations are
    // passed on unchanged, so their units and range checks are those of the model.
    return SafeCall([&] { Result = static_cast<int>(Utf8Length(FNode->GetNodeValue())); });
  }
  HRESULT substringData(int Offset, int Count, DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FData->Substring(Offset, Count); });
  }
  HRESULT appendData(std::string_view Data) noexcept override {
    return SafeCall([&] { FData->AppendStr(Data); });
  }
  HRESULT insertData(int Offset, std::string_view Data) noexcept override {
    return SafeCall([&] { FData->InsertStr(Offset, Data); });
  }
  HRESULT deleteData(int Offset, int Count) noexcept override {
    return SafeCall([&] { (void)FData->DeleteStr(Offset, Count); });
  }
  HRESULT replaceData(int Offset, int Count, std::string_view Data) noexcept override {
    return SafeCall([&] { FData->ReplaceStr(Offset, Count, Data); });
  }

private:
  // Counts each byte that starts a character. Continuation bytes have the form 10xxxxxx, so
  // masking with 0xC0 gives 0x80 for them and they are skipped. For "aé", the bytes 61 C3 A9 mask
  // to 40, C0 and 80, which gives 2. A character of four bytes also counts as 1. The input is not
  // checked for being valid UTF-8.
  static std::size_t Utf8Length(std::string_view S) {
    std::size_t N = 0;
    for (char C : S)
      if ((static_cast<unsigned char>(C) & 0xC0) != 0x80) ++N;
    return N;
  }
  // Fetched once in the constructor. Wrap makes these adapters only for text, CDATA and comment
  // nodes.
  IRef<IQvDOMCharacterData> FData;
};

class TCommentAdapter : public TCharacterDataAdapter, public virtual IDOMComment {
public:
  using TCharacterDataAdapter::TCharacterDataAdapter;
};

class TTextAdapter : public TCharacterDataAdapter, public virtual IDOMText {
public:
  using TCharacterDataAdapter::TCharacterDataAdapter;
  HRESULT splitText(int Offset, IRef<IDOMText>& Result) noexcept override {
    // TCDATAAdapter inherits this method, so the cast has to hold for CDATA nodes as well as for
    // plain text nodes.
    return SafeCall([&] { Result = WrapAs<IDOMText>(static_cast<TQvDOMText*>(FNode)->SplitText(Offset)); });
  }
};

class TCDATAAdapter : public TTextAdapter, public virtual IDOMCDATASection {
public:
  using TTextAdapter::TTextAdapter;
};

class TAttrAdapter : public TNodeAdapter, public virtual IDOMAttr {
public:
  using TNodeAdapter::TNodeAdapter;
  HRESULT get_name(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetQualifiedName(); });
  }
  HRESULT get_specified(bool& Result) noexcept override {
    // Each attribute the model holds counts as specified; there is no separate state for values
    // that come from a default.
    Result = true;
    return S_OK;
  }
  HRESULT get_value(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetNodeValue(); });
  }
  HRESULT set_value(std::string_view Value) noexcept override {
    return SafeCall([&] { FNode->SetNodeValue(Value); });
  }
  HRESULT get_ownerElement(IRef<IDOMElement>& Result) noexcept override {
    // An attribute that is not on an element has no parent and gives null with success.
    return SafeCall([&] { Result = WrapAs<IDOMElement>(FNode->ParentNode()); });
  }
};

class TPIAdapter : public TNodeAdapter, public virtual IDOMProcessingInstruction {
public:
  using TNodeAdapter::TNodeAdapter;
  HRESULT get_target(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetQualifiedName(); });
  }
  HRESULT get_data(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = PI()->GetData(); });
  }
  HRESULT set_data(std::string_view Value) noexcept override {
    return SafeCall([&] { PI()->SetData(Value); });
  }

private:
  // Unchecked, and valid because Wrap makes this adapter only for ntProcessingInstruction nodes.
  // E() and D() in the adapters below rest on the same rule.
  TQvDOMProcessingInstruction* PI() const { return static_cast<TQvDOMProcessingInstruction*>(FNode); }
};

class TElementAdapter : public TNodeAdapter, public virtual IDOMElement {
public:
  using TNodeAdapter::TNodeAdapter;
  HRESULT get_tagName(DOMString& Result) noexcept override {
    return SafeCall([&] { Result = FNode->GetQualifiedName(); });
  }
  HRESULT getAttribute(std::string_view Name, DOMString& Result) noexcept override {
    return SafeCall([&] { Result = E()->GetAttribute(Name); });
  }
  HRESULT setAttribute(std::string_view Name, std::string_view Value) noexcept override {
    return SafeCall([&] { E()->SetAttribute(Name, Value); });
  }
  HRESULT removeAttribute(std::string_view Name) noexcept override {
    return SafeCall([&] { E()->RemoveAttribute(Name); });
  }
  HRESULT getAttributeNode(std::string_view Name, IRef<IDOMAttr>& Result) noexcept override {
    // A missing attribute gives null with success here, whereas getAttributeNodeNS fails, since it
    // uses the lookup that raises.
    return SafeCall([&] { Result = WrapAs<IDOMAttr>(E()->FindAttribute(Name, TQvDOMSelectOptions{soQualifiedName})); });
  }
  HRESULT setAttributeNode(const IRef<IDOMAttr>& NewAttr, IRef<IDOMAttr>& Result) noexcept override {
    return SafeCall([&] {
      TQvDOMNode* New = ModelOf(NewAttr);
      // Looks for the attribute to be replaced by its qualified name, so "p:a" and "q:a" count as
      // different here. A null NewAttr skips the lookup and is then refused in Replace.
      Result = Replace(New, New ? E()->FindAttribute(New->GetQualifiedName(), TQvDOMSelectOptions{soQualifiedName})
                                : nullptr);
    });
  }
  HRESULT setAttributeNodeNS(const IRef<IDOMAttr>& NewAttr, IRef<IDOMAttr>& Result) noexcept override {
    return SafeCall([&] {
      TQvDOMNode* New = ModelOf(NewAttr);
      // Here the URI and local name decide. If p and q stand for the same URI, a new "q:a"
      // replaces an existing "p:a", which setAttributeNode would leave in place.
      Result = Replace(New, New ? E()->FindAttribute(New->GetNamespaceURI(), New->LocalNameView()) : nullptr);
    });
  }
  HRESULT removeAttributeNode(const IRef<IDOMAttr>& OldAttr, IRef<IDOMAttr>& Result) noexcept override {
    return SafeCall([&] {
      // Keeps the attribute's adapter while the element drops it, so the caller receives a
      // detached attribute that is still alive. Null or a node of another kind is refused before
      // anything is removed.
      IRef<IDOMAttr> Keep = OldAttr;
      auto* A = dynamic_cast<TQvDOMAttribute*>(ModelOf(OldAttr));
      if (!A) throw EInvalidCast("Invalid class typecast");
      E()->RemoveAttribute(A);
      Result = Keep;
    });
  }
  HRESULT getElementsByTagName(std::string_view Name, IRef<IDOMNodeList>& Result) noexcept override {
    return SafeCall([&] { Result = ElementsByTagName(E(), Name); });
  }
  HRESULT getAttributeNS(std::string_view NamespaceURI, std::string_view LocalName,
                         DOMString& Result) noexcept override {
    // A missing attribute fails, as the model's namespace lookup does.
    return SafeCall([&] { Result = E()->AttributeByName(NamespaceURI, LocalName)->GetNodeValue(); });
  }
  HRESULT setAttributeNS(std::string_view NamespaceURI, std::string_view QualifiedName,
                         std::string_view Value) noexcept override {
    // Created when missing, with the declaration of the URI when it is not in scope.
    return SafeCall([&] { E()->AttributeByName(NamespaceURI, QualifiedName, true)->SetNodeValue(Value); });
  }
  HRESULT removeAttributeNS(std::string_view NamespaceURI, std::string_view LocalName) noexcept override {
    return SafeCall([&] { E()->RemoveAttribute(NamespaceURI, LocalName); });
  }
  HRESULT getAttributeNodeNS(std::string_view NamespaceURI, std::string_view LocalName,
                             IRef<IDOMAttr>& Result) noexcept override {
    return SafeCall([&] { Result = WrapAs<IDOMAttr>(E()->AttributeByName(NamespaceURI, LocalName)); });
  }
  HRESULT getElementsByTagNameNS(std::string_view NamespaceURI, std::string_view LocalName,
                                 IRef<IDOMNodeList>& Result) noexcept override {
    return SafeCall([&] { Result = ElementsByTagNameNS(E(), NamespaceURI, LocalName); });
  }
  HRESULT hasAttribute(std::string_view Name, bool& Result) noexcept override {
    return SafeCall([&] { Result = E()->FindAttribute(Name, TQvDOMSelectOptions{soQualifiedName}) != nullptr; });
  }
  HRESULT hasAttributeNS(std::string_view NamespaceURI, std::string_view LocalName, bool& Result) noexcept override {
    // Uses the lookup that returns null, not AttributeByName, so that a missing attribute is an
    // answer and not a failure.
    return SafeCall([&] { Result = E()->FindAttribute(NamespaceURI, LocalName) != nullptr; });
  }

private:
  TQvDOMElement* E() const { return static_cast<TQvDOMElement*>(FNode); }
  // Puts the attribute in place of one of the same name, which is returned (nil when
  // there was none), so the element never holds two attributes of one name.
  IRef<IDOMAttr> Replace(TQvDOMNode* ANew, TQvDOMAttribute* AOld) {
    auto* New = dynamic_cast<TQvDOMAttribute*>(ANew);
    // A null node ends here too, because dynamic_cast returns null for it. The element has not
    // been changed at this point.
    if (!New) throw EInvalidCast("Invalid class typecast");
    // The attribute is already in place. Going on would remove it and return it as the replaced
    // one, although nothing was replaced.
    if (AOld == New) return nullptr;
    // Wrapped before the removal, so that the adapter's reference keeps the old attribute alive
    // once the element lets go of it. A null AOld gives a null result.
    IRef<IDOMAttr> Old = WrapAs<IDOMAttr>(AOld);
    if (AOld) E()->RemoveAttribute(AOld);
    E()->AddChild(New, nullptr, rdpAfter);
    return Old;
  }
};

// The document also plays the part of its own document type, which has no name, no identifiers and
// no entities or notations. Holding the doctype interface therefore holds the whole document.
class TDocumentAdapter : public TNodeAdapter, public virtual IDOMDocument, public virtual IDOMDocumentType {
public:
  using TNodeAdapter::TNodeAdapter;

  // IDOMDocumentType: the document answers for its own type.
  HRESULT get_name(DOMString& Result) noexcept override { return Empty(Result); }
  HRESULT get_entities(IRef<IDOMNamedNodeMap>& Result) noexcept override { return EmptyMap(Result); }
  HRESULT get_notations(IRef<IDOMNamedNodeMap>& Result) noexcept override { return EmptyMap(Result); }
  HRESULT get_publicId(DOMString& Result) noexcept override { return Empty(Result); }
  HRESULT get_systemId(DOMString& Result) noexcept override { return Empty(Result); }
  HRESULT get_internalSubset(DOMString& Result) noexcept override { return Empty(Result); }

  // IDOMDocument
  HRESULT get_doctype(IRef<IDOMDocumentType>& Result) noexcept override {
    // Hands out this same adapter under another interface, so the result is never null, even for
    // an empty document.
    return SafeCall([&] { Result = IRef<IDOMDocumentType>(this); });
  }
  HRESULT get_domImplementation(IRef<IDOMImplementation>& Result) noexcept override {
    return SafeCall([&] { Result = IRef<IDOMImplementation>(new TQvDOMImplementation); });
  }
  HRESULT get_documentElement(IRef<IDOMElement>& Result) noexcept override {
    // A document without a root element gives null with success.
    return SafeCall([&] { Result = WrapAs<IDOMElement>(D()->RootNode()); });
  }
  HRESULT set_documentElement(const IRef<IDOMElement>& Value) noexcept override {
    return SafeCall([&] {
      // Resolved and checked first, so that null or a node that is not an element leaves the
      // present root where it is.
      TQvDOMElement* New = ElementOf(ModelOf(Value));
      // Setting the present root again must not go through the removal below, which could give up
      // the last hold on the very node to be added.
      if (D()->RootNode() == New) return;
      // A document takes only one root, so the old one has to leave before the new one is
      // appended.
      if (D()->RootNode()) D()->RemoveChild(D()->RootNode());
      D()->AppendChild(New);
    });
  }
  HRESULT createElement(std::string_view TagName, IRef<IDOMElement>& Result) noexcept override {
    return SafeCall([&] { Result = WrapAs<IDOMElement>(Created(new TQvDOMElement, TagName)); });
  }
  HRESULT createElementNS(std::string_view NamespaceURI, std::string_view QualifiedName,
                          IRef<IDOMElement>& Result) noexcept override {
    return SafeCall([&] {
      // The qualified name is set by Make before the namespace is applied in the callback, so a
      // prefix in the name is already known at that point.
      Make(new TQvDOMElement, QualifiedName, Result, [&](auto* N) { N->SetNamespaceURI(NamespaceURI); });
    });
  }
  HRESULT createAttribute(std::string_view Name, IRef<IDOMAttr>& Result) noexcept override {
    return SafeCall([&] { Result = WrapAs<IDOMAttr>(Created(new TQvDOMAttribute, Name)); });
  }
  HRESULT createAttributeNS(std::string_view NamespaceURI, std::string_view QualifiedName,
                            IRef<IDOMAttr>& Result) noexcept override {
    return SafeCall([&] {
      Make(new TQvDOMAttribute, QualifiedName, Result, [&](auto* N) { N->SetNamespaceURI(NamespaceURI); });
    });
  }
  HRESULT createTextNode(std::string_view Data, IRef<IDOMText>& Result) noexcept override {
    // The value is stored escaped.
    return SafeCall([&] { Make(new TQvDOMText, {}, Result, [&](auto* N) { N->SetNodeValue(Data); }); });
  }
  HRESULT createComment(std::string_view Data, IRef<IDOMComment>& Result) noexcept override {
    return SafeCall([&] { Make(new TQvDOMComment, {}, Result, [&](auto* N) { N->SetNodeValue(Data); }); });
  }
  HRESULT createCDATASection(std::string_view Data, IRef<IDOMCDATASection>& Result) noexcept override {
    return SafeCall([&] { Make(new TQvDOMCDATA, {}, Result, [&](auto* N) { N->SetNodeValue(Data); }); });
  }
  HRESULT createProcessingInstruction(std::string_view Target, std::string_view Data,
                                      IRef<IDOMProcessingInstruction>& Result) noexcept override {
    return SafeCall([&] { Make(new TQvDOMProcessingInstruction, Target, Result, [&](auto* N) { N->SetData(Data); }); });
  }
  HRESULT createDocumentFragment(IRef<IDOMDocumentFragment>&) noexcept override {
    return SafeCall([] { throw EQvDomNotSupported("Document fragments are not supported by Quorvik XML DOM!"); });
  }
  HRESULT createEntityReference(std::string_view, IRef<IDOMEntityReference>&) noexcept override {
    return SafeCall([] { throw EQvDomNotSupported("Entity references are not supported by Quorvik XML DOM!"); });
  }
  HRESULT getElementsByTagName(std::string_view TagName, IRef<IDOMNodeList>& Result) noexcept override {
    // The search starts at the root element and not at the document, so the root can be a match
    // itself. Without a root the list is empty.
    return SafeCall([&] { Result = ElementsByTagName(D()->RootNode(), TagName); });
  }
  HRESULT getElementsByTagNameNS(std::string_view NamespaceURI, std::string_view LocalName,
                                 IRef<IDOMNodeList>& Result) noexcept override {
    return SafeCall([&] { Result = ElementsByTagNameNS(D()->RootNode(), NamespaceURI, LocalName); });
  }
  HRESULT importNode(const IRef<IDOMNode>& ImportedNode, bool Deep, IRef<IDOMNode>& Result) noexcept override {
    return SafeCall([&] {
      TQvDOMNode* N = ModelOf(ImportedNode);
      if (!N) throw EQvDomNotFound("No node to import!");
      IRef<IQvDOMNode> Clone;
      // Only the copy is returned; the source node is not moved. The copy is not attached
      // anywhere, so the caller has to insert it.
      N->As<IQvDOMNode>()->CloneNode(Deep, Clone);
      Result = Wrap(TQvDOMObjectImpl::Node(Clone.get()));
    });
  }
  HRESULT getElementById(std::string_view ElementId, IRef<IDOMElement>& Result) noexcept override {
    // A direct lookup: the id is compared as text and never becomes part of a path.
    return SafeCall([&] { Result = WrapAs<IDOMElement>(FindById(D(), ElementId)); });
  }

private:
  TQvDOMDocument* D() const { return static_cast<TQvDOMDocument*>(FNode); }
  static HRESULT Empty(DOMString& Result) noexcept {
    Result.clear();
    return S_OK;
  }
  static HRESULT EmptyMap(IRef<IDOMNamedNodeMap>& Result) noexcept {
    return SafeCall([&] {
      // A new empty list for each call, freed with the caller's map. Adding to one map does not
      // show up in the next one.
      IRef<IDOMNodeList> L = WrapList(NewFreeList<TQvDOMNodeList>());
      Result = IRef<IDOMNamedNodeMap>(dynamic_cast<IDOMNamedNodeMap*>(L.get()));
    });
  }
  // A free-standing node of this document: the caller's reference keeps it alive.
  template <class N>
  N* Created(N* ANode, std::string_view AName) {
    // Auto-destroy is what ties the node's life to its references while it has no parent. The node
    // is then tied to this document without becoming its child, so an append or insert by the
    // caller must follow to make it part of the tree.
    ANode->SetAutoDestroy(true);
    ANode->SetDOMDocument(D());
    if (!AName.empty()) ANode->SetQualifiedName(AName);
    return ANode;
  }
  // Created, handed out as I; ASet fills the node in once the reference holds it.
  template <class I, class N, class F>
  void Make(N* ANode, std::string_view AName, IRef<I>& AResult, F ASet) {
    N* Node = Created(ANode, AName);
    // The reference is taken before ASet runs. If filling the node fails, for example on refused
    // content, R frees it on the way out, and AResult is not touched.
    IRef<I> R = WrapAs<I>(Node);
    ASet(Node);
    AResult = R;
  }
  // Walks depth first in document order and returns the first match: an element is tested before
  // its descendants, and these before its next sibling. Only an attribute written exactly "id"
  // counts, so "ID" and "xml:id" do not match, and no declared attribute types are consulted. The
  // recursion goes one level deeper per nested element.
  static TQvDOMElement* FindById(const TQvDOMNode* ANode, std::string_view AId) {
    for (TQvDOMNode* C = ANode->FirstChild(); C; C = C->NextSibling()) {
      if (C->GetNodeType() != ntElement) continue;
      auto* E = static_cast<TQvDOMElement*>(C);
      for (TQvDOMAttribute* A = E->FirstAttribute(); A; A = A->NextAttribute())
        if (A->GetQualifiedName() == "id" && A->GetNodeValue() == AId) return E;
      if (TQvDOMElement* R = FindById(E, AId)) return R;
    }
    return nullptr;
  }
};

// Looks for a living adapter and otherwise makes one that fits the node's kind and enters it in
// the map. The lock is held for the lookup and for the entry, but not while the adapter is being
// built, since its constructor calls into the model.
IRef<IDOMNode> Wrap(TQvDOMNode* N) {
  if (!N) return nullptr;
  auto& A = Adapters();
  {
    std::lock_guard G(A.Lock);
    auto It = A.Map.find(N);
    // An adapter whose count reached 0 is on its way out; make a new one then.
    if (It != A.Map.end() && It->second->GetRefCount() > 0) return IRef<IDOMNode>(It->second);
  }
  TNodeAdapter* R;
  // This choice is what makes the unchecked casts in the adapters valid. It must also agree with
  // AdapterAnswers below: a class that gains an interface, or a new case here, needs the same
  // change there, or queries on the node will not find it.
  switch (N->GetNodeType()) {
    case ntElement: R = new TElementAdapter(N); break;
    case ntAttribute: R = new TAttrAdapter(N); break;
    case ntText: R = new TTextAdapter(N); break;
    case ntCDATA: R = new TCDATAAdapter(N); break;
    case ntComment: R = new TCommentAdapter(N); break;
    case ntProcessingInstruction: R = new TPIAdapter(N); break;
    case ntDocument: R = new TDocumentAdapter(N); break;
    default: R = new TNodeAdapter(N); break;
  }
  // The first reference is taken before the adapter is entered in the map, so that a lookup never
  // meets a new adapter with a count of 0 and mistakes it for a dying one.
  IRef<IDOMNode> Result(static_cast<IDOMNode*>(static_cast<IDOMNodeEx*>(R)));
  std::lock_guard G(A.Lock);
  // Overwrites the entry of a dying adapter, if there is one. That adapter's destructor sees that
  // the entry is no longer its own and leaves it alone.
  A.Map[N] = R;
  return Result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public
// ---------------------------------------------------------------------------
IRef<IDOMNode> QvDOMPlatformNode(TQvDOMNode* ANode) { return Wrap(ANode); }

namespace {
// QueryInterface answers through the caster registry: register every platform interface.
[[maybe_unused]] const void* const Registrations[] = {
    &detail::InterfaceRegistration<IDOMImplementation>, &detail::InterfaceRegistration<IDOMNode>,
    &detail::InterfaceRegistration<IDOMNodeEx>,         &detail::InterfaceRegistration<IDOMNodeSelect>,
    &detail::InterfaceRegistration<IDOMPersist>,        &detail::InterfaceRegistration<IDOMNodeList>,
    &detail::InterfaceRegistration<IDOMNamedNodeMap>,   &detail::InterfaceRegistration<IDOMCharacterData>,
    &detail::InterfaceRegistration<IDOMText>,           &detail::InterfaceRegistration<IDOMComment>,
    &detail::InterfaceRegistration<IDOMCDATASection>,   &detail::InterfaceRegistration<IDOMAttr>,
    &detail::InterfaceRegistration<IDOMElement>,        &detail::InterfaceRegistration<IDOMProcessingInstruction>,
    &detail::InterfaceRegistration<IDOMDocument>,       &detail::InterfaceRegistration<IDOMDocumentType>,
};

// Whether the adapter of a node of kind AType answers IID (as the classes of Wrap do).
// Asked before an adapter is made: one made only to refuse would take the last
// reference to the node's interface object with it, inside that object's own query.
bool AdapterAnswers(TQvDOMNodeType AType, const TGUID& IID) noexcept {
  // These four come from TNodeAdapter and so hold for every kind of node, including those that
  // fall to the default below.
  if (IID == IDOMNode::IID || IID == IDOMNodeEx::IID || IID == IDOMNodeSelect::IID || IID == IDOMPersist::IID)
    return true;
  switch (AType) {
    case ntElement: return IID == IDOMElement::IID;
    case ntAttribute: return IID == IDOMAttr::IID;
    case ntText: return IID == IDOMCharacterData::IID || IID == IDOMText::IID;
    // CDATA answers the text interfaces as well, since its adapter derives from the text adapter.
    // A query for IDOMText on a comment, in contrast, is refused.
    case ntCDATA: return IID == IDOMCharacterData::IID || IID == IDOMText::IID || IID == IDOMCDATASection::IID;
    case ntComment: return IID == IDOMCharacterData::IID || IID == IDOMComment::IID;
    case ntProcessingInstruction: return IID == IDOMProcessingInstruction::IID;
    case ntDocument: return IID == IDOMDocument::IID || IID == IDOMDocumentType::IID;
    default: return false;
  }
}
}  // namespace

// Answers platform interfaces for a node of the model. Obj is cleared first, so each refusal
// leaves null behind it, and unknown interfaces are turned away before Wrap is called. A holds the
// adapter until the query has taken the caller's reference.
HRESULT detail::QvDOMPlatformQuery(TQvDOMNode* ANode, const TGUID& IID, void** Obj) {
  if (Obj) *Obj = nullptr;
  if (!Obj || !ANode || !AdapterAnswers(ANode->GetNodeType(), IID)) return E_NOINTERFACE;
  try {
    IRef<IDOMNode> A = Wrap(ANode);
    // The cast cannot fail, because Wrap makes nothing but TNodeAdapter and classes derived from
    // it.
    return dynamic_cast<TNodeAdapter*>(A.get())->OwnQuery(IID, Obj);
  } catch (...) {
    // This function returns codes and does not use SafeCall, so exceptions from building the
    // adapter must be stopped here.
    return E_UNEXPECTED;
  }
}

TQvDOMNode* QvDOMPlatformModel(IInterface* ANode) {
  if (!ANode) return nullptr;
  // Accepts only the node adapters of this unit. List adapters and other implementations of the
  // platform interfaces are refused, as there is no model node to take from them.
  auto* A = dynamic_cast<TNodeAdapter*>(ANode);
  if (!A) throw EInvalidCast("Invalid class typecast");
  return A->Model();
}

bool TQvDOMImplementation::hasFeature(std::string_view Feature, std::string_view Version) {
  // Letter case does not matter. The version must be given: an empty one matches neither text, so
  // the answer is then false.
  return SameText(Feature, "xml") && (SameText(Version, "1.0") || SameText(Version, "2.0"));
}

HRESULT TQvDOMImplementation::createDocumentType(std::string_view, std::string_view, std::string_view,
                                                 IRef<IDOMDocumentType>&) noexcept {
  return SafeCall([] { throw EQvDomNotSupported("Not implemented"); });
}

HRESULT TQvDOMImplementation::createDocument(std::string_view NamespaceURI, std::string_view QualifiedName,
                                             const IRef<IDOMDocumentType>& DocType,
                                             IRef<IDOMDocument>& Result) noexcept {
  return SafeCall([&] {
    if (DocType) throw EQvDomNotSupported("The doctype functionality is not implemented!");
    auto* D = new TQvDOMDocument;
    D->SetAutoDestroy(true);
    // Taken at once, so that the document is freed again if creating the root fails. Result is
    // assigned only at the end, when all has succeeded.
    IRef<IDOMDocument> R = WrapAs<IDOMDocument>(D);
    const std::string Name = Trim(std::string(QualifiedName));
    // A blank name gives a document without a root, and the namespace is then ignored, because
    // there is no element to declare it on.
    if (!Name.empty()) {
      TQvDOMElement* Root = D->CreateRootNode(Name);
      if (!Trim(std::string(NamespaceURI)).empty()) {
        const std::string Prefix = Root->GetPrefix();
        // The declaration goes on the root under the root's own prefix: "x:root" gets the
        // attribute "xmlns:x", while "root" gets "xmlns". The blank test uses a trimmed copy, but
        // the URI is written as it was passed.
        Root->SetAttribute(Prefix.empty() ? std::string("xmlns") : "xmlns:" + Prefix, NamespaceURI);
      }
    }
    Result = R;
  });
}

DOMString TQvDOMVendor::Description() const { return std::string(cQvDOMVendorName); }

IRef<IDOMImplementation> TQvDOMVendor::DOMImplementation() {
  // The implementation object carries no state between calls here, so a new one is made each time
  // and lives as long as its references.
  return IRef<IDOMImplementation>(new TQvDOMImplementation);
}

}  // namespace qv
