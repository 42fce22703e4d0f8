// pscript FILE FUNCTION [ARG...]
// Compiles the site script FILE as the program does, calls FUNCTION with the text arguments
// (as the site actions pass them) and prints the result as text on standard output.
// Exit codes: 0 the call ran, 1 the call failed, 2 usage or FILE unreadable, 3 FILE does not
// compile. Catalogue authors use it to try their site functions.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/rtl/Variant.h"
#include "scripting/PascalScript.h"

using namespace reelwink;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: pscript FILE FUNCTION [ARG...]\n", stderr);
    return 2;
  }
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::is_regular_file(argv[1], ec)) in.open(argv[1], std::ios::binary);
  std::ostringstream text;
  if (!in.is_open() || (in.peek() != std::ifstream::traits_type::eof() && !(text << in.rdbuf())) || in.bad()) {
    std::fprintf(stderr, "pscript: cannot read %s\n", argv[1]);
    return 2;
  }
  std::string source = text.str();
  if (source.compare(0, 3, "\xEF\xBB\xBF") == 0) source.erase(0, 3);  // editors' UTF-8 mark

  std::string message;
  const std::string byteCode = CompileScript(std::string_view(source), &message);
  if (byteCode.empty()) {
    std::fprintf(stderr, "pscript: %s: %s\n", argv[1], message.c_str());
    return 3;
  }

  TVariantArray args;
  for (int i = 3; i < argc; ++i) args.push_back(Variant::FromUtf8(argv[i]));
  Variant result;
  std::string why;
  if (!ExecPascalCompiledScript(byteCode, argv[2], args, result, nullptr, &why)) {
    std::fprintf(stderr, "pscript: %s failed: %s\n", argv[2], why.c_str());
    return 1;
  }
  const std::string out = VarToUtf8(result);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
