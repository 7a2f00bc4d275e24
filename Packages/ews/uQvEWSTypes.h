// Records, enumerations and interfaces of the mail-services client as its dialogs see
// them: folder and item kinds, item ids, field definitions and field data, the folder
// table, message stores, folders, items, name resolution, recipient lists, property
// objects and the two dialog interfaces that the dialog package implements.
//
// This client is a stand-in of our own: it answers from data that the host or a test
// supplies (TQvEWSServer in uQvEWSServer.h); it speaks to no server.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Components/xml/schema/uQvXMLSchema.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/TypInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TQvDOMDocument;
class TQvEWSBaseSession;

/// The window handle type of the control layer (the same alias).
using HWND = std::uint32_t;

/// The distinguished folders in the order of the schema's distinguished folder names.
enum class TDistinguishedFolderIdName : int {
  calendar, contacts, deleteditems, drafts, inbox, journal, notes, outbox, sentitems, tasks,
  msgfolderroot, publicfoldersroot, root, junkemail, searchfolders, voicemail
};
/// The schema's name of a distinguished folder ("inbox"); "" for values out of range.
[[nodiscard]] std::string DistinguishedFolderIdNameToStr(TDistinguishedFolderIdName Value);

/// Item kinds in the schema's order of item types.
enum class TQvEWSItemType : int {
  Item, Message, CalendarItem, Contact, DistributionList, MeetingMessage, MeetingRequest,
  MeetingResponse, MeetingCancellation, Task, PostItem
};

/// Folder kinds as the client reports them.
enum class TQvEWSFolderType : int { Folder, CalendarFolder, ContactsFolder, SearchFolder, TasksFolder };

/// The scopes of a name resolution (by index of the address book's scope combo).
enum TSearchScope : int { ssActiveDirectory, ssActiveDirectoryContacts, ssContacts, ssContactsActiveDirectory };

/// How the impersonated account is named.
enum class TConnectingSIDType : int { PrincipalName, SID, SmtpAddress };

/// Kinds of a mailbox in a resolution or recipient.
enum class TMailboxTypeType : int { Mailbox, PublicDL, PrivateDL, Contact, PublicFolder, Unknown, OneOff };
[[nodiscard]] std::string MailboxTypeToStr(TMailboxTypeType Value);
/// Unknown text gives Unknown.
[[nodiscard]] TMailboxTypeType StrToMailboxType(std::string_view Value);

/// The id of an item or folder.
struct TItemId {
  std::string Id;
  std::string ChangeKey;
  friend bool operator==(const TItemId&, const TItemId&) = default;
};

// ---------------------------------------------------------------------------
// Short names: interned element and property names
// ---------------------------------------------------------------------------
/// An interned name; 0 is "no name".
using TEWSShortName = Integer;
/// Interns a name (the same text gives the same number); "" gives 0.
[[nodiscard]] TEWSShortName EWSStrToShortName(std::string_view AName);
/// The text of an interned name; "" for 0 and unknown numbers.
[[nodiscard]] std::string EWSShortNameToStr(TEWSShortName AName);

// ---------------------------------------------------------------------------
// Field definitions and field data
// ---------------------------------------------------------------------------
/// What a field (a column of a table, a property of an object) is.
struct TQvEWSFieldDef {
  TEWSShortName ElementShortName = 0;
  /// Extended (MAPI-style) properties name themselves by name or number within a
  /// property set given by GUID or by a distinguished set's name.
  bool Extended = false;
  TEWSShortName PropertyName = 0;
  Integer PropertyId = 0;
  bool HasPropertySetId = false;
  TGUID PropertySetId{};
  TEWSShortName DistinguishedPropertySetId = 0;
};

/// Fields of a folder table.
extern const TQvEWSFieldDef FLD_FOLDER_FOLDERID;
extern const TQvEWSFieldDef FLD_FOLDER_DISPLAYNAME;
extern const TQvEWSFieldDef FLD_FOLDER_CHILDFOLDERCOUNT;
extern const TQvEWSFieldDef FLD_FOLDER_DISTINGUISHEDFOLDERID;
extern const TQvEWSFieldDef FLD_FOLDER_FOLDERCLASS;

class TEwsFolderId;

/// One value of a field: its name, definition, type and value. A value whose read was
/// made to fail (SetReadError) raises Exception with that message from every getter.
class TQvEWSData : public TObject {
public:
  TQvEWSData(std::string_view AName, const TQvEWSFieldDef& ADef);
  ~TQvEWSData() override;
  TQvEWSData(const TQvEWSData&) = delete;
  TQvEWSData& operator=(const TQvEWSData&) = delete;

  [[nodiscard]] const std::string& GetName() const noexcept { return FName; }
  [[nodiscard]] const TQvEWSFieldDef& PropDef() const noexcept { return FDef; }
  /// The type of the value (string, Integer or Boolean).
  [[nodiscard]] PTypeInfo GetTypeInfo() const;
  [[nodiscard]] bool HasValue() const noexcept { return FHasValue; }
  /// Integers and Booleans as decimal text ("True"/"False" for Booleans).
  [[nodiscard]] std::string GetAsString() const;
  /// Raises EConvertError for text that is no integer.
  [[nodiscard]] Integer GetAsInteger() const;
  /// The folder id of an id field (Id = the text, ChangeKey as set).
  [[nodiscard]] TItemId GetAsItemId() const;
  /// The id as a schema element (owned by this object).
  [[nodiscard]] TEwsFolderId* GetAsFolderId();

  void SetAsString(std::string_view Value);
  void SetAsInteger(Integer Value);
  void SetAsBoolean(bool Value);
  void SetAsItemId(const TItemId& Value);
  void Clear() noexcept;
  /// Makes every read raise Exception(AMessage); "" reads normally again.
  void SetReadError(std::string_view AMessage) { FReadError = AMessage; }
  /// Makes only the value getters raise Exception(AMessage) (the type still reads);
  /// "" reads normally again.
  void SetValueReadError(std::string_view AMessage) { FValueReadError = AMessage; }

private:
  enum TKind { dkString, dkInteger, dkBoolean };
  void CheckRead() const;
  void CheckValueRead() const;
  std::string FName;
  TQvEWSFieldDef FDef;
  TKind FKind = dkString;
  bool FHasValue = false;
  std::string FText;
  Integer FNumber = 0;
  std::string FChangeKey;
  std::string FReadError;
  std::string FValueReadError;
  std::unique_ptr<TEwsFolderId> FFolderId;
};

/// The fields a table reads.
class TQvEWSFields : public TObject {
public:
  void Add(const TQvEWSFieldDef& AField);
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FFields.size()); }
  [[nodiscard]] const TQvEWSFieldDef& Items(int Index) const { return FFields.at(static_cast<std::size_t>(Index)); }
  [[nodiscard]] bool Contains(const TQvEWSFieldDef& AField) const noexcept;

private:
  std::vector<TQvEWSFieldDef> FFields;
};

// ---------------------------------------------------------------------------
// Schema elements of resolutions and folder ids
// ---------------------------------------------------------------------------
namespace detail {
/// Owns the document a schema element of the client wraps (a base listed first, so the
/// document outlives the element's reference to it).
class TEwsDocHolder {
protected:
  explicit TEwsDocHolder(std::string_view ARootXML);
  ~TEwsDocHolder();
  [[nodiscard]] IRef<IQvDOMElement> RootElement() const;
  std::unique_ptr<TQvDOMDocument> FDocument;
};
}  // namespace detail

/// A folder id element: attributes Id and ChangeKey.
class TEwsFolderId : private detail::TEwsDocHolder, public TQvXMLSchemaElement {
public:
  enum { idxId = 0, idxChangeKey = 1 };
  TEwsFolderId();
  explicit TEwsFolderId(const TItemId& AId);
  [[nodiscard]] TItemId AsItemId();
};

/// A mailbox of a resolution or recipient. Element indexes of the client's schema tables.
class TEwsEmailAddressType : private detail::TEwsDocHolder, public TQvXMLSchemaElement {
public:
  enum { idxName = 482, idxEmailAddress = 483, idxRoutingType = 484, idxMailboxType = 485 };
  TEwsEmailAddressType();
  [[nodiscard]] TMailboxTypeType GetMailboxType();
  void SetMailboxType(TMailboxTypeType Value);
};

/// A contact of a resolution.
class TEwsContactItem : private detail::TEwsDocHolder, public TQvXMLSchemaElement {
public:
  enum { idxDisplayName = 345, idxCompanyName = 351, idxDepartment = 362, idxJobTitle = 365, idxPhoneNumbers = 370 };
  TEwsContactItem();
  /// The phone-number entries in their order (empty texts included).
  [[nodiscard]] std::vector<std::string> GetPhoneNumbers();
  void AddPhoneNumber(std::string_view AKey, std::string_view ANumber);
};

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
/// An object with a property list (items, folders, stores).
class IQvEWSPropObject : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{5E0F4C21-6B0B-4C8C-9A2B-0C4F8F6D1E11}");
  [[nodiscard]] virtual int GetPropCount() = 0;
  /// The property at Index (owned by the object); raises EListError out of range.
  [[nodiscard]] virtual TQvEWSData* GetProp(int Index) = 0;

protected:
  ~IQvEWSPropObject() = default;
};

/// A property list of the client's objects; hosts and tests build objects with it.
class TQvEWSPropObject : public TQvObject, public virtual IQvEWSPropObject {
public:
  TQvEWSPropObject() = default;
  [[nodiscard]] int GetPropCount() override { return static_cast<int>(FProps.size()); }
  [[nodiscard]] TQvEWSData* GetProp(int Index) override;
  /// Appends a property (owned by the object) and answers it.
  TQvEWSData* AddProp(std::string_view AName, const TQvEWSFieldDef& ADef);
  /// The first property of that name, or nullptr.
  [[nodiscard]] TQvEWSData* FindProp(std::string_view AName);

private:
  std::vector<std::unique_ptr<TQvEWSData>> FProps;
};

/// A new or stored item.
class IQvEWSItem : public virtual IQvEWSPropObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{1B3C9D57-0E77-45A1-8F0E-6E2A7F9B3C42}");
  [[nodiscard]] virtual TQvEWSItemType GetItemType() = 0;
  /// The folder the item is in (or will be saved to).
  [[nodiscard]] virtual TItemId GetParentFolderId() = 0;
  /// The name of the store the item belongs to.
  [[nodiscard]] virtual std::string GetMsgStoreName() = 0;
  /// True until the item is saved.
  [[nodiscard]] virtual bool GetIsNew() = 0;

protected:
  ~IQvEWSItem() = default;
};

/// A table of rows, one per child folder, with the fields added before Open.
class IQvEWSTable : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{7A1E5B33-2C9D-4F60-B1A8-3D5E7C9F0A24}");
  [[nodiscard]] virtual TQvEWSFields* GetFields() = 0;
  virtual void Open() = 0;
  virtual void First() = 0;
  [[nodiscard]] virtual bool Eof() = 0;
  virtual void Next() = 0;
  [[nodiscard]] virtual int GetRecordCount() = 0;
  /// Whether the current row has a value for the field (False for fields not added).
  [[nodiscard]] virtual bool HasValue(const TQvEWSFieldDef& AField) = 0;
  /// The current row's data of the field (owned by the table, valid until Next); raises
  /// EListError "Field not part of the table" for fields not added and EInvalidOperation
  /// "Table not open" / "No current row" when there is no row.
  [[nodiscard]] virtual TQvEWSData* GetField(const TQvEWSFieldDef& AField) = 0;

protected:
  ~IQvEWSTable() = default;
};

class IQvEWSFolder : public virtual IQvEWSPropObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{C2D8E0F6-4A3B-4E71-9C15-8B6A2D4F7E35}");
  [[nodiscard]] virtual TItemId GetFolderId() = 0;
  [[nodiscard]] virtual TQvEWSFolderType GetFolderType() = 0;
  [[nodiscard]] virtual std::string GetDisplayName() = 0;
  /// A new table over the folder's child folders.
  [[nodiscard]] virtual IRef<IQvEWSTable> GetChildFolders() = 0;
  /// A new, unsaved item of that kind in this folder.
  [[nodiscard]] virtual IRef<IQvEWSItem> CreateItem(TQvEWSItemType AItemType) = 0;

protected:
  ~IQvEWSFolder() = default;
};

class IQvEWSMsgStore : public virtual IQvEWSPropObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{9F4B6A13-8E2C-4D07-A5B9-1C7E3F5D8A46}");
  [[nodiscard]] virtual std::string GetName() = 0;
  /// A distinguished folder of this store, or of AMailbox's store when AMailbox is not
  /// empty (delegate access). Raises EQvEWSError when the store has no such folder.
  [[nodiscard]] virtual IRef<IQvEWSFolder> OpenDistinguishedFolder(TDistinguishedFolderIdName AFolder,
                                                                   std::string_view AMailbox) = 0;
  /// A folder by id; raises EQvEWSError "The folder \"%s\" does not exist" when unknown.
  [[nodiscard]] virtual IRef<IQvEWSFolder> OpenFolder(const TItemId& AFolderId) = 0;
  [[nodiscard]] virtual IRef<IQvEWSFolder> OpenFolder(TEwsFolderId* AFolderId) = 0;

protected:
  ~IQvEWSMsgStore() = default;
};

/// One match of a name resolution.
class IQvEWSResolution : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{3E6D8F20-5B1A-4C93-8D74-2A9C0E6B4F57}");
  /// Owned by the resolution.
  [[nodiscard]] virtual TEwsEmailAddressType* GetMailbox() = 0;
  /// Owned by the resolution; its values are empty for a mailbox without contact data.
  [[nodiscard]] virtual TEwsContactItem* GetContact() = 0;

protected:
  ~IQvEWSResolution() = default;
};

class IQvEWSResolutionSet : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{A8C1E3F5-7D2B-4A06-9E48-5B3D1F7C9A68}");
  [[nodiscard]] virtual int GetCount() = 0;
  [[nodiscard]] virtual IRef<IQvEWSResolution> GetItem(int Index) = 0;
  /// False when more matches exist than the set holds.
  [[nodiscard]] virtual bool GetIncludesLastItemInRange() = 0;

protected:
  ~IQvEWSResolutionSet() = default;
};

class IQvEWSRecipient : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{4B7E9A31-6C2D-4F18-8A05-3C9E1D7B5F79}");
  [[nodiscard]] virtual std::string GetName() = 0;
  [[nodiscard]] virtual std::string GetEmailAddress() = 0;
  virtual void SetEmailAddress(std::string_view Value) = 0;
  [[nodiscard]] virtual std::string GetRoutingType() = 0;
  virtual void SetRoutingType(std::string_view Value) = 0;
  [[nodiscard]] virtual TMailboxTypeType GetMailboxType() = 0;
  virtual void SetMailboxType(TMailboxTypeType Value) = 0;

protected:
  ~IQvEWSRecipient() = default;
};

/// A list of recipients. Its whole text is "Name <address>" entries joined by "; "
/// (just the name when there is no address); setting it parses that form, ";" or ","
/// separated.
class IQvEWSRecipients : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{5C8F0B42-7D3E-4A29-9B16-4DAF2E8C6A80}");
  [[nodiscard]] virtual std::string GetText() = 0;
  virtual void SetText(std::string_view Value) = 0;
  [[nodiscard]] virtual int GetCount() = 0;
  [[nodiscard]] virtual IRef<IQvEWSRecipient> GetItem(int Index) = 0;
  virtual IRef<IQvEWSRecipient> Add(std::string_view AName) = 0;
  virtual void Clear() = 0;

protected:
  ~IQvEWSRecipients() = default;
};

// ---------------------------------------------------------------------------
// Dialog interfaces (implemented by the dialog package)
// ---------------------------------------------------------------------------
enum TQvEWSAddressBookDialogButton : int { abdbTo, abdbCC, abdbBCC };
using TQvEWSAddressBookDialogButtons = TSet<TQvEWSAddressBookDialogButton>;

class IQvEWSAddressBookDialog : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{83113639-BB79-4F98-9EBB-5FFC94F819A2}");
  [[nodiscard]] virtual std::string GetTitle() = 0;
  [[nodiscard]] virtual TSearchScope GetSearchScope() = 0;
  [[nodiscard]] virtual TQvEWSAddressBookDialogButtons GetButtons() = 0;
  [[nodiscard]] virtual std::string GetButtonName(TQvEWSAddressBookDialogButton Idx) = 0;
  [[nodiscard]] virtual TQvEWSAddressBookDialogButton GetDefaultButton() = 0;
  [[nodiscard]] virtual IRef<IQvEWSRecipients> GetRecipients(TQvEWSAddressBookDialogButton Idx) = 0;
  virtual void SetTitle(std::string_view Value) = 0;
  virtual void SetSearchScope(TSearchScope Value) = 0;
  virtual void SetButtons(TQvEWSAddressBookDialogButtons Value) = 0;
  virtual void SetButtonName(TQvEWSAddressBookDialogButton Idx, std::string_view Value) = 0;
  virtual void SetDefaultButton(TQvEWSAddressBookDialogButton Value) = 0;
  virtual void SetRecipients(TQvEWSAddressBookDialogButton Idx, const IRef<IQvEWSRecipients>& Value) = 0;
  /// The dialog's modal result (the control layer's TModalResult values).
  virtual Integer ShowModal() = 0;

protected:
  ~IQvEWSAddressBookDialog() = default;
};

/// Which folders a folder dialog shows. Every flag is on after construction.
class TQvEWSFolderDialogDisplayTypes : public TPersistent {
public:
  bool ShowGenericFolders = true;
  bool ShowCalendarFolders = true;
  bool ShowContactFolders = true;
  bool ShowSearchFolders = true;
  bool ShowTaskFolders = true;
  bool ShowInbox = true;
  bool ShowOutbox = true;
  bool ShowDeletedItems = true;
  bool ShowSentItems = true;
  bool ShowJournal = true;
  bool ShowNotes = true;
  /// Copies the flags of another display-types object.
  void Assign(TPersistent* Source) override;
};

class IQvEWSFolderDialog : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{CDCA2EA2-BB56-46A0-8008-9EE86973B0B6}");
  [[nodiscard]] virtual TItemId GetFolderId() = 0;
  [[nodiscard]] virtual std::string GetFolderName() = 0;
  [[nodiscard]] virtual std::string GetMsgStore() = 0;
  [[nodiscard]] virtual std::string GetTitle() = 0;
  [[nodiscard]] virtual TQvEWSFolderDialogDisplayTypes* GetFolderTypes() = 0;
  [[nodiscard]] virtual bool GetAllowSelectMsgStore() = 0;
  virtual void SetMsgStore(std::string_view Value) = 0;
  virtual void SetTitle(std::string_view Value) = 0;
  virtual void SetFolderTypes(TQvEWSFolderDialogDisplayTypes* Value) = 0;
  virtual void SetAllowSelectMsgStore(bool Value) = 0;
  virtual Integer ShowModal() = 0;

protected:
  ~IQvEWSFolderDialog() = default;
};

/// Errors of the client (connection, stores, folders, profiles).
class EQvEWSError : public Exception {
public:
  using Exception::Exception;
};

}  // namespace qv
