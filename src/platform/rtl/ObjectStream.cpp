/*
 * Converts streamed components between the binary object form and its text form, wraps the binary
 * form in a resource header, and writes and reads components through TWriter and TReader.
 * Binary-to-text walks the stream with ConvertObject, ConvertProperties and ConvertValue, peeking
 * for the zero byte that ends each list of names. Text-to-binary mirrors this with ParseObject,
 * ParseProperties and ParseValue over a TParser and emits bytes through a TWriter. Every nesting
 * level of objects, lists and collections passes through Deeper, so depth is bounded on every
 * path. The component routines carry one property, Tag, and recurse over owned components.
 */
#include "platform/rtl/ObjectStream.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/rtl/WideString.h"

namespace reelwink {

namespace {

// Filer flag bits. A prefix byte is 0xF0 with these bits set, so an inherited object with a child
// position is written as 0xF3.
constexpr unsigned kInherited = 1, kChildPos = 2, kInline = 4;

// Lists, collection items and objects nest at most this deep: each level is a native call,
// and a stream from outside must not use up the thread's stack.
constexpr int kMaxNesting = 256;

// One level deeper than Depth; raises when that passes kMaxNesting.
template <class E = EReadError>
int Deeper(int Depth) {
    // Deeper(0) gives 1, and Deeper(255) gives 256. A call at depth 256 raises E, so at most 256
    // levels are accepted.
    if (Depth >= kMaxNesting)
        throw E("Objects and values nest deeper than " + std::to_string(kMaxNesting) + " levels");
    return Depth + 1;
}

// Only ASCII a to z are folded, so other bytes must match exactly. It is used to accept "Tag" in
// any letter case.
bool SameTextAscii(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// ---------------------------------------------------------------- binary to text

class TextOut {
public:
    // Each piece goes straight to the stream through WriteBuffer, at the stream's current
    // position.
    explicit TextOut(TStream& s) : FStream(s) {}
    TextOut& operator<<(std::string_view t) {
        FStream.WriteBuffer(t.data(), static_cast<std::int64_t>(t.size()));
        return *this;
    }
    TextOut& indent(int n) { return *this << std::string(static_cast<std::size_t>(n), ' '); }

private:
    TStream& FStream;
};

// to_chars gives the shortest form that reads back to the same double. For example, 3.0 gives "3",
// which becomes "3.0", and with suffix 's' it becomes "3.0s". Text that holds letters, such as
// "1e+20" or "inf", gets no ".0". A zero suffix adds nothing.
std::string FloatText(double v, char suffix) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string t(buf, r.ptr);
    // The parser reads a number with neither "." nor an exponent as an integer.
    if (t.find_first_of(".e") == std::string::npos && t.find_first_not_of("-0123456789") == std::string::npos) t += ".0";
    if (suffix) t += suffix;
    return t;
}

// Quoted text: printable ASCII as it is (quotes doubled), every other character as #code.
std::string QuotedText(std::u16string_view s) {
    // Text "It's" followed by a line feed becomes 'It''s'#10. The quote is doubled inside the open
    // run, which is closed before the #code.
    if (s.empty()) return "''";
    std::string r;
    bool open = false;
    for (char16_t c : s) {
        if (c >= 32 && c < 127) {
            if (!open) r += '\'';
            open = true;
            if (c == '\'') r += '\'';
            r += static_cast<char>(c);
        } else {
            if (open) r += '\'';
            open = false;
            r += '#' + std::to_string(static_cast<unsigned>(c));
        }
    }
    if (open) r += '\'';
    return r;
}

void ConvertValue(TReader& r, TextOut& o, int indent, int depth);

// The end of a list of names (properties, components): a zero byte where a name's length or
// a component's prefix would be. Names may be longer than the largest value type, so the
// byte is not read as one.
bool AtNamesEnd(TReader& r) {
    // Reads one byte and seeks back, so the position is unchanged and the stream must support a
    // relative seek.
    TStream& s = *r.Stream();
    std::uint8_t b;
    s.ReadBuffer(&b, 1);
    s.Seek(-1, TSeekOrigin::soCurrent);
    return b == 0;
}

// Writes one "name = value" line per property, then consumes the zero byte that closed the list.
void ConvertProperties(TReader& r, TextOut& o, int indent, int depth) {
    while (!AtNamesEnd(r)) {
        const std::string name = r.ReadStr();
        o.indent(indent) << name << " = ";
        ConvertValue(r, o, indent, depth);
        o << "\n";
    }
    r.ReadListEnd();
}

void ConvertValue(TReader& r, TextOut& o, int indent, int depth) {
    // A value type with no case here writes nothing.
    switch (r.NextValue()) {
        case TValueType::vaList: {
            r.ReadListBegin();
            o << "(";
            const int inner = Deeper(depth);
            while (!r.EndOfList()) {
                o << "\n";
                o.indent(indent + 2);
                ConvertValue(r, o, indent + 2, inner);
            }
            r.ReadListEnd();
            o << ")";
            break;
        }
        case TValueType::vaInt8:
        case TValueType::vaInt16:
        case TValueType::vaInt32:
        // All integer widths print as plain decimal. The width comes back only when the text is
        // parsed again, through WriteInteger.
        case TValueType::vaInt64: o << std::to_string(r.ReadInt64()); break;
        case TValueType::vaExtended: o << FloatText(r.ReadFloat(), 0); break;
        case TValueType::vaSingle: o << FloatText(r.ReadSingle(), 's'); break;
        case TValueType::vaCurrency: o << FloatText(r.ReadCurrency(), 'c'); break;
        case TValueType::vaDate: o << FloatText(r.ReadDate(), 'd'); break;
        case TValueType::vaString:
        // The bytes are taken as UTF-8 and quoted as UTF-16 code units, so each non-ASCII
        // character prints as #code.
        case TValueType::vaLString: o << QuotedText(Utf8ToUtf16(r.ReadString())); break;
        case TValueType::vaWString: o << QuotedText(r.ReadWideString()); break;
        case TValueType::vaIdent:
        case TValueType::vaFalse:
        case TValueType::vaTrue:
        case TValueType::vaNil:
        case TValueType::vaNull: o << r.ReadIdent(); break;
        case TValueType::vaBinary: {
            // ReadValue consumes the type byte. The 4-byte length follows as raw bytes.
            r.ReadValue();
            std::uint32_t n;
            r.Read(&n, 4);
            // A length greater than the bytes left in the stream raises before the buffer is
            // allocated.
            if (n > r.Stream()->Size() - r.Stream()->Position()) throw EReadError();
            std::string bytes(n, '\0');
            r.Read(bytes.data(), n);
            o << "{";
            const std::string hex = BinToHex(bytes);
            // Prints 64 hex digits, which is 32 bytes, per indented line. For example, 40 bytes
            // give one line of 64 digits and one line of 16.
            for (std::size_t i = 0; i < hex.size(); i += 64) {
                o << "\n";
                o.indent(indent + 2) << std::string_view(hex).substr(i, 64);
            }
            o << "}";
            break;
        }
        case TValueType::vaSet: {
            r.ReadValue();
            o << "[";
            // Names run until an empty one, which is a zero length byte. So [a, b] prints with ",
            // " only between names.
            for (bool first = true;; first = false) {
                const std::string name = r.ReadStr();
                if (name.empty()) break;
                if (!first) o << ", ";
                o << name;
            }
            o << "]";
            break;
        }
        case TValueType::vaCollection: {
            r.ReadValue();
            o << "<";
            const int inner = Deeper(depth);
            while (!r.EndOfList()) {
                o << "\n";
                o.indent(indent + 2) << "item";
                const TValueType t = r.NextValue();
                // Only the 8-, 16- and 32-bit integer forms are taken as an item's index, printed
                // as "item [n]".
                if (t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32)
                    o << " [" << std::to_string(r.ReadInteger()) << "]";
                o << "\n";
                r.ReadListBegin();
                // Item properties are indented two more than "item", and each item ends with its
                // own "end" line.
                ConvertProperties(r, o, indent + 4, inner);
                o.indent(indent + 2) << "end";
            }
            r.ReadListEnd();
            o << ">";
            break;
        }
    }
}

void ConvertObject(TReader& r, TextOut& o, int indent, int depth) {
    depth = Deeper(depth);
    unsigned flags = 0;
    std::int32_t pos = 0;
    r.ReadPrefix(flags, pos);
    const std::string cls = r.ReadStr();
    const std::string name = r.ReadStr();
    // When both flags are set, "inherited" wins over "inline". An empty name prints the class
    // alone.
    o.indent(indent) << ((flags & kInherited) ? "inherited " : (flags & kInline) ? "inline " : "object ");
    if (!name.empty()) o << name << ": ";
    o << cls;
    if (flags & kChildPos) o << " [" << std::to_string(pos) << "]";
    o << "\n";
    ConvertProperties(r, o, indent + 2, depth);
    while (!AtNamesEnd(r)) ConvertObject(r, o, indent + 2, depth);
    r.ReadListEnd();
    o.indent(indent) << "end\n";
}

// ---------------------------------------------------------------- text to binary

bool IsObjectStart(const TParser& p) {
    // The object keywords are matched through TokenSymbolIs. Their letter case depends on that
    // method.
    return p.Token() == toSymbol &&
           (p.TokenSymbolIs("object") || p.TokenSymbolIs("inherited") || p.TokenSymbolIs("inline"));
}

void ParseValue(TParser& p, TWriter& w, int depth);

void ParseProperties(TParser& p, TWriter& w, bool inItem, int depth) {
    // Inside a collection item (inItem), a symbol such as "object" is read as a property name and
    // not as a nested object. The trailing "end" is left for the caller.
    while (!(p.Token() == toSymbol && p.TokenSymbolIs("end")) && (inItem || !IsObjectStart(p))) {
        p.CheckToken(toSymbol);
        w.WriteStr(p.TokenComponentIdent());
        p.NextToken();
        p.CheckToken('=');
        p.NextToken();
        ParseValue(p, w, depth);
    }
    w.WriteListEnd();
}

void ParseValue(TParser& p, TWriter& w, int depth) {
    switch (p.Token()) {
        case toInteger:
            // WriteInteger chooses the integer form, which gives the smallest form from the
            // header's round trip.
            w.WriteInteger(p.TokenInt());
            p.NextToken();
            break;
        case toFloat: {
            const double v = static_cast<double>(p.TokenFloat());
            // FloatType gives the suffix letter. 'S', 'C' and 'D' choose single, currency and
            // date, and any other result writes an extended value.
            switch (p.FloatType()) {
                case 'S': w.WriteSingle(static_cast<float>(v)); break;
                case 'C': w.WriteCurrency(v); break;
                case 'D': w.WriteDate(v); break;
                default: w.WriteFloat(v);
            }
            p.NextToken();
            break;
        }
        case toString:
        case toWString: {
            // Parts joined by "+" (long texts written over several lines) make one value.
            std::u16string text = p.TokenWideString();
            // 'ab' + 'cd' makes one vaString "abcd". If any part is a wide string, the whole value
            // is written as vaWString.
            bool wide = p.Token() == toWString;
            while (p.NextToken() == '+') {
                p.NextToken();
                // CheckToken only serves here to raise the parser error for a part that is not a
                // string.
                if (p.Token() != toString && p.Token() != toWString) p.CheckToken(toString);
                text += p.TokenWideString();
                wide = wide || p.Token() == toWString;
            }
            if (wide) w.WriteWideString(text);
            else w.WriteString(Utf16ToUtf8(text));
            break;
        }
        case toSymbol:
            w.WriteIdent(p.TokenComponentIdent());
            p.NextToken();
            break;
        case '[':
            w.WriteValue(TValueType::vaSet);
            // For "[]", the loop is skipped and only vaSet and the empty terminating name are
            // written.
            if (p.NextToken() != ']')
                for (;;) {
                    p.CheckToken(toSymbol);
                    w.WriteStr(p.TokenString());
                    if (p.NextToken() == ']') break;
                    p.CheckToken(',');
                    p.NextToken();
                }
            w.WriteStr("");
            p.NextToken();
            break;
        case '(': {
            const int inner = Deeper<EParserError>(depth);
            w.WriteListBegin();
            p.NextToken();
            while (p.Token() != ')') {
                // An end of input inside a list is reported as a missing ')' and is not looped on.
                if (p.Token() == toEOF) p.CheckToken(')');
                ParseValue(p, w, inner);
            }
            w.WriteListEnd();
            p.NextToken();
            break;
        }
        case '{': {
            TMemoryStream bytes;
            // HexToBinary reads the digits up to the closing '}'. The count is then written as 4
            // raw bytes before the data, the same layout ConvertValue reads back.
            p.HexToBinary(bytes);
            const auto n = static_cast<std::uint32_t>(bytes.Size());
            w.WriteValue(TValueType::vaBinary);
            w.Write(&n, 4);
            if (n) w.Write(bytes.Memory(), n);
            p.CheckToken('}');  // HexToBinary stops on it
            p.NextToken();
            break;
        }
        case '<': {
            const int inner = Deeper<EParserError>(depth);
            w.WriteValue(TValueType::vaCollection);
            p.NextToken();
            while (p.Token() != '>') {
                p.CheckTokenSymbol("item");
                // An item may carry "[n]", written as an integer before the item's list.
                if (p.NextToken() == '[') {
                    p.NextToken();
                    w.WriteInteger(p.TokenInt());
                    p.NextToken();
                    p.CheckToken(']');
                    p.NextToken();
                }
                w.WriteListBegin();
                ParseProperties(p, w, true, inner);
                // Skips the "end" that ParseProperties stops on.
                p.NextToken();  // end
            }
            w.WriteListEnd();
            p.NextToken();
            break;
        }
        default: p.Error("Invalid property value");
    }
}

void ParseObject(TParser& p, TWriter& w, int depth) {
    depth = Deeper<EParserError>(depth);
    // A token that is not an object keyword reaches CheckTokenSymbol, which raises the parser
    // error.
    if (!IsObjectStart(p)) p.CheckTokenSymbol("object");
    unsigned flags = p.TokenSymbolIs("inherited") ? kInherited : p.TokenSymbolIs("inline") ? kInline : 0;
    p.NextToken();
    p.CheckToken(toSymbol);
    std::string name, cls = p.TokenString();
    // With "Main: TComponent", the first symbol becomes the name and the second the class. A lone
    // symbol is the class, and the name stays empty.
    if (p.NextToken() == ':') {
        p.NextToken();
        p.CheckToken(toSymbol);
        name = cls;
        cls = p.TokenString();
        p.NextToken();
    }
    std::int64_t pos = 0;
    if (p.Token() == '[') {
        p.NextToken();
        pos = p.TokenInt();
        flags |= kChildPos;
        p.NextToken();
        p.CheckToken(']');
        p.NextToken();
    }
    // A plain "object" with no position writes no prefix byte. The position follows the prefix
    // only when kChildPos is set.
    if (flags) {
        const auto b = static_cast<std::uint8_t>(0xF0 | flags);
        w.Write(&b, 1);
        if (flags & kChildPos) w.WriteInteger(pos);
    }
    // Class and then name, the order in which ConvertObject and ReadOne read them.
    w.WriteStr(cls);
    w.WriteStr(name);
    ParseProperties(p, w, false, depth);
    while (IsObjectStart(p)) ParseObject(p, w, depth);
    w.WriteListEnd();
    p.CheckTokenSymbol("end");
    p.NextToken();
}

// The class name of the root component of a binary stream, read without moving it.
std::string RootClassName(TStream& binary) {
    // Uses its own TReader over the stream to read the signature, the prefix and the class name,
    // then restores the starting position.
    const std::int64_t at = binary.Position();
    TReader r(&binary, 4096);
    r.ReadSignature();
    unsigned flags;
    std::int32_t pos;
    r.ReadPrefix(flags, pos);
    std::string cls = r.ReadStr();
    binary.SetPosition(at);
    return cls;
}

// ---------------------------------------------------------------- components

void WriteOne(TWriter& w, TComponent* c, TComponent* ancestor, bool inherited, int depth) {
    // The root is never prefixed. Each child is marked inherited when the ancestor owns a
    // component of the same name.
    depth = Deeper<EWriteError>(depth);
    if (inherited) {
        const auto b = static_cast<std::uint8_t>(0xF0 | kInherited);
        w.Write(&b, 1);
    }
    w.WriteStr(c->ClassName());
    w.WriteStr(c->Name());
    // Tag is written only when it differs from the ancestor's, or from 0 with no ancestor. For
    // example, if the ancestor's Tag is 7, a child Tag of 7 is omitted and a child Tag of 0 is
    // written.
    if (c->Tag != (ancestor ? ancestor->Tag : 0)) {
        w.WriteStr("Tag");
        w.WriteInteger(c->Tag);
    }
    w.WriteListEnd();
    for (int i = 0; i < c->ComponentCount(); ++i) {
        TComponent* child = c->Components(i);
        // Unnamed children never match, so they are written in full with no ancestor below them.
        TComponent* match = ancestor && !child->Name().empty() ? ancestor->FindComponent(child->Name()) : nullptr;
        WriteOne(w, child, match, match != nullptr, depth);
    }
    w.WriteListEnd();
}

TComponent* ReadOne(TReader& r, TComponent* instance, TComponent* owner, const TComponentFactory& factory, int depth) {
    depth = Deeper(depth);
    unsigned flags = 0;
    std::int32_t pos = 0;
    r.ReadPrefix(flags, pos);
    const std::string cls = r.ReadStr();
    const std::string name = r.ReadStr();
    TComponent* c = instance;
    // Without an instance, an inherited entry reuses the owner's component of that name. Otherwise
    // the factory makes one, and a missing factory or a null result raises EClassNotFound.
    if (!c && (flags & kInherited) && owner) c = owner->FindComponent(name);
    if (!c) {
        if (!factory) throw EClassNotFound("Class " + cls + " not found");
        c = factory(cls, owner);
        if (!c) throw EClassNotFound("Class " + cls + " not found");
    }
    // Renames only when the stream gives a name that differs from the current one.
    if (!name.empty() && c->Name() != name) c->SetName(name);
    while (!AtNamesEnd(r)) {
        const std::string prop = r.ReadStr();
        // Any property other than Tag raises. For example, a Color property on Main gives "Error
        // reading Main.Color: Property Color does not exist".
        if (SameTextAscii(prop, "Tag")) c->Tag = r.ReadInteger();
        else throw EReadError("Error reading " + (name.empty() ? cls : name) + "." + prop + ": Property " + prop + " does not exist");
    }
    r.ReadListEnd();
    while (!AtNamesEnd(r)) ReadOne(r, nullptr, c, factory, depth);
    r.ReadListEnd();
    return c;
}

}  // namespace

void ObjectBinaryToText(TStream& input, TStream& output) {
    // Reads from the input's position and writes text at the output's position. The signature must
    // come first.
    TReader r(&input, 4096);
    TextOut o(output);
    r.ReadSignature();
    ConvertObject(r, o, 0, 0);
}

// Writes the signature and then the root object that the text describes.
void ObjectTextToBinary(TStream& input, TStream& output) {
    TParser p(input);
    TWriter w(&output, 4096);
    w.WriteSignature();
    ParseObject(p, w, 0);
}

void ObjectResourceToText(TStream& input, TStream& output) {
    // The header is skipped, and its size and name are not checked against the data.
    ReadResHeader(input);
    ObjectBinaryToText(input, output);
}

void ObjectTextToResource(TStream& input, TStream& output) {
    // The text is converted in memory first, so the root's class name can be taken as the resource
    // name before the data are copied.
    TMemoryStream binary;
    ObjectTextToBinary(input, binary);
    binary.SetPosition(0);
    std::int32_t fixup = 0;
    WriteResourceHeader(output, RootClassName(binary), fixup);
    output.CopyFrom(binary, binary.Size());
    // Fills in the data size now that the output position is past the copied data.
    FixupResourceHeader(output, fixup);
}

TStreamOriginalFormat TestStreamFormat(TStream& stream) {
    const std::int64_t at = stream.Position();
    char sig[4] = {};
    // Reads up to 4 bytes and restores the position, so the caller's stream is left where it was.
    const std::int64_t n = stream.Read(sig, 4);
    stream.SetPosition(at);
    // A leading 0xFF is the start of a resource header.
    if (n >= 1 && static_cast<unsigned char>(sig[0]) == 0xFF) return TStreamOriginalFormat::sofBinary;
    if (n == 4 && std::memcmp(sig, "TPF0", 4) == 0) return TStreamOriginalFormat::sofBinary;
    if (n >= 1 && std::strchr("oOiI \r\n\t", sig[0]) && sig[0] != '\0') return TStreamOriginalFormat::sofText;
    return TStreamOriginalFormat::sofUnknown;
}

void WriteResourceHeader(TStream& stream, std::string_view resName, std::int32_t& fixupInfo) {
    // The name is capped at 63 characters, and ASCII letters are upper-cased. For example, "tmain"
    // becomes "TMAIN".
    std::string name(resName.substr(0, std::min<std::size_t>(resName.size(), 63)));
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    std::string header;
    header += '\xFF';
    header += '\x0A';
    header += '\0';
    // The name is cut at any embedded zero, so the zero written next is the only terminator.
    header += name.substr(0, name.find('\0'));
    header += '\0';
    // Flags 0x1030 in little-endian order, then four zero bytes for the size that
    // FixupResourceHeader fills in.
    header += '\x30';
    header += '\x10';
    header.append(4, '\0');
    stream.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    // The position just after the header, where the data begin.
    fixupInfo = static_cast<std::int32_t>(stream.Position());
}

void FixupResourceHeader(TStream& stream, std::int32_t fixupInfo) {
    const std::int64_t end = stream.Position();
    // The fixup must leave room for the 4 size bytes before it and must not lie past the current
    // end.
    if (fixupInfo < 4 || fixupInfo > end) throw EWriteError("Invalid resource fixup");
    // For example, 100 data bytes starting at 16 end at 116, giving size 100, written as 64 00 00
    // 00 at positions 12 to 15.
    const auto size = static_cast<std::uint32_t>(end - fixupInfo);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                               static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    stream.SetPosition(fixupInfo - 4);
    stream.WriteBuffer(b, 4);
    // Returns to the end, so writing can continue after the data.
    stream.SetPosition(end);
}

void ReadResHeader(TStream& stream) {
    std::uint8_t head[3];
    stream.ReadBuffer(head, 3);
    // Raises unless the header starts with 0xFF and type 10 as two bytes.
    if (head[0] != 0xFF || head[1] != 10 || head[2] != 0) throw EReadError("Invalid stream format");
    std::uint8_t c;
    // Skips the name up to and including its zero byte.
    do stream.ReadBuffer(&c, 1);
    while (c != 0);
    std::uint8_t rest[6];
    // Skips the 2 flag bytes and the 4 size bytes without checking them.
    stream.ReadBuffer(rest, 6);
}

void WriteComponent(TWriter& writer, TComponent* component) {
    if (!component) throw EWriteError("Cannot write a nil component");
    // Writes no signature, so it can write a component inside a stream that is already open.
    WriteOne(writer, component, nullptr, false, 0);
}

void WriteDescendent(TWriter& writer, TComponent* root, TComponent* ancestor) {
    if (!root) throw EWriteError("Cannot write a nil component");
    // The root itself is written without an inherited prefix, even when an ancestor is given.
    writer.WriteSignature();
    WriteOne(writer, root, ancestor, false, 0);
}

TComponent* ReadComponent(TReader& reader, TComponent* instance, TComponent* owner, const TComponentFactory& factory) {
    // Reads no signature. Depth counting starts again from 0 for this component.
    return ReadOne(reader, instance, owner, factory, 0);
}

TComponent* ReadRootComponent(TReader& reader, TComponent* root, const TComponentFactory& factory) {
    reader.ReadSignature();
    // The root has no owner, so an inherited flag on it finds no component to reuse.
    return ReadOne(reader, root, nullptr, factory, 0);
}

void ReadComponents(TReader& reader, TComponent* owner, const TComponentFactory& factory,
                    const std::function<void(TComponent*)>& proc) {
    // Reads components until the zero byte that ends the list, then consumes that byte. proc may
    // be empty.
    while (!AtNamesEnd(reader)) {
        TComponent* c = ReadOne(reader, nullptr, owner, factory, 0);
        if (proc) proc(c);
    }
    reader.ReadListEnd();
}

}  // namespace reelwink
