// Contracts of the streaming JSON reader (locator, content and error handlers, reader),
// the exceptions of the JSON subsystem, and the interfaces through which other code
// holds the nodes of a JSON document.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class TStream;

/// The data type of a JSON value. Readers report only the simple ones (0 to 3).
enum TQvJSONDataType : std::uint8_t {
  jdtNull = 0,
  jdtString = 1,
  jdtNumber = 2,
  jdtBoolean = 3,
  jdtObject = 4,
  jdtArray = 5
};
/// The simple subset of TQvJSONDataType (jdtNull .. jdtBoolean).
using TQvJSONSimpleDataType = TQvJSONDataType;

/// JSON text in memory: UTF-8.
using QvJSONString = std::string;

/// Options of member lookups and selections.
enum TQvJDOCSelectOption {
  jsoRaise = 0,           ///< finding nothing raises instead of returning nothing
  jsoCreate = 1,          ///< a member lookup that finds nothing adds the member
  jsoCaseInsensitive = 2  ///< member names compare without ASCII case
};
using TQvJDOCSelectOptions = TSet<TQvJDOCSelectOption>;

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
/// Every JSON error with a code, except syntax errors and a missing root.
class EQvJSONException : public EQvException {
public:
  using EQvException::EQvException;
};

/// Input that is not JSON (code 2) and a missing root value (code 10).
class EQvJSONParseError : public EQvJSONException {
public:
  using EQvJSONException::EQvJSONException;
};

// ---------------------------------------------------------------------------
// Event interfaces of the reader
// ---------------------------------------------------------------------------
/// Where the reader stands.
class IQvJSONLocator : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{E4CA2ACF-A89A-40C0-92E6-9D039F25925B}");
  /// Line of the current position (from 1); -1 when the reader has no position.
  virtual int GetLineNr() = 0;
  /// Column of the current position in code points (from 1); -1 without a position.
  virtual int GetColNr() = 0;
  /// The public identifier given to the parse call.
  virtual std::string GetPublicID() = 0;

protected:
  ~IQvJSONLocator() = default;
};

/// Receives one call per syntactic event. Names and string values arrive exactly as
/// written between the quotes (escapes not decoded; QvJSONtoStr decodes them); numbers,
/// true, false and null as spelled. The views are valid only during the call.
class IQvJSONContentHandler : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{153C84D4-9281-4489-B9C3-6BD021F422AB}");
  virtual void SetDocumentLocator(const IRef<IQvJSONLocator>& ALocator) = 0;
  virtual void StartDocument() = 0;
  virtual void StartObject() = 0;
  virtual void StartMember(std::string_view AName) = 0;
  virtual void StartArray() = 0;
  /// AValueType is jdtNull, jdtString, jdtNumber or jdtBoolean.
  virtual void Value(TQvJSONDataType AValueType, std::string_view AValue) = 0;
  virtual void EndArray() = 0;
  virtual void EndMember() = 0;
  virtual void EndObject() = 0;
  virtual void EndDocument() = 0;

protected:
  ~IQvJSONContentHandler() = default;
};

/// Receives problems. The readers call only FatalError, once, before they raise.
class IQvJSONErrorHandler : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{9E920221-37D4-469E-9405-55FD94CAD85C}");
  virtual void Warning(const IRef<IQvJSONLocator>& ALocator, std::string_view AMessage) = 0;
  virtual void Error(const IRef<IQvJSONLocator>& ALocator, std::string_view AMessage) = 0;
  virtual void FatalError(const IRef<IQvJSONLocator>& ALocator, std::string_view AMessage) = 0;

protected:
  ~IQvJSONErrorHandler() = default;
};

/// A streaming reader: turns JSON text into calls on its content handler.
class IQvJSONReader : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{E13EA94C-8AAE-450D-BCA6-03FD63522ED8}");
  virtual IRef<IQvJSONContentHandler> GetContentHandler() = 0;
  virtual IRef<IQvJSONErrorHandler> GetErrorHandler() = 0;
  virtual void SetContentHandler(const IRef<IQvJSONContentHandler>& AHandler) = 0;
  virtual void SetErrorHandler(const IRef<IQvJSONErrorHandler>& AHandler) = 0;
  /// Reads the stream from its position in ACodePage (0 detects a byte-order mark).
  virtual void ParseStream(TStream* AStream, Word ACodePage, std::string_view APublicID) = 0;
  /// Reads a file opened with AMode; the code page comes from its byte-order mark.
  virtual void ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID) = 0;
  /// Reads ASize bytes at ABuffer in ACodePage; the bytes must stay during the call.
  virtual void ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage,
                           std::string_view APublicID) = 0;
  /// Reads text (UTF-8).
  virtual void Parse(std::string_view AText, std::string_view APublicID) = 0;
  /// Reads bytes in ACodePage.
  virtual void Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID) = 0;

protected:
  ~IQvJSONReader() = default;
};

// ---------------------------------------------------------------------------
// Node interfaces (the classes are in uQvJSON)
// ---------------------------------------------------------------------------
class IQvJSONObject;
class IQvJSONArray;
class IQvJSONMember;

/// Any node of a JSON tree. Operations a node kind does not support raise
/// EQvJSONException code 9.
class IQvJSONBase : public virtual IQvObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{3EF637B1-BB9E-45A6-8C8F-17A1E3C2F73E}");
  virtual bool GetAsBoolean() = 0;
  virtual double GetAsDouble() = 0;
  virtual int GetAsInteger() = 0;
  virtual Int64 GetAsLargeInt() = 0;
  virtual std::string GetAsString() = 0;
  virtual Variant GetAsVariant() = 0;
  virtual TValue GetAsValue() = 0;
  virtual IRef<IQvJSONObject> GetAsObject() = 0;
  virtual IRef<IQvJSONArray> GetAsArray() = 0;
  virtual std::string GetName() = 0;
  virtual IRef<IQvJSONBase> GetValue() = 0;
  virtual TQvJSONDataType GetJSONType() = 0;
  /// Compact JSON text of the node.
  virtual std::string GetAsJSON() = 0;
  /// The member of that name, added when missing.
  virtual IRef<IQvJSONMember> GetMember(std::string_view AName) = 0;
  virtual IRef<IQvJSONBase> GetItem(int AIndex) = 0;
  virtual void SetAsBoolean(bool AValue) = 0;
  virtual void SetAsDouble(double AValue) = 0;
  virtual void SetAsInteger(int AValue) = 0;
  virtual void SetAsString(std::string_view AValue) = 0;
  virtual void SetAsLargeInt(Int64 AValue) = 0;
  virtual void SetAsJSON(std::string_view AValue) = 0;
  virtual void SetAsVariant(const Variant& AValue) = 0;
  virtual void SetAsValue(const TValue& AValue) = 0;
  virtual void SetName(std::string_view AValue) = 0;
  virtual int Count() = 0;
  virtual IRef<IQvJSONMember> FindMember(std::string_view AName, bool ACaseInsensitive) = 0;
  virtual bool HasMember(std::string_view AName, bool ACaseInsensitive) = 0;
  virtual IRef<IQvJSONMember> GetMember(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) = 0;
  /// The nodes the JSON path selects from this node, in selection order; the caller owns
  /// the list, the list does not own the nodes.
  virtual IRef<IQvJSONArray> Select(std::string_view APath, TQvJDOCSelectOptions AOptions) = 0;

protected:
  ~IQvJSONBase() = default;
};

/// A scalar value.
class IQvJSONSimpleType : public virtual IQvJSONBase {
public:
  static constexpr TGUID IID = TGUID::Parse("{DD48E68D-2C8D-4946-ACB8-B8781173009C}");

protected:
  ~IQvJSONSimpleType() = default;
};

/// A name and its one value.
class IQvJSONMember : public virtual IQvObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{F93249D2-95EC-46CC-A0AF-11253F2BCDD3}");
  virtual IRef<IQvJSONBase> GetValue() = 0;
  virtual std::string GetName() = 0;
  virtual int GetAsInteger() = 0;
  virtual double GetAsDouble() = 0;
  virtual std::string GetAsString() = 0;
  virtual bool GetAsBoolean() = 0;
  virtual Int64 GetAsLargeInt() = 0;
  virtual Variant GetAsVariant() = 0;
  virtual IRef<IQvJSONObject> GetAsObject() = 0;
  virtual IRef<IQvJSONArray> GetAsArray() = 0;
  virtual void SetName(std::string_view AValue) = 0;
  virtual void SetAsInteger(int AValue) = 0;
  virtual void SetAsDouble(double AValue) = 0;
  virtual void SetAsString(std::string_view AValue) = 0;
  virtual void SetAsBoolean(bool AValue) = 0;
  virtual void SetAsLargeInt(Int64 AValue) = 0;
  virtual void SetAsVariant(const Variant& AValue) = 0;
  /// Replaces the value by a new one of that type (a simple type gives a null value).
  virtual IRef<IQvJSONBase> CreateValue(TQvJSONDataType AValueType) = 0;

protected:
  ~IQvJSONMember() = default;
};

/// Ordered members.
class IQvJSONObject : public virtual IQvJSONBase {
public:
  static constexpr TGUID IID = TGUID::Parse("{0CD42232-D5C8-4922-95C5-389E812FC605}");
  virtual IRef<IQvJSONMember> AddMember(std::string_view AName) = 0;
  virtual IRef<IQvJSONMember> AddMember(std::string_view AName, TQvJSONDataType AValueType) = 0;
  virtual IRef<IQvJSONMember> AddMember(std::string_view AName, TQvJSONDataType AValueType,
                                        std::string_view AValue) = 0;
  virtual IRef<IQvJSONMember> AddMember(std::string_view AName, const Variant& AValue) = 0;
  virtual void DeleteMember(int AIndex) = 0;
  /// Raises EInvalidCast when AMember is not a member of this library.
  virtual void RemoveMember(const IRef<IQvJSONMember>& AMember) = 0;

protected:
  ~IQvJSONObject() = default;
};

/// Ordered values.
class IQvJSONArray : public virtual IQvJSONBase {
public:
  static constexpr TGUID IID = TGUID::Parse("{635753D5-75E8-4BE1-A993-9268029F9E9F}");
  virtual IRef<IQvJSONBase> AddValue(TQvJSONDataType AValueType) = 0;
  virtual IRef<IQvJSONBase> AddValue(TQvJSONDataType AValueType, std::string_view AValue) = 0;
  virtual IRef<IQvJSONBase> AddValue(const Variant& AValue) = 0;
  virtual void DeleteValue(int AIndex) = 0;
  /// Raises EInvalidCast when AValue is not a node of this library.
  virtual void RemoveValue(const IRef<IQvJSONBase>& AValue) = 0;
  virtual void Exchange(int AIndex1, int AIndex2) = 0;

protected:
  ~IQvJSONArray() = default;
};

/// A document: one root value, loaded from and saved to text.
class IQvJSONDocument : public virtual IQvObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{A2B0E47C-6F38-40E3-8F5B-81561A589AFA}");
  virtual IRef<IQvJSONBase> GetRootValue() = 0;
  virtual std::string GetAsJSON() = 0;
  virtual std::string GetFormattedJSON() = 0;
  virtual void SetAsJSON(std::string_view AValue) = 0;
  virtual IRef<IQvJSONBase> CreateRootValue(TQvJSONDataType AValueType) = 0;
  virtual IRef<IQvJSONMember> FindMember(std::string_view AName, bool ACaseInsensitive) = 0;
  virtual IRef<IQvJSONMember> GetMember(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) = 0;
  virtual void LoadFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded) = 0;
  virtual void LoadFromFile(const std::string& AFileName, Word AMode) = 0;
  virtual void SaveToFile(const std::string& AFileName, bool AFormatted) = 0;
  virtual void SaveToStream(TStream* AStream, bool AFormatted, Word ACodePage, bool AWriteBOM) = 0;
  /// The nodes the JSON path selects from the document ("$" is the root value).
  virtual IRef<IQvJSONArray> Select(std::string_view APath, TQvJDOCSelectOptions AOptions) = 0;

protected:
  ~IQvJSONDocument() = default;
};

}  // namespace qv
