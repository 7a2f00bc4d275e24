// The format-neutral serializer framework: base classes of every format serializer and
// deserializer, the walks over objects, records, arrays and simple values by run-time
// type information, the serializer and helper registries, the public routines and the
// self-locking serializable base classes.
//
// Extension points for format classes (XML, JSON, datasets):
// - a serializer derives from TQvSerializer, overrides Format() and the four write
//   operations SerializeStartType/SerializeEndType/SerializeName/SerializeValue and
//   writes only through Write(); it may override SetParent and Create(pointer, type);
// - a deserializer derives from TQvDeserializer, overrides Format(), both ReadClassName,
//   DoDeserialize (parse FStream and drive CanDeserialize, InitializeArrayElement,
//   DeserializeValue and the child's DeserializeEndType) and the ten ValueTo...
//   conversions; its SetParent override must call the inherited one, then hold the new
//   child by an IRef and switch it to auto-destroy, because the framework keeps no
//   reference to the children it creates;
// - the classes are made known with QvRegisterSerializer (per type and format, nullptr
//   type = the format's default).
#pragma once

#include "Components/common/uQvObjects.h"
#include "Components/common/uQvTypes.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Generics.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/TypInfo.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TCriticalSection;
class TStringList;
class TStrings;

class TQvCustomSerializer;
class TQvSerializer;
class TQvDeserializer;
class TQvSerializerHelper;
class TQvDeserializerHelper;
class TQvDeserializerObjectList;
namespace detail {
struct TQvReadCaches;
struct TQvReadPlan;
}

/// Serialized text as raw bytes (UTF-8 for the XML and JSON formats).
using TQvSerializedData = RawByteString;
using TQvSerializeFormat = TQvDataSerializationFormatType;
using PQvTypeKind = TQvTypeKind*;

enum TQvSerializerMemberType : std::uint8_t { smtProperty = 0, smtField = 1 };
/// Answer of a member lookup.
enum TQvCanDeserialize : std::uint8_t { desYes = 0, desNo = 1, desIgnore = 2 };
enum TSerializerHintOption : std::uint8_t {
  shoName,
  shoRequired,
  shoSerializerHelper,
  shoDeserializerHelper,
  shoNodeType,
  shoEnumPrefix,
  shoDoNotSerialize,
  shoTimezoneFormat
};

/// A list of objects created while deserializing; never owns its objects unless made so.
using TQvObjectList = TObjectList<TObject>;
/// Pointer to a variable holding an object list (nullptr: none given).
using PObjectList = TQvObjectList**;
/// Class references: metaclasses of TObject descendants (TClass). The serializer and
/// helper class references must name classes with a parameterless constructor; make them
/// with QvClassRef<T>().
using TObjectClass = TClass;
using TQvSerializerClass = TClass;
using TQvDeserializerClass = TClass;
using TQvSerializerHelperClass = TClass;
using TQvDeserializerHelperClass = TClass;

/// The class reference of T with its parameterless constructor registered, so that the
/// registries can create instances.
template <class T>
TClass QvClassRef() {
  static const TClass C = [] {
    (void)TTypeBuilder<T>();
    return ClassOf<T>();
  }();
  return C;
}

/// Failures of the walks.
class EQvSerializeException : public Exception {
public:
  using Exception::Exception;
  EQvSerializeException() = default;
};

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
class IQvCustomSerializer : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{8A411E1C-4227-4C97-B9BC-0704A2215768}");
  virtual void* GetInstancePtr() = 0;
  virtual TObject* GetObjParam(std::string_view Name) = 0;
  virtual std::string GetParam(std::string_view Name) = 0;
  virtual void SetParam(std::string_view Name, std::string_view Value) = 0;
  virtual void SetObjParam(std::string_view Name, TObject* Obj) = 0;

protected:
  ~IQvCustomSerializer() = default;
};

class IQvSerializer : public virtual IQvCustomSerializer {
public:
  static constexpr TGUID IID = TGUID::Parse("{50458569-8419-4DBC-BF78-D7AC5A927C04}");
  virtual TQvSerializedData Serialize() = 0;
  virtual void Serialize(TStream* AStream) = 0;

protected:
  ~IQvSerializer() = default;
};

class IQvDeserializer : public virtual IQvCustomSerializer {
public:
  static constexpr TGUID IID = TGUID::Parse("{ADF0EEA2-F6A1-459A-B917-B4A3481C9791}");
  virtual TQvObjectList* GetCreatedObjects() = 0;
  virtual void Deserialize(const TQvSerializedData& AData) = 0;
  virtual void Deserialize(TStream* AStream) = 0;

protected:
  ~IQvDeserializer() = default;
};

/// Hooks an object offers around its own serialization.
class IQvSerializerHelper : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{5B60BFE6-724B-4454-AF3A-1D3C10C530E5}");
  /// False: nothing is written for the member; the name may be changed.
  virtual bool CanSerializeChild(TQvSerializer* ASerializer, TObject* AObject, TClass AClass,
                                 std::string& AMemberName) = 0;
  /// Runs before the object's walk; setting AHandled skips the walk.
  virtual void BeforeSerialize(TQvSerializer* ASerializer, bool& AHandled) = 0;
  /// Runs whenever BeforeSerialize ran, also when the walk failed.
  virtual void AfterSerialize(TQvSerializer* ASerializer) = 0;

protected:
  ~IQvSerializerHelper() = default;
};

/// Hooks an object offers around its own deserialization.
class IQvDeserializerHelper : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{53720F69-818C-4D30-B2AB-3FB01712D3C0}");
  virtual void BeforeDeserialize(TQvDeserializer* ADeserializer) = 0;
  /// Runs whenever BeforeDeserialize ran, also when the deserialization failed.
  virtual void AfterDeserialize(TQvDeserializer* ADeserializer) = 0;
  virtual TQvCanDeserialize CanDeserialize(TQvDeserializer* ADeserializer, std::string& ANamespace,
                                           std::string& AName, std::string& AQualifiedTypeName) = 0;
  virtual void DeserializeValue(TQvDeserializer* ADeserializer, std::string_view ANamespace, std::string_view AName,
                                std::string_view AValue, std::string_view AQualifiedTypeName, bool& AHandled) = 0;

protected:
  ~IQvDeserializerHelper() = default;
};

/// An object that writes itself in a format.
class IQvSerializable : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{FECAA297-A72F-4A54-A230-249C52259587}");
  virtual bool CanSerialize(TQvSerializeFormat AFormat) = 0;
  /// The object's serialized bytes (UTF-8 for XML and JSON).
  virtual TQvSerializedData Serialize(TQvSerializeFormat AFormat, TStringList* AParams) = 0;

protected:
  ~IQvSerializable() = default;
};

/// An object that reads itself from the whole input.
class IQvDeserializable : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{0C9F95A5-BD08-4A7D-A5F1-FA604A19E4A2}");
  virtual bool CanDeserialize(TQvSerializeFormat AFormat) = 0;
  virtual void Deserialize(TQvSerializeFormat AFormat, const TQvSerializedData& AData, TStringList* AParams) = 0;

protected:
  ~IQvDeserializable() = default;
};

// ---------------------------------------------------------------------------
// Hints
// ---------------------------------------------------------------------------
/// Attribute on fields, properties and types: shoName (name in the data; an empty value
/// excludes the member; public properties are written only with a non-empty one),
/// shoSerializerHelper/shoDeserializerHelper (helper class by qualified name),
/// shoEnumPrefix (put before enumeration names read), shoDoNotSerialize, and options the
/// format classes read.
class SerializerHint : public TCustomAttribute {
public:
  SerializerHint(TSerializerHintOption AOption, std::string_view AValue) : FOption(AOption), FValue(AValue) {}
  [[nodiscard]] TSerializerHintOption Option() const noexcept { return FOption; }
  [[nodiscard]] const std::string& Value() const noexcept { return FValue; }
  /// The serializer helper class the value names. Raises EAssertionFailed "Check if you
  /// registered the helperclass and/or used the QualifiedName in the hint?" for an unknown
  /// name, Exception "The specified helperclass is not a descendant of
  /// TQvSerializerHelper!" for another class.
  [[nodiscard]] TQvSerializerHelperClass GetSerializerHelperClass() const;
  /// The same for deserializer helpers ("... of TQvDeserializerHelper!").
  [[nodiscard]] TQvDeserializerHelperClass GetDeserializerHelperClass() const;

  TSerializerHintOption FOption;
  std::string FValue;
};

/// Whether the attributes hold a SerializerHint with that option; AHint is the first one
/// (nullptr when absent). Attributes belong to the type description.
bool GetSerializerHint(const std::vector<TCustomAttribute*>& AAttributes, TSerializerHintOption AOption,
                       SerializerHint*& AHint);
bool GetSerializerHint(const TRttiObject* AItem, TSerializerHintOption AOption, SerializerHint*& AHint);

// ---------------------------------------------------------------------------
// Base classes
// ---------------------------------------------------------------------------
/// Base of every serializer and deserializer. Made for one value through a class
/// reference (parameterless constructor) and then one of the virtual Create operations;
/// the creator frees it (automatic destruction off).
class TQvCustomSerializer : public TQvObject, public virtual IQvCustomSerializer {
public:
  TQvCustomSerializer();
  ~TQvCustomSerializer() override;

  /// Keeps the value and derives the instance pointer from it, then runs the pointer
  /// Create. Raises Exception "Values of type "%s" cannot be serialized!" for method,
  /// interface, class reference, pointer and procedure values.
  virtual void Create(const TValue& AValue);
  /// AInstance: the object for a class, the address of the data otherwise.
  virtual void Create(void* AInstance, PTypeInfo ATypeInfo);
  [[nodiscard]] virtual TQvSerializeFormat Format() const = 0;

  void* GetInstancePtr() override { return FInstancePtr; }
  /// The object attached to the entry whose text equals AName, here or up the parents.
  TObject* GetObjParam(std::string_view AName) override;
  /// The value of the entry AName=..., here or up the parents; "" when none.
  std::string GetParam(std::string_view AName) override;
  /// Sets AName=AValue; an empty value removes the entry.
  void SetParam(std::string_view AName, std::string_view AValue) override;
  void SetObjParam(std::string_view AName, TObject* AObj) override;
  [[nodiscard]] bool HasParam(std::string_view AName);
  /// Copies name=value entries and their objects.
  void SetParams(TStrings* AParams);
  [[nodiscard]] TStringList* GetParams() const noexcept { return FParams.get(); }
  virtual void SetParent(TQvCustomSerializer* AParent);
  [[nodiscard]] TQvCustomSerializer* GetParent() const noexcept { return FParent; }
  [[nodiscard]] const TQvTypeInfo* GetInstanceTypeInfo() const noexcept { return FInstanceTypeInfo; }
  [[nodiscard]] const std::string& GetName() const noexcept { return FName; }
  void SetName(std::string_view AName) { FName = AName; }
  [[nodiscard]] const TValue& GetValue() const noexcept { return FValue; }
  [[nodiscard]] TStream* GetStream() const noexcept { return FStream; }

  TQvCustomSerializer* FParent = nullptr;  // not owned
  void* FInstancePtr = nullptr;
  const TQvTypeInfo* FInstanceTypeInfo = nullptr;
  TStream* FStream = nullptr;  // not owned
  std::unique_ptr<TStringList> FParams;
  std::string FName = "root";
  TValue FValue;

protected:
  /// Frees a serializer made by the framework (automatic destruction off).
  static void FreeSerializer(TQvCustomSerializer* S) noexcept;
};

/// Base of the format serializers. See the file comment for what a format supplies.
class TQvSerializer : public TQvCustomSerializer, public virtual IQvSerializer {
public:
  TQvSerializer() = default;
  ~TQvSerializer() override;

  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvCustomSerializer::Create;
  /// Takes the parent's stream first.
  void SetParent(TQvCustomSerializer* AParent) override;

  /// Walks FInstanceTypeInfo: members of records and classes, elements of arrays, else
  /// one SerializeValue. ASerializer is the caller (itself at the root).
  virtual void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath);
  // The write operations: empty here, overridden by the format classes.
  virtual void SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex);
  virtual void SerializeEndType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex);
  virtual void SerializeName(std::string_view AMemberName, TQvSerializerMemberType AMemberType,
                             TQvTypeKind AParentKind, TQvTypeKind AKind);
  virtual void SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType, const TValue& AValue,
                              int AIndex);
  /// The serialized bytes (UTF-8 for XML and JSON).
  TQvSerializedData Serialize() override;
  /// The root of a serialization into AStream (not owned).
  void Serialize(TStream* AStream) override;
  /// Writes the arguments of a call as one value whose members are the parameters of
  /// AType (a method-pointer or method type). Raises Exception "Failed to trigger the
  /// event!\r\nThe paramatercount does not match the count of the prototype." when
  /// ALastIndex is not the parameter count minus one; ATypeName is not used.
  virtual void Serialize(TStream* AStream, const TRttiType* AType, std::string_view ATypeName,
                         std::span<const TValue> AArgs, int ALastIndex);

  /// The registered serializer of this format for the type, its parent set to this one.
  /// The caller frees it (FreeChild).
  [[nodiscard]] TQvSerializer* CreateChildSerializer(void* AData, const TQvTypeInfo* AType);
  /// Frees a child made by CreateChildSerializer.
  static void FreeChild(TQvSerializer* AChild) noexcept { FreeSerializer(AChild); }
  /// Runs a child serializer for one member or element.
  void SerializeChild(std::string_view AMemberName, std::string_view ATypeName, void* AData, const TQvTypeInfo* AType,
                      int AIndex);
  void SerializeFieldOrProp(std::string_view AName, const TQvTypeInfo* AType, const TValue& AValue,
                            const std::vector<TCustomAttribute*>* AAttributes);
  void SerializeClass(std::string_view AName, TClass AClass, TObject* AObject, int AIndex);
  void SerializeInterface(std::string_view AName, const TQvTypeInfo* AType, IInterface* AIntf, int AIndex);
  void SerializeRecord(std::string_view AName, const TQvTypeInfo* ADeclaredType, void* AData,
                       const TQvTypeInfo* AValueType, int AIndex);
  void SerializeArray(std::string_view AName, const TQvTypeInfo* ADeclaredType, void* AData,
                      const TQvTypeInfo* AValueType, int AIndex);

  // Writes from storage: the walk hands simple members and elements over in place.
  /// Writes one simple value (anything but an object, record, array, interface or
  /// pointer) stored at AData, exactly as SerializeValue writes it; the base boxes it
  /// into a TValue for SerializeValue. Formats override it to skip the TValue.
  virtual void SerializeValueAt(std::string_view AMemberName, const TQvTypeInfo* AType, const void* AData,
                                int AIndex);

  /// Writes bytes unchanged.
  void Write(std::string_view ABytes);
  /// Writes UTF-8 text (text is UTF-8 in memory, so the bytes go out as they are).
  void WriteText(std::string_view AText) { Write(AText); }

  [[nodiscard]] const std::string& GetPath() const noexcept { return FPath; }
  [[nodiscard]] const std::string& GetMemberName() const noexcept { return FMemberName; }
  [[nodiscard]] IQvSerializerHelper* GetHelper() const noexcept { return FHelper; }

  std::string FMemberName;
  std::string FPath;
  /// The instance's own hooks; observes (the serializer does not own its instance).
  IQvSerializerHelper* FHelper = nullptr;

protected:
  /// Whether this serializer may be made again (Create, SetParent) for the next value of
  /// the same class instead of a new one: true only where Create and SetParent reset
  /// everything it keeps. False here.
  [[nodiscard]] virtual bool Reusable() const noexcept { return false; }

private:
  TQvSerializer* AcquireChild(void* AData, const TQvTypeInfo* AType);
  void ReleaseChild(TQvSerializer* AChild) noexcept;
  void WalkMembers();
  void WalkArray();
  void SerializeMemberAt(std::string_view AName, const TQvTypeInfo* AType, const void* AData,
                         const std::vector<TCustomAttribute*>* AAttributes);
  TQvSerializer* FSpareChild = nullptr;  // owned: the last child, kept for its next sibling
  TClass FSpareClass = nullptr;
  signed char FNoChildren = -1;  // ExcludeChildren's answer once asked (-1: not yet)
  // the parent as a serializer, cast once for the parent it was cast from
  TQvCustomSerializer* FParentCastOf = nullptr;
  TQvSerializer* FParentCast = nullptr;
  [[nodiscard]] bool InParentChain(const TObject* AObj) const noexcept;
  [[nodiscard]] bool ExcludeChildren();
};

/// A created-objects list and the deserializer that made it.
class TQvDeserializerObjectList : public TQvObjectList {
public:
  TQvDeserializerObjectList(TQvDeserializer* AOwner, bool AOwnsObjects)
      : TQvObjectList(AOwnsObjects), FOwner(AOwner) {}
  TQvDeserializer* FOwner;
};

/// Base of the format deserializers. See the file comment for what a format supplies.
class TQvDeserializer : public TQvCustomSerializer, public virtual IQvDeserializer {
public:
  TQvDeserializer() = default;
  ~TQvDeserializer() override;

  /// As the base; afterwards FMemberValue is the value.
  void Create(const TValue& AValue) override;
  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  /// Shares the parent's stream and created-objects list. Format overrides must call it,
  /// then hold the child (IRef) and switch it to auto-destroy.
  void SetParent(TQvCustomSerializer* AParent) override;

  /// Reads the class name of the root from AText (the whole input); "" when none.
  [[nodiscard]] virtual std::string ReadClassName(std::string_view AText) = 0;
  /// The class name the data gives for the object at the current position; false when
  /// the data names none (the base).
  virtual bool ReadClassName(std::string& AClassName);
  /// A new object of the type's class. Raises Exception "Failed to retrieve the Class of
  /// type "%s"!". The caller owns it.
  virtual TObject* CreateInstance(const TQvTypeInfo*& AType);
  /// Parses FStream and drives the walk.
  virtual void DoDeserialize() = 0;
  /// The deserializer that reads the root: itself or an inner one (held by the result).
  virtual IRef<TQvDeserializer> CheckInstance();
  virtual TQvDeserializer* CreateChildDeserializerIfNeeded(std::string_view AName);
  // Text conversions of one value, by the format.
  virtual Int64 ValueToInt(std::string_view AText) = 0;
  virtual Int64 ValueToInt64(std::string_view AText) = 0;
  virtual Extended ValueToFloat(std::string_view AText) = 0;
  virtual std::string ValueToStr(std::string_view AText) = 0;
  virtual TDate ValueToDate(std::string_view AText) = 0;
  virtual TTime ValueToTime(std::string_view AText) = 0;
  virtual TDateTime ValueToDateTime(std::string_view AText) = 0;
  virtual bool ValueToBool(std::string_view AText) = 0;
  virtual Variant ValueToVar(std::string_view AText, std::string_view AQualifiedTypeName) = 0;
  virtual TValue ValueToVal(std::string_view AText, std::string_view AQualifiedTypeName) = 0;
  /// Finds the member AName denotes (helpers first). Raises EQvSerializeException
  /// "Failed to find a property or field with the name %s.%s!" when ARaiseIfNotFound and
  /// the name is not className, parent, owner or type. desYes makes the member's child
  /// deserializer when it needs one.
  virtual TQvCanDeserialize CanDeserialize(std::string& ANamespace, std::string& AName,
                                           std::string& AQualifiedTypeName, bool ARaiseIfNotFound);
  virtual void DeserializeStartType();
  /// Converts and stores one value of the current member (or array element).
  virtual void DeserializeValue(std::string_view ANamespace, std::string_view AName, std::string_view AValue,
                                std::string_view AQualifiedTypeName);
  virtual void DeserializeEndType();
  void Deserialize(const TQvSerializedData& AData) override;
  /// The root of a deserialization. Raises EAssertionFailed "The "Deserialize" method may
  /// only be called on the root!" on a child.
  void Deserialize(TStream* AStream) override;

  // Child creation. The child's SetParent(this) and DeserializeStartType run here; the
  // framework keeps no reference to it.
  TQvDeserializer* CreateChildDeserializer(std::string_view AName, const TValue& AValue, SerializerHint* AHint);
  TQvDeserializer* CreateChildDeserializer(std::string_view AName, void* AData, const TQvTypeInfo* AType,
                                           TQvDeserializerClass AClass, SerializerHint* AHint);
  TQvDeserializer* CreateChildDeserializer(std::string_view AName, void* AData, const TQvTypeInfo* AType,
                                           SerializerHint* AHint);
  /// Prepares the next element of the array this deserializer fills; the address of
  /// FMemberValue, nullptr when it fills no array.
  TValue* InitializeArrayElement(std::string_view ANamespace, std::string_view AName);
  /// The same without the element's object or child: a nil or default element.
  TValue* PrepareArrayElement();
  /// For an array child: writes the object elements of the array it fills into its
  /// member at once, as each is when it is made here (for elements that another reader
  /// stored into that array).
  void WriteObjectElementsThrough();
  /// Whether it fills array elements (a child whose type is an array); the element
  /// type's kind goes to AKind.
  bool IsArraySerializer(PQvTypeKind AKind = nullptr) const {
    // asked for nearly every event: answered here, the element's kind only when wanted
    if (!FParent || !FInstanceTypeInfo) return false;
    const TQvTypeKind K = FInstanceTypeInfo->TypeKind();
    if (K != qtkArray && K != qtkDynArray) return false;
    if (AKind) *AKind = ArrayElementKind();
    return true;
  }
  /// Replaces the created-objects list (nullptr: a fresh one of its own, not owning).
  void SetCreatedObjects(TQvObjectList* AList);
  TQvObjectList* GetCreatedObjects() override { return FCreatedObjs; }
  [[nodiscard]] IQvDeserializerHelper* GetInstanceHelper() const noexcept { return FIHelper; }
  [[nodiscard]] TQvDeserializerHelper* GetClassHelper() const noexcept { return FCHelper.get(); }

  TQvObjectList* FCreatedObjs = nullptr;
  int FArrIdx = -1;
  /// The instance's own hooks; observes.
  IQvDeserializerHelper* FIHelper = nullptr;
  std::unique_ptr<TQvDeserializerHelper> FCHelper;
  /// Stores the component named AName in a component member that was written as the
  /// name (the format readers). It is looked up under the owner of the component the
  /// member holds, the "Owner" parameter, or the instance and its owner. Raises
  /// Exception "The component "%s" of the member %s was not found under its owner!" or
  /// "The component "%s" is not a %s!".
  void ResolveComponentByName(std::string_view AName, std::string_view AMemberName);
  /// Stores AObject (or nil) in the current member.
  void StoreMemberObject(TObject* AObject);

  TRttiField* FMemberField = nullptr;
  TRttiProperty* FMemberProp = nullptr;
  const TQvTypeInfo* FMemberTypeInfo = nullptr;
  TValue FMemberValue;

  // Child reuse: a format may keep its finished children and hand one back here.
  /// Whether the instance's before-hook ran and its after-hook has not yet.
  [[nodiscard]] bool HookPending() const noexcept { return FBeforeHookRan; }

protected:
  /// The object CreateChildDeserializer makes a child of (Create and SetParent follow):
  /// a new AClass here. Raises EInvalidCast when AClass is no deserializer class.
  virtual TQvDeserializer* NewChildDeserializer(TQvDeserializerClass AClass);
  /// For a format's failed parse, before its children go: each open level from
  /// AInnermost out whose copy (an array, an element record) got objects made by the read
  /// writes that copy into its container as its end would, without hooks, so that those
  /// objects belong to the graph.
  static void KeepMadeObjects(TQvDeserializer* AInnermost) noexcept;

private:
  [[nodiscard]] TQvTypeKind ArrayElementKind() const;
  /// CreateChildDeserializer's work; ACanonical: AType is the registry's entry of its
  /// platform type.
  TQvDeserializer* MakeChild(std::string_view AName, void* AData, const TQvTypeInfo* AType,
                             TQvDeserializerClass AClass, SerializerHint* AHint, bool ACanonical);
  /// The parent as a deserializer (nullptr when it is none), cast once per parent.
  [[nodiscard]] TQvDeserializer* ParentDeserializer() const noexcept;
  void StoreValue(const TValue& AValue);
  void StoreObject(TObject* AObj);
  /// For an array child: the array it fills, as storage and type (the holder's copy, or
  /// the member itself when the holder reads it in place); false when there is none.
  bool HolderArray(void*& AArr, PTypeInfo& AType) const;
  void RunBeforeHook();
  void RunAfterHook();
  /// DeserializeEndType's write-back of what this level filled into its container.
  void WriteBack();
  /// The bodies of DeserializeEndType (AHooks) and WriteBack, and of InitializeArrayElement
  /// (AChild) and PrepareArrayElement.
  template <bool AHooks>
  void EndLevel();
  template <bool AChild>
  TValue* NextArrayElement(std::string_view AName);
  /// The created-objects count when this level began: a level with more at a failure
  /// holds objects made in its copy.
  int FCreatedMark = 0;
  bool FBeforeHookRan = false;
  bool FOwnsCreatedRoot = false;
  TQvDeserializerObjectList* FOwnObjs = nullptr;  // owned; FCreatedObjs when no parent's is shared
  bool FDropCreatedRoot = false;
  // a root array read into FMemberValue failed: the objects made for its elements are freed
  bool FDropCreatedElements = false;
  void DropCreatedElements() noexcept;
  /// Frees the objects of FOwnObjs held at AData (of type AType), in elements and record
  /// fields too, and clears their slots.
  void DropCreatedIn(void* AData, PTypeInfo AType) noexcept;
  // The current record member is read in its own storage (a field, or a property made
  // of one field): no copy in FMemberValue, no write-back at its end.
  bool FMemberInPlace = false;
  // The read side's per-thread caches: the root's, shared with its children.
  detail::TQvReadCaches* FReadCaches = nullptr;
  [[nodiscard]] detail::TQvReadCaches& ReadCaches() const noexcept;
  // the instance type's member plan in those caches (told apart by their serial number,
  // not their address), found once per type
  detail::TQvReadPlan* FReadPlan = nullptr;
  const TQvTypeInfo* FReadPlanType = nullptr;
  std::uint64_t FReadPlanOf = 0;
  TQvCustomSerializer* FParentCastOf = nullptr;
  TQvDeserializer* FParentCast = nullptr;
};

/// Finished child deserializers a format's reader keeps for the next nested values of
/// their class (Create and SetParent reset all such a child keeps).
template <class T, std::size_t N = 4>
class TQvSpareChildren {
public:
  /// Takes the child when a slot is free; false leaves it with the caller.
  bool Keep(IRef<T>& AChild) noexcept {
    for (TSlot& S : FSlots) {
      if (S.Ref) continue;
      S.Class = AChild->ClassType();
      S.Ref = std::move(AChild);
      return true;
    }
    return false;
  }
  /// A kept child of AClass that nobody else holds, handed over as a new object would be
  /// (no counted reference, not self-freeing); nullptr when there is none.
  T* Take(TClass AClass) noexcept {
    for (TSlot& S : FSlots) {
      if (S.Class != AClass || !S.Ref || S.Ref->GetRefCount() != 1) continue;
      T* C = S.Ref.get();
      C->SetAutoDestroy(false);
      S.Ref = nullptr;
      S.Class = nullptr;
      return C;
    }
    return nullptr;
  }
  /// Releases every kept child.
  void Clear() noexcept {
    for (TSlot& S : FSlots) {
      S.Ref = nullptr;
      S.Class = nullptr;
    }
  }

private:
  struct TSlot {
    IRef<T> Ref;
    TClass Class = nullptr;
  };
  std::array<TSlot, N> FSlots;
};

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
/// Takes over the writing of one kind of object; made for one call, then freed.
class TQvSerializerHelper : public TObject {
public:
  TQvSerializerHelper() = default;
  /// The base sets AHandled and writes nothing.
  virtual void Serialize(TQvSerializer* ASerializer, std::string_view AMemberName, const TQvTypeInfo* AType,
                         const TValue& AValue, bool& AHandled);
};

/// Takes over the reading of one kind of object for the deserializer it belongs to.
class TQvDeserializerHelper : public TObject {
public:
  TQvDeserializerHelper() = default;
  /// The base answers desNo (let the framework look the member up).
  virtual TQvCanDeserialize CanDeserialize(TQvDeserializer* ADeserializer, std::string& ANamespace,
                                           std::string& AName, std::string& AQualifiedTypeName);
  virtual void DeserializeStartType(TQvDeserializer* ADeserializer);
  virtual void DeserializeValue(TQvDeserializer* ADeserializer, std::string_view ANamespace, std::string_view AName,
                                std::string_view AValue, std::string_view AQualifiedTypeName, bool& AHandled);
  virtual void DeserializeEndType(TQvDeserializer* ADeserializer);
};

// ---------------------------------------------------------------------------
// Registries
// ---------------------------------------------------------------------------
/// A registered (serializer class, deserializer class) pair; either may be nullptr.
using TQvSerializerPair = TQvTypeSerializers;

/// Registers the pair for the class in the format (and a persistent class with the class
/// registry). Raises EAssertionFailed "The ClassInfo of the class <name> is unknown!" when
/// the class has no type information.
void QvRegisterSerializer(TQvSerializeFormat AFormat, TClass AClass, TQvSerializerClass ASerializer,
                          TQvDeserializerClass ADeserializer);
/// Registers the pair for the type (nullptr: the format's default).
void QvRegisterSerializer(TQvSerializeFormat AFormat, PTypeInfo AType, TQvSerializerClass ASerializer,
                          TQvDeserializerClass ADeserializer);
void QvRegisterType(TClass AClass);
void QvRegisterType(PTypeInfo AType);
/// Helper registry: a class entry (the class and its descendants). Raises
/// EAssertionFailed "Invalid Serializer/Deserializer combination!" when the class is
/// registered with the same serializer helper and another deserializer helper.
void QvRegisterSerializerHelper(TClass AClass, TQvSerializerHelperClass ASerializerHelper,
                                TQvDeserializerHelperClass ADeserializerHelper);
/// Helper registry: a name entry ("TObjectList<T>").
void QvRegisterSerializerHelper(std::string_view AName, TQvSerializerHelperClass ASerializerHelper,
                                TQvDeserializerHelperClass ADeserializerHelper);
/// A new helper for the class (name pattern first, then the nearest registered ancestor);
/// nullptr when none. The caller owns it.
[[nodiscard]] std::unique_ptr<TQvSerializerHelper> FindSerializerHelper(TClass AClass);
[[nodiscard]] std::unique_ptr<TQvDeserializerHelper> FindDeserializerHelper(TClass AClass);
/// The placeholder name for generic class names: "TObjectList<Unit.TFoo>" gives
/// "TObjectList<T>", "TObjectDictionary<string,Unit.TBar>" "TObjectDictionary<T,T>".
[[nodiscard]] std::string QvGenericPlaceholder(std::string_view AClassName);

[[nodiscard]] TQvSerializerClass QvFindSerializerClass(TQvSerializeFormat AFormat, PTypeInfo AType);
[[nodiscard]] TQvSerializerClass QvFindSerializerClassEx(TQvSerializeFormat AFormat, const TQvTypeInfo* AType);
[[nodiscard]] TQvDeserializerClass QvFindDeserializerClass(TQvSerializeFormat AFormat, PTypeInfo AType);
[[nodiscard]] TQvDeserializerClass QvFindDeserializerClassEx(TQvSerializeFormat AFormat, const TQvTypeInfo* AType);

/// Owns a serializer or deserializer made by the creation routines and frees it.
struct TQvSerializerDeleter {
  void operator()(TQvCustomSerializer* S) const noexcept;
};
using TQvSerializerPtr = std::unique_ptr<TQvSerializer, TQvSerializerDeleter>;
using TQvDeserializerPtr = std::unique_ptr<TQvDeserializer, TQvSerializerDeleter>;

/// The registered serializer constructed from the value. Raises Exception "There is no
/// registered serializer for "%s"!" (format name).
[[nodiscard]] TQvSerializerPtr QvCreateSerializer(TQvSerializeFormat AFormat, const TValue& AValue);
/// Raises Exception "There is no "%s" registered serializer for %s!".
[[nodiscard]] TQvSerializerPtr QvCreateSerializer(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType);
[[nodiscard]] TQvSerializerPtr QvCreateSerializerEx(TQvSerializeFormat AFormat, void* AInstance,
                                                    const TQvTypeInfo* AType);
/// Raises Exception "There is no registered deserializer for "%s"!".
[[nodiscard]] TQvDeserializerPtr QvCreateDeserializer(TQvSerializeFormat AFormat, const TValue& AValue);
/// Raises Exception "There is no registered %s deserializer for %s!".
[[nodiscard]] TQvDeserializerPtr QvCreateDeserializer(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType);
[[nodiscard]] TQvDeserializerPtr QvCreateDeserializerEx(TQvSerializeFormat AFormat, void* AInstance,
                                                        const TQvTypeInfo* AType);

// Serialization: create, run, free (also on failure).
[[nodiscard]] TQvSerializedData QvSerialize(TQvSerializeFormat AFormat, const TValue& AValue);
[[nodiscard]] TQvSerializedData QvSerialize(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType);
[[nodiscard]] TQvSerializedData QvSerializeEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType);
void QvSerialize(TQvSerializeFormat AFormat, const TValue& AValue, TStream* AStream);
void QvSerialize(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType, TStream* AStream);
void QvSerializeEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType, TStream* AStream);

// Deserialization: create, run, free (also on failure). The result is the instance read
// into: the caller's, or the object created from the class name in the data, which the
// caller then owns. With ACreatedObjects, objects made for members go into the list the
// variable holds (a fresh non-owning one when it holds nullptr; the variable is not
// written); without it they belong to the object graph they were stored into.
// From a TValue that holds no object (an array, a record, a simple value) the value is
// read into a copy of its own and the caller's value is not filled: the result is then
// nullptr (the copy is gone on return); objects made for it are reached through
// ACreatedObjects.
void* QvDeserialize(TQvSerializeFormat AFormat, const TValue& AValue, const TQvSerializedData& AData,
                    PObjectList ACreatedObjects = nullptr);
void* QvDeserialize(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType, const TQvSerializedData& AData);
void* QvDeserializeEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType,
                      const TQvSerializedData& AData);
void* QvDeserialize(TQvSerializeFormat AFormat, const TValue& AValue, TStream* AStream,
                    PObjectList ACreatedObjects = nullptr);
void* QvDeserialize(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType, TStream* AStream);
void* QvDeserializeEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType, TStream* AStream);
/// The object the data names, created and filled; the caller owns it.
[[nodiscard]] TObject* QvCreateFrom(TQvSerializeFormat AFormat, const TQvSerializedData& AData);
[[nodiscard]] TObject* QvCreateFrom(TQvSerializeFormat AFormat, TComponent* AOwner, const TQvSerializedData& AData);
[[nodiscard]] TObject* QvCreateFrom(TQvSerializeFormat AFormat, TComponent* AOwner, TObject* AParent,
                                    const TQvSerializedData& AData);

// The class helper's operations on any object, as free functions.
[[nodiscard]] TQvSerializedData QvObjSerialize(TObject* AObj, TQvSerializeFormat AFormat);
void QvObjDeserialize(TObject* AObj, TQvSerializeFormat AFormat, const TQvSerializedData& AData);
[[nodiscard]] TQvSerializedData QvObjAsJSON(TObject* AObj);
/// The object's XML text through the XML format serializer (the registered format-1
/// serializer must be TQvXMLSerializer or derive from it, else EInvalidCast "Invalid
/// class typecast"). AExcludeNamespaces sets "excludenamespaces"="true" and ignores
/// ATargetNamespace; otherwise a non-empty ATargetNamespace sets "xmlns".
[[nodiscard]] TQvSerializedData QvObjAsXML(TObject* AObj, std::string_view ATargetNamespace = {},
                                           bool AExcludeNamespaces = false);

// ---------------------------------------------------------------------------
// Serializable objects
// ---------------------------------------------------------------------------
/// A counted object that takes part in its own (de)serialization: neutral hooks and a
/// re-entrant per-object lock held from the before- to the after-hook.
class TQvSerializableObject : public TQvObjectEx,
                              public virtual IQvSerializerHelper,
                              public virtual IQvDeserializerHelper {
public:
  TQvSerializableObject();
  ~TQvSerializableObject() override;

  bool CanSerializeChild(TQvSerializer* ASerializer, TObject* AObject, TClass AClass,
                         std::string& AMemberName) override;
  void BeforeSerialize(TQvSerializer* ASerializer, bool& AHandled) override;
  void AfterSerialize(TQvSerializer* ASerializer) override;
  void BeforeDeserialize(TQvDeserializer* ADeserializer) override;
  void AfterDeserialize(TQvDeserializer* ADeserializer) override;
  TQvCanDeserialize CanDeserialize(TQvDeserializer* ADeserializer, std::string& ANamespace, std::string& AName,
                                   std::string& AQualifiedTypeName) override;
  void DeserializeValue(TQvDeserializer* ADeserializer, std::string_view ANamespace, std::string_view AName,
                        std::string_view AValue, std::string_view AQualifiedTypeName, bool& AHandled) override;

protected:
  std::unique_ptr<TCriticalSection> FCritSection;
};

/// The same for components.
class TQvSerializableComponent : public TQvComponent,
                                 public virtual IQvSerializerHelper,
                                 public virtual IQvDeserializerHelper {
public:
  explicit TQvSerializableComponent(TComponent* AOwner);
  ~TQvSerializableComponent() override;

  bool CanSerializeChild(TQvSerializer* ASerializer, TObject* AObject, TClass AClass,
                         std::string& AMemberName) override;
  void BeforeSerialize(TQvSerializer* ASerializer, bool& AHandled) override;
  void AfterSerialize(TQvSerializer* ASerializer) override;
  void BeforeDeserialize(TQvDeserializer* ADeserializer) override;
  void AfterDeserialize(TQvDeserializer* ADeserializer) override;
  TQvCanDeserialize CanDeserialize(TQvDeserializer* ADeserializer, std::string& ANamespace, std::string& AName,
                                   std::string& AQualifiedTypeName) override;
  void DeserializeValue(TQvDeserializer* ADeserializer, std::string_view ANamespace, std::string_view AName,
                        std::string_view AValue, std::string_view AQualifiedTypeName, bool& AHandled) override;

protected:
  std::unique_ptr<TCriticalSection> FCritSection;
};

}  // namespace qv
