// Document hooks: the common library creates XML and JSON documents and reads values
// from them by path through functions that the XML library installs at its start-up, so
// that code linked only against the common library can read documents when that library
// is loaded in the process.
#pragma once

#include "Platform/rtl/System.h"
#include "Platform/rtl/Variants.h"

#include <string_view>

namespace qv {

/// Creates a document from its text; the returned reference owns the document.
using TQvCreateDocFunc = IRef<IInterface> (*)(std::string_view AText);
/// Reads the value at APath of a document made by the matching create function;
/// Unassigned when the path matches nothing.
using TQvGetDocValueFunc = Variant (*)(const IRef<IInterface>& ADoc, std::string_view APath);

/// Install (or, with nullptr, remove) a hook. Safe from any thread; a call already running
/// finishes with the hook it started with.
void SetCreateXMLDoc(TQvCreateDocFunc AFunc) noexcept;
void SetGetXMLDocValue(TQvGetDocValueFunc AFunc) noexcept;
void SetCreateJSONDoc(TQvCreateDocFunc AFunc) noexcept;
void SetGetJSONDocValue(TQvGetDocValueFunc AFunc) noexcept;

/// The installed hook, nullptr when none.
[[nodiscard]] TQvCreateDocFunc GetCreateXMLDoc() noexcept;
[[nodiscard]] TQvGetDocValueFunc GetGetXMLDocValue() noexcept;
[[nodiscard]] TQvCreateDocFunc GetCreateJSONDoc() noexcept;
[[nodiscard]] TQvGetDocValueFunc GetGetJSONDocValue() noexcept;

/// Call the installed hook. Without one they raise EQvException with the message
/// "No XML document handler installed (the XML library is not loaded)!" (or the JSON
/// counterpart) and code 0. Whatever the hook raises (parse errors, interface-cast errors)
/// passes through unchanged.
[[nodiscard]] IRef<IInterface> QvCreateXMLDoc(std::string_view AText);
[[nodiscard]] Variant QvGetXMLDocValue(const IRef<IInterface>& ADoc, std::string_view APath);
[[nodiscard]] IRef<IInterface> QvCreateJSONDoc(std::string_view AText);
[[nodiscard]] Variant QvGetJSONDocValue(const IRef<IInterface>& ADoc, std::string_view APath);

}  // namespace qv
