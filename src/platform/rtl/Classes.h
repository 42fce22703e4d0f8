#pragma once
// The non-visual classes of the runtime library: string lists, pointer lists, bit sets,
// collections, components and actions, and the text parser. Site scripts get these same
// classes (the script library wraps them), so their rules live here once.
//
// Text is UTF-8 in std::string. Lines of a string list end in "\n" when the list is written
// as text; reading text accepts "\n", "\r\n" and "\r". Comparisons of a string list ignore
// the case of the letters A-Z unless CaseSensitive is set.
//
//   TStringList list;
//   list.SetCommaText("a=1,\"b c\"=2");      // two lines: a=1 and b c=2
//   list.Values("b c");                       // "2"
//   list.SetSorted(true);                     // sorted with the list's comparison
//
// Failures raise exceptions derived from reelwink::Exception with the usual messages
// ("List index out of bounds (5)", "String list does not allow duplicates", ...).

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"

namespace reelwink {

class EListError : public Exception {
public:
    using Exception::Exception;
};
class EStringListError : public EListError {
public:
    using EListError::EListError;
};
class EBitsError : public Exception {
public:
    using Exception::Exception;
};
class EComponentError : public Exception {
public:
    using Exception::Exception;
};
class EParserError : public Exception {
public:
    using Exception::Exception;
};
class EAssignError : public Exception {  // "Cannot assign a X to a Y"
public:
    using Exception::Exception;
};
// A member that has no meaning on this platform (form streaming, resources, COM).
class ENotSupportedError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void RaiseNotSupported(std::string_view what);

// Events carry no sender: whoever installs a handler knows which object it belongs to.
using TNotifyEvent = std::function<void()>;

class TPersistent {
public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;
    virtual ~TPersistent() = default;

    virtual const char* ClassName() const { return "TPersistent"; }
    // Copies source's content into this object; raises EAssignError when the classes do not
    // know each other.
    virtual void Assign(TPersistent* source);
    virtual std::string GetNamePath() const { return ClassName(); }

protected:
    virtual void AssignTo(TPersistent* dest) const;
};

// ---------------------------------------------------------------- string lists

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings : public TPersistent {
public:
    const char* ClassName() const override { return "TStrings"; }

    // The storage a descendant provides.
    virtual std::string Get(int index) const = 0;
    virtual int GetCount() const = 0;
    virtual void* GetObject(int) const { return nullptr; }
    virtual void Put(int index, const std::string& s);
    virtual void PutObject(int, void*) {}
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual int GetCapacity() const { return GetCount(); }
    virtual void SetCapacity(int) {}

    int Count() const { return GetCount(); }
    virtual int Add(const std::string& s);
    int AddObject(const std::string& s, void* object);
    void Append(const std::string& s) { Add(s); }
    void AddStrings(const TStrings& strings);
    void InsertObject(int index, const std::string& s, void* object);
    virtual void Exchange(int index1, int index2);
    virtual void Move(int curIndex, int newIndex);
    void Assign(TPersistent* source) override;
    bool Equals(const TStrings& other) const;

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    virtual int IndexOf(const std::string& s) const;
    int IndexOfName(const std::string& name) const;
    int IndexOfObject(const void* object) const;

    // name=value lines.
    std::string Names(int index) const;
    std::string Values(const std::string& name) const;
    // An empty value removes the line; a new name appends a line.
    void SetValues(const std::string& name, const std::string& value);
    std::string ValueFromIndex(int index) const;
    void SetValueFromIndex(int index, const std::string& value);

    // Every line followed by LineBreak; setting splits at CR, LF and CR LF.
    std::string Text() const;
    virtual void SetText(std::string_view text);
    // Lines joined by Delimiter; a line holding a blank, a control character, the delimiter
    // or the quote character is quoted (quotes doubled). Setting splits at the delimiter and,
    // unless StrictDelimiter, at blanks too; quoted parts keep theirs.
    std::string DelimitedText() const;
    void SetDelimitedText(std::string_view text);
    // DelimitedText with "," and '"', whatever Delimiter and QuoteChar are.
    std::string CommaText() const;
    void SetCommaText(std::string_view text);

    char Delimiter = ',';
    char QuoteChar = '"';
    char NameValueSeparator = '=';
    bool StrictDelimiter = false;
    std::string LineBreak = "\n";

    // The rest of the stream from its position: a UTF-8 or UTF-16 byte-order mark is
    // honoured, other bytes are taken as UTF-8. Saving writes UTF-8 without a mark.
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

    // Comparison used by IndexOf, IndexOfName, Find and sorting.
    virtual int CompareStrings(const std::string& a, const std::string& b) const;
    bool CaseSensitive() const { return FCaseSensitive; }
    virtual void SetCaseSensitive(bool value) { FCaseSensitive = value; }

    std::vector<std::string> ToVector() const;
    // Bytes the lines take, about; for limits on what a list may hold.
    virtual std::int64_t MemoryBytes() const { return 0; }

protected:
    virtual void SetUpdateState(bool) {}
    [[noreturn]] void Error(const char* format, int index) const;
    std::string JoinDelimited(char delimiter, char quoteChar, bool strict) const;
    void CheckIndex(int index, int limit) const;
    bool FCaseSensitive = false;

private:
    int FUpdateCount = 0;
};

class TStringList : public TStrings {
public:
    TStringList() = default;
    ~TStringList() override;
    const char* ClassName() const override { return "TStringList"; }

    std::string Get(int index) const override;
    int GetCount() const override { return static_cast<int>(FItems.size()); }
    void* GetObject(int index) const override;
    void Put(int index, const std::string& s) override;
    void PutObject(int index, void* object) override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    int GetCapacity() const override { return static_cast<int>(FItems.capacity()); }
    void SetCapacity(int capacity) override;

    int Add(const std::string& s) override;
    void Exchange(int index1, int index2) override;
    int IndexOf(const std::string& s) const override;
    std::int64_t MemoryBytes() const override { return FBytes; }

    // Binary search of a sorted list; index is where s is or would be inserted.
    bool Find(const std::string& s, int& index) const;
    void Sort();
    // compare(list, i, j) < 0 when line i belongs before line j.
    void CustomSort(const std::function<int(TStringList&, int, int)>& compare);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }
    void SetCaseSensitive(bool value) override;

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    void SetUpdateState(bool updating) override;
    virtual void Changed();
    virtual void Changing();

private:
    struct Item {
        std::string s;
        void* object = nullptr;
    };
    void InsertItem(int index, const std::string& s, void* object);
    static std::int64_t ItemBytes(const std::string& s) { return static_cast<std::int64_t>(sizeof(Item) + s.capacity()); }
    std::vector<Item> FItems;
    std::int64_t FBytes = 0;
    bool FSorted = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

// ---------------------------------------------------------------- pointer lists and bits

enum class TListNotification { lnAdded, lnExtracted, lnDeleted };

class TList {
public:
    TList() = default;
    TList(const TList&) = delete;
    TList& operator=(const TList&) = delete;
    virtual ~TList() = default;

    int Add(void* item);
    virtual void Clear();
    void Delete(int index);
    void Exchange(int index1, int index2);
    TList* Expand();
    void* Extract(void* item);
    void* First() const;
    int IndexOf(const void* item) const;
    void Insert(int index, void* item);
    void* Last() const;
    void Move(int curIndex, int newIndex);
    int Remove(void* item);
    void Pack();
    // compare(a, b) < 0 when a belongs before b.
    void Sort(const std::function<int(void*, void*)>& compare);

    int Count() const { return static_cast<int>(FItems.size()); }
    void SetCount(int count);
    int Capacity() const { return FCapacity; }
    void SetCapacity(int capacity);
    void* Get(int index) const;
    void Put(int index, void* item);

protected:
    virtual void Notify(void*, TListNotification) {}

private:
    [[noreturn]] static void Error(const char* format, int index);
    std::vector<void*> FItems;
    int FCapacity = 0;
};

class TBits {
public:
    TBits() = default;
    TBits(const TBits&) = delete;
    TBits& operator=(const TBits&) = delete;
    virtual ~TBits() = default;

    // Reading past the end raises; writing past the end grows the set.
    bool Get(int index) const;
    void Put(int index, bool value);
    int Size() const { return static_cast<int>(FBits.size()); }
    void SetSize(int size);
    // The first clear bit, or Size when every bit is set.
    int OpenBit() const;

private:
    std::vector<bool> FBits;
};

// ---------------------------------------------------------------- collections

class TCollection;

class TCollectionItem : public TPersistent {
public:
    explicit TCollectionItem(TCollection* collection);
    ~TCollectionItem() override;
    const char* ClassName() const override { return "TCollectionItem"; }

    TCollection* Collection() const { return FCollection; }
    void SetCollection(TCollection* collection);
    int ID() const { return FID; }
    int Index() const;
    void SetIndex(int index);
    // The class name unless a descendant knows better; setting it only signals a change.
    virtual std::string DisplayName() const { return ClassName(); }
    virtual void SetDisplayName(const std::string& name);
    std::string GetNamePath() const override;

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    int FID = 0;
};

class TCollection : public TPersistent {
public:
    // Makes one new item inside the collection (the item adds itself).
    using TItemFactory = std::function<TCollectionItem*(TCollection*)>;
    explicit TCollection(TItemFactory itemFactory = {});
    ~TCollection() override;
    const char* ClassName() const override { return "TCollection"; }

    TCollectionItem* Add();
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    void Clear();
    void Delete(int index);
    TCollectionItem* FindItemID(int id) const;
    TCollectionItem* Insert(int index);
    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* Items(int index) const;
    void SetItems(int index, TCollectionItem* value);
    void Assign(TPersistent* source) override;
    const TItemFactory& ItemFactory() const { return FItemFactory; }

    virtual void Update(TCollectionItem*) {}
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* item);
    void RemoveItem(TCollectionItem* item);
    TItemFactory FItemFactory;
    std::vector<TCollectionItem*> FItems;
    int FNextID = 0;
    int FUpdateCount = 0;
    bool FClearing = false;
};

class TOwnedCollection : public TCollection {
public:
    TOwnedCollection(TPersistent* owner, TItemFactory itemFactory) : TCollection(std::move(itemFactory)), FOwner(owner) {}
    const char* ClassName() const override { return "TOwnedCollection"; }
    TPersistent* Owner() const { return FOwner; }

private:
    TPersistent* FOwner;
};

// Same class, same number of items of the same classes: items carry no stored properties of
// their own, so that is their whole streamed form.
bool CollectionsEqual(const TCollection* c1, const TCollection* c2);

// ---------------------------------------------------------------- components and actions

enum class TOperation { opInsert, opRemove };
enum TComponentStateE { csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating,
                        csFixups, csFreeNotification, csInline, csDesignInstance };
using TComponentState = std::bitset<11>;
enum TComponentStyleE { csInheritable, csCheckPropAvail };
using TComponentStyle = std::bitset<2>;

class TBasicAction;

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    // Frees the components it owns and tells the ones that asked for free notification.
    ~TComponent() override;
    const char* ClassName() const override { return "TComponent"; }

    // Adopts owner (after construction, for factories that cannot pass it).
    void SetInitialOwner(TComponent* owner);

    void DestroyComponents();
    void Destroying();
    bool ExecuteAction(TBasicAction* action);
    bool UpdateAction(TBasicAction* action);
    TComponent* FindComponent(std::string_view name) const;
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);
    virtual TComponent* GetParentComponent() const { return nullptr; }
    virtual bool HasParent() const { return false; }
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    std::string GetNamePath() const override { return FName; }

    TComponent* Components(int index) const;
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    int ComponentIndex() const;
    void SetComponentIndex(int index);
    TComponentState ComponentState() const { return FState; }
    TComponentStyle ComponentStyle() const { return FStyle; }
    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    // Refuses a name that is no identifier or that another component of the owner has.
    virtual void SetName(const std::string& name);

    std::int32_t Tag = 0;
    std::int32_t DesignInfo = 0;
    // The COM object of the component; Linux has none, so it is a number the program keeps.
    std::uint32_t ComObjectRef = 0;

protected:
    virtual void Notification(TComponent* component, TOperation operation);

private:
    void ValidateRename(TComponent* component, const std::string& oldName, const std::string& newName) const;
    void Insert(TComponent* component);
    void Remove(TComponent* component);
    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    TComponentState FState;
    TComponentStyle FStyle = TComponentStyle().set(csInheritable);
};

class TBasicActionLink;

class TBasicAction : public TComponent {
public:
    using TComponent::TComponent;
    ~TBasicAction() override;
    const char* ClassName() const override { return "TBasicAction"; }

    virtual bool HandlesTarget(void*) { return false; }
    virtual void UpdateTarget(void*) {}
    virtual void ExecuteTarget(void*) {}
    // True when a handler ran.
    virtual bool Execute();
    virtual bool Update();
    void RegisterChanges(TBasicActionLink* link);
    void UnRegisterChanges(TBasicActionLink* link);
    void Change();

    TNotifyEvent OnExecute;
    TNotifyEvent OnUpdate;

private:
    std::vector<TBasicActionLink*> FClients;
};

class TBasicActionLink {
public:
    explicit TBasicActionLink(void* client = nullptr) : FClient(client) {}
    TBasicActionLink(const TBasicActionLink&) = delete;
    TBasicActionLink& operator=(const TBasicActionLink&) = delete;
    virtual ~TBasicActionLink();

    virtual bool Execute();
    virtual bool Update();
    TBasicAction* Action() const { return FAction; }
    void SetAction(TBasicAction* action);

    TNotifyEvent OnChange;

private:
    friend class TBasicAction;
    void* FClient;
    TBasicAction* FAction = nullptr;
};

// ---------------------------------------------------------------- parser

// Tokens of the text form of streamed objects.
constexpr char toEOF = 0;
constexpr char toSymbol = 1;
constexpr char toString = 2;
constexpr char toInteger = 3;
constexpr char toFloat = 4;
constexpr char toWString = 5;

// Reads the text form of streamed objects token by token: identifiers, quoted strings with
// #nn character codes, integers (decimal or $hex), floats (with an optional s/c/d suffix),
// and single characters as themselves. Errors name the line.
class TParser {
public:
    // Reads the rest of stream from its position.
    explicit TParser(TStream& stream);
    TParser(const TParser&) = delete;
    TParser& operator=(const TParser&) = delete;
    virtual ~TParser() = default;

    void CheckToken(char t) const;
    void CheckTokenSymbol(std::string_view s) const;
    [[noreturn]] void Error(const std::string& message) const { ErrorStr(message); }
    [[noreturn]] void ErrorStr(const std::string& message) const;
    // Hexadecimal digit pairs from the source into stream, up to the next token.
    void HexToBinary(TStream& stream);
    char NextToken();
    std::int32_t SourcePos() const { return static_cast<std::int32_t>(FOrigin + FTokenStart); }
    std::string TokenComponentIdent();
    long double TokenFloat() const;
    std::int64_t TokenInt() const;
    // String tokens as UTF-8 text; other tokens as their source text.
    std::string TokenString() const;
    std::u16string TokenWideString() const;
    bool TokenSymbolIs(std::string_view s) const;

    char FloatType() const { return FFloatType; }
    int SourceLine() const { return FSourceLine; }
    char Token() const { return FToken; }

private:
    void SkipBlanks();
    std::string FText;
    std::size_t FPos = 0;
    std::size_t FTokenStart = 0;
    std::int64_t FOrigin = 0;
    int FSourceLine = 1;
    char FToken = toEOF;
    char FFloatType = 0;
    std::string FTokenText;      // the token's source text
    std::u16string FTokenValue;  // the value of a string token
};

// ---------------------------------------------------------------- filers

// Readers and writers of the binary form of streamed objects: typed values (a value-type byte
// and the value, little-endian), lists, identifiers and the signature. Reading or writing
// whole components needs their classes and published properties, which this program has
// none of: those members raise ENotSupportedError. A value of another type than asked for
// raises EReadError ("Invalid property value").
enum class TValueType : std::uint8_t {
    vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue, vaBinary, vaSet,
    vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString, vaInt64
};

class TComponent;
class TFiler {
public:
    TFiler(TStream* stream, int bufSize) : FStream(stream), FBufSize(bufSize) {}
    TFiler(const TFiler&) = delete;
    TFiler& operator=(const TFiler&) = delete;
    virtual ~TFiler() = default;

    TStream* Stream() const { return FStream; }
    // For owners that hold the stream by another reference and hand it over per call.
    void SetStream(TStream* stream) { FStream = stream; }
    std::int64_t Position() const;
    void SetPosition(std::int64_t position);

    TComponent* Root = nullptr;
    TComponent* LookupRoot() const { return Root; }
    TPersistent* Ancestor = nullptr;
    bool IgnoreChildren = false;

protected:
    TStream& S() const;
    TStream* FStream;
    int FBufSize;
};

class TWriter;

class TReader : public TFiler {
public:
    using TFiler::TFiler;
    TComponent* Owner = nullptr;
    TComponent* Parent = nullptr;

    void Read(void* buffer, std::int64_t count) { S().ReadBuffer(buffer, count); }
    TValueType ReadValue();
    TValueType NextValue();
    void CheckValue(TValueType value);
    bool EndOfList() { return NextValue() == TValueType::vaNull; }
    void ReadListBegin() { CheckValue(TValueType::vaList); }
    void ReadListEnd() { CheckValue(TValueType::vaNull); }
    bool ReadBoolean();
    char ReadChar();
    std::int32_t ReadInteger();
    std::int64_t ReadInt64();
    double ReadFloat();
    float ReadSingle();
    double ReadCurrency();
    double ReadDate();
    std::string ReadIdent();
    // A length byte and that many bytes, without a value type.
    std::string ReadStr();
    // UTF-8 text of a string value (8-bit values are taken as UTF-8).
    std::string ReadString();
    std::u16string ReadWideString();
    void ReadSignature();
    // The flags byte some components start with, and the child position it announces.
    void ReadPrefix(unsigned& flags, std::int32_t& childPos);
    // Items without stored properties; an item that has some cannot be read here.
    void ReadCollection(TCollection* collection);
    // One value to writer; lists and collections nest at most 256 levels (EReadError).
    void CopyValue(TWriter& writer);

private:
    std::int64_t ReadIntegerOf(TValueType t);
    void CopyValueAt(TWriter& writer, int depth);
};

class TWriter : public TFiler {
public:
    using TFiler::TFiler;
    TComponent* RootAncestor = nullptr;

    void Write(const void* buffer, std::int64_t count) { S().WriteBuffer(buffer, count); }
    void WriteValue(TValueType value);
    void WriteBoolean(bool value) { WriteValue(value ? TValueType::vaTrue : TValueType::vaFalse); }
    void WriteChar(char value) { WriteString(std::string(1, value)); }
    // The smallest of the 8, 16, 32 and 64-bit forms that holds the value.
    void WriteInteger(std::int64_t value);
    void WriteFloat(double value);
    void WriteSingle(float value);
    void WriteCurrency(double value);
    void WriteDate(double value);
    void WriteIdent(std::string_view ident);
    void WriteStr(std::string_view value);
    void WriteString(std::string_view value);
    void WriteWideString(std::u16string_view value);
    void WriteListBegin() { WriteValue(TValueType::vaList); }
    void WriteListEnd() { WriteValue(TValueType::vaNull); }
    void WriteSignature() { Write("TPF0", 4); }
    void WriteCollection(const TCollection* collection);
};

// Hexadecimal text of bytes (upper-case digits) and back; HexToBin stops at the first pair
// that is not hexadecimal and returns the bytes made.
std::string BinToHex(std::string_view bytes);
int HexToBin(std::string_view text, std::string& bytes, int maxBytes);
// Splits content at the separators into strings, skipping leading white space of each part
// and honouring quotes; returns the number of strings added (empty content adds none).
int ExtractStrings(const std::bitset<256>& separators, const std::bitset<256>& whiteSpace, std::string_view content,
                   TStrings* strings);

}  // namespace reelwink
