// Streamed objects: the binary object stream against its text form, the resource header, and
// components written and read back.

#include "platform/rtl/ObjectStream.h"

#include <gtest/gtest.h>

using namespace reelwink;

namespace {

// Builds raw bytes from small integers so the fixture can spell each format byte exactly.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}
// Writes a short string as one length byte followed by its characters, the form used for class
// names, property names and vaString values; the length must fit in one byte.
std::string Short(const std::string& s) { return static_cast<char>(s.size()) + s; }

// Written by hand from the format: one value of every kind, an inherited child and one with a
// child position. Integers in their smallest form and strings as vaString: the canonical forms
// that text turns back into.
std::string FixtureBinary() {
  // The stream opens with the TPF0 signature, then the class name and object name of the root
  // object.
  std::string b = "TPF0" + Short("TComponent") + Short("Main");
  b += Short("Tag") + Bytes({0x02, 7});                                                // vaInt8
  // Multi-byte integers are little-endian: 0x2C + 0x01 * 256 = 300.
  b += Short("Width") + Bytes({0x03, 0x2C, 0x01});                                     // vaInt16 300
  b += Short("Big") + Bytes({0x04, 0xA0, 0x86, 0x01, 0x00});                           // vaInt32 100000
  // 0x012A05F200 = 5000000000, which is too large for 32 bits, so the eight-byte form is used.
  b += Short("Huge") + Bytes({0x13, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0x00, 0x00, 0x00});  // vaInt64 5000000000
  b += Short("Caption") + Bytes({0x06}) + Short("It's");                               // vaString
  b += Short("Hint") + Bytes({0x06}) + Short("a\nb");
  b += Short("Active") + Bytes({0x09});                                                // vaTrue
  b += Short("Color") + Bytes({0x07}) + Short("clRed");                                // vaIdent
  // The ten bytes are an 80-bit extended value: the mantissa's top byte 0xC0 means binary 1.1, and
  // exponent 0x3FFF means times 2^0, so 1.5.
  b += Short("Scale") + Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F});           // vaExtended 1.5
  // The bytes read little-endian as IEEE single 0x3E800000, which is 2^-2 = 0.25.
  b += Short("Ratio") + Bytes({0x0F, 0x00, 0x00, 0x80, 0x3E});                         // vaSingle 0.25
  // Currency is an eight-byte integer scaled by 10000: 0x61A8 = 25000, and 25000 / 10000 = 2.5.
  b += Short("Price") + Bytes({0x10, 0xA8, 0x61, 0, 0, 0, 0, 0, 0});                   // vaCurrency 2.5
  // A set lists its element names as short strings and ends with an empty one, the single 0x00
  // byte.
  b += Short("Style") + Bytes({0x0B}) + Short("fsBold") + Short("fsItalic") + Bytes({0x00});  // vaSet
  // Each list item carries its own type byte, and a 0x00 byte closes the list.
  b += Short("Items") + Bytes({0x01, 0x06}) + Short("x") + Bytes({0x06}) + Short("y") + Bytes({0x00});  // vaList
  // Binary data is a four-byte length (3 here) followed by that many raw bytes.
  b += Short("Data") + Bytes({0x0A, 3, 0, 0, 0, 0xDE, 0xAD, 0x01});                    // vaBinary
  // The length counts UTF-16 units; 0x263A is 9786, which the text form writes as #9786.
  b += Short("Wide") + Bytes({0x12, 1, 0, 0, 0, 0x3A, 0x26});                          // vaWString U+263A
  b += Short("None") + Bytes({0x0D});                                                  // vaNil
  // Each item opens with 0x01. The first item's properties end at 0x00, the second item is just
  // 0x01 0x00, and the last 0x00 closes the collection.
  b += Short("List") + Bytes({0x0E, 0x01}) + Short("Name") + Bytes({0x06}) + Short("a") +
       Bytes({0x00, 0x01, 0x00, 0x00});                                                // vaCollection, two items
  b += Bytes({0x00});                                                                  // end of properties
  // The 0xF1 filer flag marks an inherited child. The two zero bytes end its properties and its
  // children.
  b += Bytes({0xF1}) + Short("TComponent") + Short("Child") + Bytes({0x00, 0x00});     // ffInherited
  // With 0xF2 the flag is followed by a vaInt8 position of 1, and the name is empty, so the text
  // has no name before the class and shows "[1]".
  b += Bytes({0xF2, 0x02, 0x01}) + Short("TBasicAction") + Short("") + Bytes({0x00, 0x00});  // ffChildPos 1
  b += Bytes({0x00});                                                                  // end of children
  return b;
}

// The text form doubles quotes inside strings, writes control characters as #n, and marks single
// and currency values with the suffixes s and c.
const char* const kFixtureText =
    "object Main: TComponent\n"
    "  Tag = 7\n"
    "  Width = 300\n"
    "  Big = 100000\n"
    "  Huge = 5000000000\n"
    "  Caption = 'It''s'\n"
    "  Hint = 'a'#10'b'\n"
    "  Active = True\n"
    "  Color = clRed\n"
    "  Scale = 1.5\n"
    "  Ratio = 0.25s\n"
    "  Price = 2.5c\n"
    "  Style = [fsBold, fsItalic]\n"
    "  Items = (\n"
    "    'x'\n"
    "    'y')\n"
    "  Data = {\n"
    "    DEAD01}\n"
    "  Wide = #9786\n"
    "  None = nil\n"
    "  List = <\n"
    "    item\n"
    "      Name = 'a'\n"
    "    end\n"
    "    item\n"
    "    end>\n"
    "  inherited Child: TComponent\n"
    "  end\n"
    "  object TBasicAction [1]\n"
    "  end\n"
    "end\n";

std::string ToText(const std::string& binary) {
  TStringStream in(binary), out;
  ObjectBinaryToText(in, out);
  return out.DataString();
}

std::string ToBinary(const std::string& text) {
  TStringStream in(text), out;
  ObjectTextToBinary(in, out);
  return out.DataString();
}

}  // namespace

// Both directions must give the canonical form exactly, byte for byte and character for character.
TEST(ObjectStream, HandWrittenBinaryConvertsToTextAndBackByteForByte) {
  const std::string binary = FixtureBinary();
  EXPECT_EQ(ToText(binary), kFixtureText);
  EXPECT_EQ(ToBinary(kFixtureText), binary);
}

TEST(ObjectStream, TextAcceptsTheOtherSpellingsOfTheSameValues) {
  // Hexadecimal integers, strings joined over lines, blank lines: the same bytes as the
  // canonical text.
  const std::string loose =
      "object Main: TComponent\n  Tag = $07\n\n  Hint = 'a' +\n    #10'b'\nend\n";
  // $07 turns into the int8 value 7, and the joined string with #10 turns into one string.
  // Converting back therefore gives the canonical spellings, with the blank line gone.
  EXPECT_EQ(ToText(ToBinary(loose)), "object Main: TComponent\n  Tag = 7\n  Hint = 'a'#10'b'\nend\n");
}

TEST(ObjectStream, MalformedInputIsRefused) {
  struct Case {
    const char* why;
    std::string input;
    bool binary;
  };
  // The substr(0, 60) case stops partway through the property list, so the reader runs out of
  // bytes in the middle of a value.
  const Case cases[] = {
      {"no signature", "TPF1" + Short("TComponent") + Short("X") + Bytes({0, 0}), true},
      {"cut inside a property", FixtureBinary().substr(0, 60), true},
      {"text without end", "object X: TComponent\n  Tag = 1\n", false},
      {"value missing", "object X: TComponent\n  Tag = \nend\n", false},
      {"bad hexadecimal", "object X: TComponent\n  Data = {0G}\nend\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.binary) EXPECT_ANY_THROW(ToText(c.input));
    else EXPECT_ANY_THROW(ToBinary(c.input));
  }
}

TEST(ObjectStream, ResourceFormWrapsTheBinaryForm) {
  TStringStream text(kFixtureText), res;
  ObjectTextToResource(text, res);
  const std::string r = res.DataString();
  // $FF, type 10, the upper-cased class name, flags $1030, then the size of the data.
  const std::string header = Bytes({0xFF, 0x0A, 0x00}) + "TCOMPONENT" + Bytes({0x00, 0x30, 0x10});
  ASSERT_GT(r.size(), header.size() + 4);
  EXPECT_EQ(r.substr(0, header.size()), header);
  const std::string data = r.substr(header.size() + 4);
  EXPECT_EQ(data, FixtureBinary());
  // Only the two low bytes of the size are combined, which is enough for data far shorter than 64
  // KB.
  const auto size = static_cast<uint32_t>(static_cast<uint8_t>(r[header.size()]) | static_cast<uint8_t>(r[header.size() + 1]) << 8);
  EXPECT_EQ(size, data.size());
  // The resource stream is rewound to its start so the reader parses it from the 0xFF header.
  res.SetPosition(0);
  TStringStream back;
  ObjectResourceToText(res, back);
  EXPECT_EQ(back.DataString(), kFixtureText);
}

TEST(ObjectStream, FormatIsToldFromTheFirstBytes) {
  struct Case {
    std::string bytes;
    TStreamOriginalFormat expected;
  };
  const Case cases[] = {
      {FixtureBinary(), TStreamOriginalFormat::sofBinary},
      {Bytes({0xFF, 0x0A, 0x00}), TStreamOriginalFormat::sofBinary},  // a resource header
      {kFixtureText, TStreamOriginalFormat::sofText},
      {"inherited X: TComponent\nend\n", TStreamOriginalFormat::sofText},
      {"<html>", TStreamOriginalFormat::sofUnknown},
      {"", TStreamOriginalFormat::sofUnknown},
  };
  for (const Case& c : cases) {
    TStringStream s(c.bytes);
    s.SetPosition(0);
    EXPECT_EQ(TestStreamFormat(s), c.expected) << c.bytes;
    // Detecting the format must leave the stream where it was, so the caller can read it from the
    // start afterwards.
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(ObjectStream, ComponentsWriteAndReadBackWithTheirOwnedComponents) {
  TComponent root;
  root.SetName("Main");
  root.Tag = 7;
  auto* child = new TComponent(&root);
  child->SetName("Child");
  auto* action = new TBasicAction(&root);
  action->SetName("Act");
  action->Tag = -3;
  TMemoryStream s;
  {
    TWriter w(&s, 4096);
    // The writer is destroyed at the end of this block, before s is read or converted.
    WriteDescendent(w, &root, nullptr);
  }
  EXPECT_EQ(ToText(s.DataString()),
            "object Main: TComponent\n  Tag = 7\n  object Child: TComponent\n  end\n"
            "  object Act: TBasicAction\n    Tag = -3\n  end\nend\n");

  std::vector<std::string> made;
  // The factory makes only the two known classes and returns nullptr for anything else. It records
  // every class name it is asked for.
  TComponentFactory factory = [&](const std::string& cls, TComponent* owner) -> TComponent* {
    made.push_back(cls);
    if (cls == "TBasicAction") return new TBasicAction(owner);
    if (cls == "TComponent") return new TComponent(owner);
    return nullptr;
  };
  s.SetPosition(0);
  TReader r(&s, 4096);
  // With no root given, the reader creates the root through the factory, so the caller owns it;
  // that is why made starts with a TComponent.
  std::unique_ptr<TComponent> back(ReadRootComponent(r, nullptr, factory));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name(), "Main");
  EXPECT_EQ(back->Tag, 7);
  ASSERT_EQ(back->ComponentCount(), 2);
  EXPECT_EQ(back->Components(1)->Name(), "Act");
  EXPECT_EQ(back->Components(1)->Tag, -3);
  // One creation per object: the root, Child and Act, in stream order.
  EXPECT_EQ(made, (std::vector<std::string>{"TComponent", "TComponent", "TBasicAction"}));

  // Against an ancestor, only what differs is written, and known children are inherited.
  TComponent ancestor;
  // The ancestor shares Tag 7 and a child named Child. So Tag is left out, Child is written as
  // inherited with nothing that differs, and Act, absent from the ancestor, is written in full.
  ancestor.Tag = 7;
  (new TComponent(&ancestor))->SetName("Child");
  TMemoryStream d;
  {
    TWriter w(&d, 4096);
    WriteDescendent(w, &root, &ancestor);
  }
  EXPECT_EQ(ToText(d.DataString()),
            "object Main: TComponent\n  inherited Child: TComponent\n  end\n"
            "  object Act: TBasicAction\n    Tag = -3\n  end\nend\n");

  // An unknown class or property is an error naming it.
  TStringStream unknown(ToBinary("object X: TForm\nend\n"));
  TReader ru(&unknown, 4096);
  // The factory returns nullptr for TForm.
  EXPECT_THROW(ReadRootComponent(ru, nullptr, factory), EClassNotFound);
  TStringStream badProp(ToBinary("object X: TComponent\n  Caption = 'x'\nend\n"));
  TReader rp(&badProp, 4096);
  TComponent target;
  try {
    ReadRootComponent(rp, &target, factory);
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    // The message names the object and property as X.Caption, because TComponent has no Caption.
    EXPECT_EQ(std::string(e.what()), "Error reading X.Caption: Property Caption does not exist");
  }
}

TEST(ObjectStream, CollectionItemsWithStoredPropertiesAreRefusedByName) {
  // A collection holding one item that sets Caption as a string. The plain item class has no such
  // property, so reading it must fail.
  TStringStream s(Bytes({0x0E, 0x01}) + Short("Caption") + Bytes({0x06}) + Short("x") + Bytes({0x00, 0x00}));
  TReader r(&s, 64);
  TCollection c;
  try {
    r.ReadCollection(&c);
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(std::string(e.what()), "Error reading TCollection item: Property Caption does not exist");
  }
}

// Values, collection items and objects nest at most 256 levels, in both forms and when
// components are read, written or values copied: a deeper stream is an error, never a stack
// overflow. The root object is one level.
TEST(ObjectStream, NestingDeeperThan256LevelsIsAStreamError) {
  auto textLists = [](size_t n) {
    return "object X: TComponent\n  Tag = " + std::string(n, '(') + "1" + std::string(n, ')') + "\nend\n";
  };
  auto textObjects = [](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += "object O" + std::to_string(i) + ": TComponent\n";
    for (size_t i = 0; i < n; ++i) t += "end\n";
    return t;
  };
  auto binaryLists = [](size_t n) {
    // n vaList bytes wrap one vaInt8 1, and n zero bytes close them. The last two zeros end the
    // root's properties and its children.
    return "TPF0" + Short("TComponent") + Short("X") + Short("Tag") + std::string(n, '\x01') + Bytes({0x02, 1}) +
           std::string(n, '\0') + Bytes({0, 0});
  };
  auto binaryObjects = [](size_t n) {
    std::string b = "TPF0";
    // Each object's header ends with a zero byte that closes its properties. The next object nests
    // as its child, and the n trailing zeros close every child list.
    for (size_t i = 0; i < n; ++i) b += Short("TComponent") + Short("O" + std::to_string(i)) + Bytes({0});
    return b + std::string(n, '\0');
  };
  struct Case {
    const char* why;
    std::string input;
    bool binary;
    bool ok;
  };
  // The root object is level one, so 255 nested lists or 256 nested objects reach exactly 256
  // levels, and one more is refused. The huge cases must fail just as cleanly.
  const Case cases[] = {
      {"255 lists in an object", textLists(255), false, true},
      {"256 lists in an object", textLists(256), false, false},
      {"120 KB of opening brackets", textLists(120000), false, false},
      {"256 objects", textObjects(256), false, true},
      {"257 objects", textObjects(257), false, false},
      {"binary: 255 lists in an object", binaryLists(255), true, true},
      {"binary: 256 lists in an object", binaryLists(256), true, false},
      {"binary: 80 KB of lists", binaryLists(80000), true, false},
      {"binary: 256 objects", binaryObjects(256), true, true},
      {"binary: 257 objects", binaryObjects(257), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.ok) {
      // The deepest allowed stream goes both ways and back unchanged.
      const std::string binary = c.binary ? c.input : ToBinary(c.input);
      // Converting to text and back must give the same bytes, so both converters accept the full
      // depth.
      EXPECT_EQ(ToBinary(ToText(binary)), binary);
    } else if (c.binary) {
      EXPECT_THROW(ToText(c.input), EReadError);
      // Read as components into a root of the test's, which owns what was made.
      TStringStream in(c.input);
      TReader r(&in, 4096);
      TComponent root;
      EXPECT_THROW(ReadRootComponent(r, &root, [](const std::string&, TComponent* owner) { return new TComponent(owner); }),
                   EReadError);
    } else {
      // The text converter reports depth with EParserError, while the binary paths use EReadError.
      EXPECT_THROW(ToBinary(c.input), EParserError);
    }
  }

  // Copying a value: 300 nested lists.
  TStringStream deep(std::string(300, '\x01') + Bytes({0x02, 1}) + std::string(300, '\0'));
  TMemoryStream copy;
  TReader r(&deep, 4096);
  TWriter w(&copy, 4096);
  EXPECT_THROW(r.CopyValue(w), EReadError);

  // Writing a chain of 300 components, each owning the next.
  TComponent root;
  TComponent* last = &root;
  // Each new component is owned by the one before, giving a chain 301 levels deep from the root.
  for (int i = 0; i < 300; ++i) last = new TComponent(last);
  TMemoryStream out;
  TWriter cw(&out, 4096);
  EXPECT_THROW(WriteComponent(cw, &root), EWriteError);
}
