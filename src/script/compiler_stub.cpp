// Stand-in until the compiler lands: every source fails to compile.
#include "script/compiler.h"

namespace tovrik {

bool CompileScenario(const CFileID&, const uint8_t*, size_t, CompiledScenario&) { return false; }

}  // namespace tovrik
