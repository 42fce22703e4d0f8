#pragma once
// Runs site-script snippets against the Classes library for the tests, with the System and
// SysUtils libraries before it in the host's order.

#include <functional>
#include <string>
#include <vector>

#include "platform/pascalscript/Exec.h"
#include "platform/rtl/Variant.h"

namespace classestest {

struct Outcome {
  std::string compileError;  // first compiler message, "" when it compiled
  std::string loadError;
  bool ran = false;
  std::string runError;  // what ended the call, when it did not run to its end
  bool overLimit = false;  // a limit of the call ended it (the host then reports that limit's message)
  pascalscript::TPSLimitKind limit = pascalscript::TPSLimitKind::Memory;  // which, when overLimit
  reelwink::Variant result;
  std::string scratch;   // the call's scratch folder ("" when none was made)
  size_t liveAfter = 0;  // script objects still alive after the call
};

// Compiles SOURCE (a function body list; "begin end." is appended) and runs PROC. The call's
// scratch folder is made under scratchParent; prepare runs on the executer before the call (to
// set its limits), inspect after the routine returned and before the executer goes.
Outcome Run(const std::string& source, const std::string& proc, const std::vector<reelwink::Variant>& args = {},
            const std::string& scratchParent = "",
            const std::function<void(pascalscript::TPSExec&)>& inspect = {},
            const std::function<void(pascalscript::TPSExec&)>& prepare = {});

// The text of a result.
std::string Text(const Outcome& o);

}  // namespace classestest
