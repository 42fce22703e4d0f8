// The script library's routines that can run long in one call, on large inputs, beside Lua 5.4
// doing the same with its own library in the same process. Each script row is a whole host
// call (the catalogue's way: a program loaded once, an executer per call), so it includes what
// watching the call for its cancel and its time limit costs.
//  - LongSearch: Pos of a 4 KiB needle that matches all but its last character at every place
//    of 1 MiB (found at the end). Lua's plain find compares the needle at each place; the
//    script's search is linear in both lengths.
//  - Replace: StringReplace of every "item" with "entry" in 1 MiB of lines, against gsub.
//  - CopyJoin: 64 times a copy of 1 MiB less its first character joined with one more,
//    against sub and "..".
//  - SortLines: 1 MiB of lines into a string list and sorted, against a table filled by gmatch
//    and table.sort. The list compares lines as text without letter case (Lua compares bytes).
// Script strings are 16-bit: the script moves twice the bytes Lua does.

#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <string>

#include "platform/rtl/WideString.h"
#include "scripting/PascalScript.h"

namespace {

using reelwink::Variant;

const char* const kLibraryScript = R"(
function LongSearch(T, P: string): Integer;
begin
  Result := Pos(P, T);
end;
function Replace(S: string): Integer;
begin
  Result := Length(StringReplace(S, 'item', 'entry', [rfReplaceAll]));
end;
function CopyJoin(S: string): Integer;
var I: Integer; R: string;
begin
  for I := 1 to 64 do R := Copy(S, 2, Length(S)) + 'y';
  Result := Length(R);
end;
function SortLines(S: string): Integer;
var L: TStringList;
begin
  L := TStringList.Create;
  L.Text := S;
  L.Sort;
  Result := L.Count;
  L.Free;
end;
begin end.
)";

const char* const kLibraryLua = R"(
function LongSearch(t, p) return string.find(t, p, 1, true) or 0 end
function Replace(s)
  local r = string.gsub(s, 'item', 'entry')
  return #r
end
function CopyJoin(s)
  local r
  for i = 1, 64 do r = string.sub(s, 2) .. 'y' end
  return #r
end
function SortLines(s)
  local t = {}
  for line in string.gmatch(s, '[^\n]+') do t[#t + 1] = line end
  table.sort(t)
  return #t
end
)";

// About 1 MiB of distinct lines in a shuffled order.
std::string listText() {
  std::string s;
  for (int i = 0; s.size() < (1u << 20); ++i) s += "item " + std::to_string((i * 7919) % 100003) + " of the list\n";
  return s;
}

struct Inputs {
  std::string text, needle;  // UTF-8
};

Inputs inputsFor(const std::string& row) {
  if (row == "LongSearch") return {std::string(1u << 20, 'a') + 'b', std::string(4095, 'a') + 'b'};
  return {listText(), {}};
}

void Script(benchmark::State& state, const std::string& row) {
  static const std::shared_ptr<const reelwink::TScriptProgram> program =
      reelwink::LoadCompiledScript(reelwink::CompileScript(std::string_view(kLibraryScript)));
  if (!program) {
    state.SkipWithError("script does not load");
    return;
  }
  const Inputs in = inputsFor(row);
  reelwink::TVariantArray args{Variant(reelwink::Utf8ToUtf16(in.text))};
  if (!in.needle.empty()) args.push_back(Variant(reelwink::Utf8ToUtf16(in.needle)));
  int64_t out = 0;
  for (auto _ : state) {
    Variant r;
    std::string why;
    if (!reelwink::ExecPascalCompiledScript(program, row, args, r, nullptr, &why)) state.SkipWithError(why.c_str());
    out = r.AsInt64();
  }
  state.SetLabel(std::to_string(out));
}

void Lua(benchmark::State& state, const std::string& row) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kLibraryLua) != LUA_OK) state.SkipWithError("lua load failed");
  const Inputs in = inputsFor(row);
  lua_Integer out = 0;
  for (auto _ : state) {
    lua_getglobal(L, row.c_str());
    lua_pushlstring(L, in.text.data(), in.text.size());
    int n = 1;
    if (!in.needle.empty()) {
      lua_pushlstring(L, in.needle.data(), in.needle.size());
      n = 2;
    }
    if (lua_pcall(L, n, 1, 0) != LUA_OK) state.SkipWithError("lua call failed");
    out = lua_tointeger(L, -1);
    lua_pop(L, 1);
  }
  state.SetLabel(std::to_string(out));
  lua_close(L);
}

const bool kRegistered = [] {
  for (const char* row : {"LongSearch", "Replace", "CopyJoin", "SortLines"}) {
    benchmark::RegisterBenchmark((std::string(row) + "/Script").c_str(), Script, std::string(row))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(row) + "/Lua").c_str(), Lua, std::string(row))->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
