// The binding of the document model to the platform's XML framework: the DOM vendor
// "Quorvik", its implementation object, and the platform DOM interfaces over our nodes.
//
// The platform interfaces are answered by adapter objects, one per node while any
// reference to it is held (asking twice for the same node gives the same adapter). An
// adapter holds a counted reference to the node's own interface object, so a node
// handed out through the platform interfaces stays alive as long as the caller holds
// it. Every platform method reports failures as the status E_UNEXPECTED, never as an
// exception (SafeCall); hasFeature and supports answer directly.
//
// Persistence: loads go through the document's own entry points (a derived document
// sees its loaded hook); stream loads read UTF-8 and replace a document's content.
// save and saveToStream write the node unformatted, without byte-order mark, in the code
// page of its document's Encoding (UTF-8 for a node without document).
#pragma once

#include "Components/common/uQvObjects.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/xmlrtl/XMLDOM.h"

#include <string_view>

namespace qv {

/// The name under which the vendor registers: "Quorvik".
inline constexpr std::string_view cQvDOMVendorName = "Quorvik";

/// The implementation object of the vendor (IDOMImplementation). Holds no state.
class TQvDOMImplementation : public TQvObject, public virtual IDOMImplementation {
public:
  /// True exactly for the feature "xml" in version "1.0" or "2.0" (case ignored).
  bool hasFeature(std::string_view Feature, std::string_view Version) override;
  /// Refused: EQvDomNotSupported "Not implemented" (status E_UNEXPECTED).
  HRESULT createDocumentType(std::string_view QualifiedName, std::string_view PublicId, std::string_view SystemId,
                             IRef<IDOMDocumentType>& Result) noexcept override;
  /// A new document; with a qualified name (trimmed) it gets that root element, and
  /// with a namespace URI too the root declares it for its prefix. A document type is
  /// refused ("The doctype functionality is not implemented!").
  HRESULT createDocument(std::string_view NamespaceURI, std::string_view QualifiedName,
                         const IRef<IDOMDocumentType>& DocType, IRef<IDOMDocument>& Result) noexcept override;
};

/// The vendor "Quorvik"; each DOMImplementation call gives a new TQvDOMImplementation.
class TQvDOMVendor : public TDOMVendor {
public:
  [[nodiscard]] DOMString Description() const override;
  [[nodiscard]] IRef<IDOMImplementation> DOMImplementation() override;
};

/// The platform interface of a node (nil for nil): its adapter, created on first request.
[[nodiscard]] IRef<IDOMNode> QvDOMPlatformNode(TQvDOMNode* ANode);
/// The model node behind a platform interface of this vendor (nullptr for nil). Raises
/// EInvalidCast for an interface of another vendor.
[[nodiscard]] TQvDOMNode* QvDOMPlatformModel(IInterface* ANode);

// ---------------------------------------------------------------------------
// Start-up of the document model
// ---------------------------------------------------------------------------
// The document model's unit (see uQvXMLStartup.cpp) registers the vendor "Quorvik"
// (unless a vendor of that name is registered already, which is then kept) and installs
// the two XML document hooks of the common library; its final unregisters and frees the
// vendor when the start created it. The hooks stay installed.

/// A new document loaded from the text (XML, or JSON in its XML form); the returned
/// reference (an IQvDOMDocument) owns it. Raises the load's errors.
[[nodiscard]] IRef<IInterface> CreateXMLDocHook(std::string_view AText);
/// The value (QvDOMGetAsVariant) of the first element that APath selects from the
/// document's root element, names compared by local name and without regard to case;
/// Unassigned when nothing matches or there is no root. Raises EIntfCastError for an
/// interface that is no DOM document, EQvDomNotFound for an empty path.
[[nodiscard]] Variant GetXMLDocValueHook(const IRef<IInterface>& ADoc, std::string_view APath);

}  // namespace qv
