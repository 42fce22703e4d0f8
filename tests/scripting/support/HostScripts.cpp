#include "HostScripts.h"

#include <fstream>
#include <sstream>

namespace hosttest {

std::string FixturePath(const std::string& name) { return std::string(RW_SOURCE_DIR) + "/tests/scripting/fixtures/" + name; }

std::string Fixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::vector<SiteCall>& SiteCalls() {
  static const std::vector<SiteCall> calls = {
      // signature shuffling; the routine name in any letter case
      {"DecodeSig", {"ABCDEFGHIJ"}, true, "FGHEDCBA"},
      {"decodesig", {"ABCDEFGHIJ"}, true, "FGHEDCBA"},
      {"DECODESIG", {"ABCDEFGHIJ"}, true, "FGHEDCBA"},
      {"DecodeSig", {"AB"}, false, ""},  // "mod 0": the script's own division error
      // query values through Split and urldecode
      {"QueryValue", {"http://x/watch?v=abc&T=1%2B2", "t"}, true, "1+2"},
      {"QueryValue", {"http://x/watch", "v"}, true, ""},
      {"QueryValue", {"http://x/watch?v=%zz", "v"}, false, ""},  // a bad escape is an exception
      // token building with MD5 over a string list's values
      {"BuildToken", {"a-ff-10", "123"}, true, "fbda5154f756e895d451fb61ee9ba0fd/0119/sum=0119"},
      // extraction with ParseFromString / ParseFromStrings
      {"PlayerUrl", {R"({"title":"x","file":"https:\/\/cdn.example\/v.mp4","w":1})"}, true, "https://cdn.example/v.mp4"},
      {"PlayerUrl", {R"({"title":"x"})"}, true, ""},
      {"BinaryTitle", {"~1~~2~\n~60~~116~~62~~72~~195~~169~~60~~47~~116~~62~\n~3~"}, true, "H\xC3\xA9"},
      {"BinaryTitle", {"~60~~116~~62~"}, true, "none"},
      // JSON-ish text through string lists
      {"BestFormat", {R"({"id":7,"formats":{"360p":"http://a/360","1080p":"http://a/1080","720p":"http://a/720"}})"},
       true, "http://a/1080"},
      {"BestFormat", {R"({"id":7})"}, true, ""},
      {"Second", {R"(a,"b c",k=v)"}, true, "b c/3/v"},
      {"Classify", {"HD"}, true, "q2"},
      {"Classify", {"sd"}, true, "q1"},
      {"Classify", {"zz"}, true, "unknown"},
      // the library's StrToInt raises on bad text, and the script can catch it
      {"SafeDouble", {"21"}, true, "42#1"},
      {"SafeDouble", {"x"}, true, "bad:x#1"},
      {"MustInt", {"x"}, false, ""},
      // the library's UpperCase changes a-z only
      {"Shout", {"abc\xC3\xA9z"}, true, "ABC\xC3\xA9Z"},
      // both sides of "and" are evaluated
      {"FirstIsX", {"xyz"}, true, "yes"},
      {"FirstIsX", {"abc"}, true, "no"},
      {"FirstIsX", {""}, false, ""},
      // text arguments convert to the parameter's type, or the call fails
      {"Twice", {"21"}, true, "42"},
      {"Twice", {"$10"}, true, "32"},
      {"Twice", {"abc"}, false, ""},
      // a procedure runs and gives Null, whose text is empty
      {"Nothing", {}, true, ""},
      // wrong argument counts, unknown routines
      {"Nothing", {"extra"}, false, ""},
      {"MustInt", {}, false, ""},
      {"QueryValue", {"http://x/?a=1"}, false, ""},
      {"NoSuchFunction", {}, false, ""},
      {"", {}, false, ""},
  };
  return calls;
}

}  // namespace hosttest
